// The tape streamer driver: the seam where a tape device would be driven.
// This system has no tape device, so the driver installed at start is the
// empty one: every entry does nothing and returns 0 (StreamerRead gives no
// record), and tape operations therefore run through their success paths.
// Each entry takes the slot first.
//
// The entries go through a table (`StreamerOps`) that tests replace to put a
// tape double in the drive; StreamerDefaultOps() is the empty driver. The
// table is read on every call; replace it only while no tape operation runs.
#pragma once

#include <cstdint>

#include "diskserver/store/fsbuffer.h"

struct PodEntry;

// Statuses of the streamer driver.
inline constexpr int32_t kStNotStreamer = -600;     // "Not a streamer module"
inline constexpr int32_t kStTapeInUse = -601;       // "Tape already in use"
inline constexpr int32_t kStEndOfData = -606;       // no further record on the tape
inline constexpr int32_t kStNoTape = -607;          // "No tape present"
inline constexpr int32_t kStWriteProtected = -608;  // "Tape is write protected"
inline constexpr int32_t kStNotErased = -609;       // "Destination tape not erased"
inline constexpr int32_t kStHardError = -611;       // "Hard tape error"
inline constexpr int32_t kStNotStarted = -612;      // "Not started"
inline constexpr int32_t kStControllerError = -624;  // "Streamer controller error"

struct StreamerOps {
    int32_t (*shutdown)();  // end of the program, between disk stop and cache shutdown
    int32_t (*init)(int32_t slotNumber);
    int32_t (*open)(PodEntry* slot, int32_t mode);  // mode 1 write, 0 read
    int32_t (*close)(PodEntry* slot);
    // Writes one 1024-byte record; the caller keeps the buffer (the driver
    // copies what it needs) and may look at its flags (the last record of
    // a stream carries kBufDeviceOnly | kBufDirty).
    int32_t (*write)(PodEntry* slot, const FsBuffer* record);
    int32_t (*writeHeader)(PodEntry* slot, const uint8_t* header);  // 210 bytes
    int32_t (*readHeader)(PodEntry* slot);
    int32_t (*seekEndOfData)(PodEntry* slot);
    int32_t (*rewind)(PodEntry* slot);
    int32_t (*resumeWrite)(PodEntry* slot);
    int32_t (*format)(PodEntry* slot);
    int32_t (*position)(PodEntry* slot, uint32_t a, uint32_t b);
    int32_t (*getStatus)(PodEntry* slot);  // negative would stop continue/stop commands
    int32_t (*retension)(PodEntry* slot);
    // The next record: 0 with *record a buffer from the cache that the caller
    // now owns, or null when the driver has none; or a negative status.
    int32_t (*read)(PodEntry* slot, FsBuffer** record);
    int32_t (*erase)(PodEntry* slot);
    int32_t (*skipFile)(PodEntry* slot);  // moves past the next file mark
};

const StreamerOps& StreamerDefaultOps();
// Installs a driver; nullptr puts the empty one back.
void StreamerSetOps(const StreamerOps* ops);

int32_t StreamerShutdown();
int32_t StreamerInit(int32_t slotNumber);
int32_t StreamerOpen(PodEntry* slot, int32_t mode);
int32_t StreamerClose(PodEntry* slot);
int32_t StreamerWrite(PodEntry* slot, const FsBuffer* record);
int32_t StreamerWriteHeader(PodEntry* slot, const uint8_t* header);
int32_t StreamerReadHeader(PodEntry* slot);
int32_t StreamerSeekEndOfData(PodEntry* slot);
int32_t StreamerRewind(PodEntry* slot);
int32_t StreamerResumeWrite(PodEntry* slot);
int32_t StreamerFormat(PodEntry* slot);
int32_t StreamerPosition(PodEntry* slot, uint32_t a, uint32_t b);
int32_t StreamerGetStatus(PodEntry* slot);
int32_t StreamerRetension(PodEntry* slot);
int32_t StreamerRead(PodEntry* slot, FsBuffer** record);
int32_t StreamerErase(PodEntry* slot);
int32_t StreamerSkipFile(PodEntry* slot);
