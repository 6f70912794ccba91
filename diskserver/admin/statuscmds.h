// The FS console's status commands: the server status screen (id 37), the
// slot status lines (id 10), the system-state answer (id 5, message 1018),
// the port addresses of the servers (id 1) and the server statistics
// (id 36). The views they print are snapshots (slotview.h).
#pragma once

#include <cstdint>

struct FsConsoleContext;

// Result of the server status screen when its view cannot be allocated.
inline constexpr int32_t kConsoleNoView = -9002;

// STATUS [letters...]: the head of the server screen and one row of four
// cells per server, for the servers named (each says why it cannot be
// shown) or for every present server A to H. 1, or kConsoleNoView.
int32_t ConsoleServerStatusCommand(FsConsoleContext* context);
// SLOTS [letters...]: the status line of each slot of the servers named, or
// of every present server. 1.
int32_t ConsoleSlotStatusCommand(FsConsoleContext* context);
// SYSSTATE [slot]: message 1018 with the state of the slot named (its first
// 8 characters are read), or of the System disk's slot A1, and that slot's
// view: 0 online, 2 must be erased, 3 offline, 4 checking, 1 any other. 1.
int32_t ConsoleSystemStateCommand(FsConsoleContext* context);
// PORTS: the five service addresses of every present server. 1.
int32_t ConsolePortsCommand(FsConsoleContext* context);
// STATS: the disk server's statistics. 1.
int32_t ConsoleStatsCommand(FsConsoleContext* context);
