// The start-up gate of the FS consoles: before any console runs, it waits
// (polling every 2,000 ms) until the System disk in slot A1 is usable, its
// "System" entry is in the root container, and the console settings are
// loaded. An update run (ZORLO_UPDATE_FILE set) that finds the disk offline
// six polls in a row brings it online for good; otherwise such a disk is
// brought online only for the settings and taken offline again.
//
// The gate works through a table of the calls it makes, so that a table of
// state sequences drives it in tests; ConsoleStartGate() uses the real
// ones.
#pragma once

#include <cstdint>

// Results.
inline constexpr int32_t kGateStart = 1;
inline constexpr int32_t kGateHalted = 2;

// System disk states (SystemDiskState).
inline constexpr int32_t kSystemDiskOnline = 0;
inline constexpr int32_t kSystemDiskMustErase = 2;
inline constexpr int32_t kSystemDiskOffline = 3;
inline constexpr int32_t kSystemDiskChecking = 4;

struct ConsoleGateOps {
    void (*setLastSlot)();
    int32_t (*systemDiskState)();
    void (*slotOnline)();   // slot A1
    void (*slotOffline)();  // slot A1
    bool (*systemEntry)();  // sets the current directory; true when "System" is there
    void (*loadSettings)();
    void (*sleep)(uint32_t ms);
    void (*print)(const char* text);  // the program's console window
    bool (*updateRun)();
};

// Runs the gate with `ops`: kGateStart, or kGateHalted after the halt text
// for a state other than 0, 2, 3 and 4.
int32_t ConsoleStartGate(const ConsoleGateOps& ops);
// The gate with the real calls.
int32_t ConsoleStartGate();
