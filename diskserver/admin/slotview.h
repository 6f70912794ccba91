// Views of slots and servers for the console screens: the status screens
// do not read the live slot table while they print; they take a snapshot of
// each slot (under podTableSem, so that a slot is seen between two changes)
// into a view record and format that.
#pragma once

#include <cstdint>
#include <string>

#include "diskserver/admin/adminconsole.h"
#include "diskserver/admin/slotrequest.h"
#include "diskserver/store/podentry.h"
#include "platform/vove/wire/fileid.h"

struct HostConsole;

// The letter of the last server of the 32 slots, and its last digit.
inline constexpr char kLastServerLetter = 'H';
inline constexpr int32_t kLastSlotDigit = 4;

// What the views show of one slot, copied under podTableSem (a PodEntry
// holds locks and atomics and is never copied whole).
struct SlotSnapshot {
    int16_t index = 0;
    int8_t kind = kSlotEmpty;
    int32_t busy = -1;  // the slot lock: -1 free, 0 or more taken
    StatusRecord status;
    // A disk: the volume's identity, state and counts.
    VolumeHeader header;
    int32_t diskState = 0;
    uint32_t descriptors = 0;  // file descriptors of the volume (its DCB)
    uint32_t descriptorsInUse = 0;
    uint32_t blocksInUse = 0;
    FileId rootFid = 0;
    uint8_t driveLetter = 0;
    bool heldBack = false;
    // A streamer: the header of the tape in its drive.
    TapeVolumeHeader tape;
};

// One slot's view, built by a console command and filled by GetSlotView.
struct SlotView {
    char letter = 'A';   // server letter
    int32_t result = 0;  // 0, or a console result code
    int32_t digit = 1;   // slot digit, 1 to 4
    SlotSnapshot slot;
    FsConsoleContext* console = nullptr;
};

// One server's screen, filled by GetServerView.
struct ServerView {
    char letter = 'A';
    int32_t result = 0;
    SlotSnapshot slots[4];
    uint32_t version[3] = {0, 0, 0};  // major, minor, release of this disk server
    uint16_t sysVersion = 0;
    uint32_t now = 0;      // the system time of day
    uint32_t upSince = 0;  // when the disk server came up
    FsConsoleContext* console = nullptr;
};

// The snapshot of slot `index` (0-31).
SlotSnapshot SlotSnapshotOf(int32_t index);
// The volume name as 8-bit text (the low byte of each of its units).
std::string VolumeNameText(const VolumeHeader& header);
// True when the snapshot's volume is named exactly `name` (within 32 units).
bool SlotVolumeNamed(const SlotSnapshot& slot, const MChar* name);

// The slot index of a letter and digit ((letter - 'A') x 4 + digit - 1), or
// -1 outside 0-31.
int32_t SlotIndexOf(char letter, int32_t digit);

// -2 for a letter below 'A' or above 'H'; 0 for 'A' (this server) and for a
// slave server whose record has a name; else -3.
int32_t CheckServerLetter(char letter);

// Upper-cases the letter and checks it; a digit outside 1-4 gives -4; else
// the slot's snapshot. The result goes into the view.
void GetSlotView(SlotView& view);
// Checks the letter as it stands (a lower-case letter gives -2), fills the
// versions and times; -3 unless the server's record has a name, else its
// four slots' snapshots and 0.
void GetServerView(ServerView& view);
// The versions, the current time and when the disk server came up.
void GetServerInfo(ServerView& view);

// The state of slot A1 for the console's start-up gate: a disk whose status
// code is 10 gives 0 (online), 130 gives 2 (must be erased), 8 gives 3
// (offline), 112 gives 4 (checking); anything else 1. SlotState: the same
// for the view's slot.
int32_t SystemDiskState();
int32_t SlotState(SlotView& view);

// "A1" to "H4" for slot `index` ("??" outside 0-31), in a buffer of the
// calling process that its next call overwrites.
const char* SASlotName(int32_t index);
// The name of the first disk slot whose volume is named `name` (8-bit), or
// null.
const char* FindSlotByName(const char* name);

// The request names the last slot of the system (H4).
void SetLastSlot(SlotRequest& request);
// The slot's status record into the request's status copy.
void CopySlotStatus(SlotRequest& request, const PodEntry& entry);
// -4 for a request outside the 32 slots; else its kind field gets the
// slot's module kind: 0.
int32_t GetSlotKind(SlotRequest& request);
// -4 outside the 32 slots; else 0, with the detail -38 for a streamer whose
// slot lock is taken (0 otherwise).
int32_t CheckStreamerBusy(SlotRequest& request);

// Wanted kinds of SlotLookup: a disk, a streamer, any module (a stopped one
// too).
inline constexpr int32_t kWantDisk = 3;
inline constexpr int32_t kWantStreamer = 4;
inline constexpr int32_t kWantAny = -1;
// The slot the request names, or null with its result set: -4 outside the
// 32 slots; -7 empty; -8 blank; -14 stopped (unless `wanted` is negative);
// -9 a disk where a streamer is wanted; -10 a streamer where a disk is
// wanted; -11 any other module kind.
PodEntry* SlotLookup(SlotRequest& request, int32_t wanted);

// Asks the question (`format` and its arguments) on the host console with
// " (y/n)? " and reads the answer: "y" 1, "n" 0, "!" -1, a failed read 0;
// anything else asks again. Nothing calls it.
int32_t HostYesNo(const HostConsole* console, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Refreshes server record 0 with this server's five addresses, then prints
// the addresses of each server that has a name; `letters[i]` gets the
// letter of server i when it was shown, else 0.
void ShowPortAddresses(char letters[8], FsConsoleContext* console);

// The slot status line of the view's slot.
void ShowSlotLine(const SlotView& view);
// The usage line of a mounted disk.
void ShowDiskUsage(const SlotSnapshot& slot, FsConsoleContext* console);
// The head of the server screen: a notice line, the version, the times and
// the head of the volume table.
void ShowServerHeader(const ServerView& view);
// One cell of the volume table for slot `slot` (0-3) of the view.
void ShowSlotCell(const ServerView& view, int32_t slot);
