// Views of slots and servers for the console screens: the status screens
// do not read the live slot table while they print; they take a snapshot of
// each slot (under podTableSem, so that a slot is seen between two changes)
// into a view record and format that.
#pragma once

#include <cstdint>

#include "diskserver/admin/adminconsole.h"
#include "diskserver/store/podentry.h"
#include "platform/vove/wire/fileid.h"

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
