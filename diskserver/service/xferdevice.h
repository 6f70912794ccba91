// The devices of the transfer engine and the context that the backup writer
// and the restore reader share. A stream's records go to and come from one
// device: the streamer of a local slot (type 1), a pipe connection to
// another server (types 2 and 3) or a host file (type 4). The record put and
// get calls hide the device and its byte order; they dispatch through one
// table of device operations, a row per device type.
//
// Buffers: StPutBuffer consumes the buffer it is given on every path (a
// cached block goes back to the cache unchanged); StGetBuffer hands the
// caller a buffer of its own. No cached block is ever changed here: a
// header bound for a network-order device is swapped in a private copy.
//
// The abort flag is one for the whole server: an operator's stop sets it,
// and a running transfer notices it at its next test.
#pragma once

#include <cstdint>

#include "diskserver/store/dirent.h"
#include "platform/vove/wire/fileid.h"
#include "diskserver/store/fsbuffer.h"
#include "strings/mstr.h"

// Device types.
inline constexpr uint16_t kXferStreamer = 1;    // handle: the streamer's PodEntry
inline constexpr uint16_t kXferPipeLocal = 2;   // handle: the pipe connection (XConn)
inline constexpr uint16_t kXferPipeRemote = 3;  // the same, to a server on another network
inline constexpr uint16_t kXferHostFile = 4;    // handle: an XferFile (xferfile.h)

// The flags that mark the last buffer of a stream, after the end record.
inline constexpr uint16_t kXferLastBufferFlags = kBufDeviceOnly | kBufDirty;

struct BackupFrame;

struct TransferCtx {
    uint16_t mode = 0;
    uint16_t deviceType = 0;
    void* device = nullptr;
    uint32_t entryCounter = 0;  // number of the last header written or taken
    uint32_t notDone = 0;       // files not backed up or not restored
    uint32_t retries = 0;       // hard tape errors since the last good record
    // A restore to a new place: the new top item, linked at the end.
    FileId newTopFid = 0;
    IconInfo newTopIcon;
    uint32_t newTopDate = 0;
    MChar newTopName[kDirNameUnits] = {};
    uint32_t since = 0;  // 0: no date test
    uint32_t savedSince = 0;
    uint8_t formatFlag = 1;  // 1 format 32, else format 16
    BackupFrame* lastWritten = nullptr;  // the writer's last frame whose header is out
};

// Sets mode, device and both since fields; zeros the counters and the new
// top area.
void StInitCtx(TransferCtx& ctx, uint16_t mode, uint16_t deviceType, void* device,
               uint32_t since);

// Hands one record (1024 bytes of data) to the context's device; the buffer
// is consumed. A header or end record of format 16 or 32 goes to a streamer
// or a pipe in network order; the last buffer of a stream is not sent on a
// pipe. 0, or a negative status: -1 a failed host-file write; the
// streamer's statuses (-600 for a handle that is not a local streamer
// slot); the pipe's (a status the peer pushed in: its own value when
// negative, else -1048574; -1 the connection ended); -110 an unknown device
// type.
int32_t StPutBuffer(TransferCtx& ctx, FsBuffer* buf);

// The next record of the context's device, with a header or end record in
// host order (the byte order is told by its signature): 0 with *out, or a
// negative status: -1 a failed host-file read, a length word other than
// 1024, or the end of the file; the streamer's statuses (-607 when the
// driver gives no record, -600 not a local streamer slot); the pipe's (a
// status the peer pushed in: its own value when negative, else -1048574;
// -1 a message shorter than a record or the end of the connection).
int32_t StGetBuffer(TransferCtx& ctx, FsBuffer** out);

// The end of a restore on the device: a streamer moves past the next file
// mark; other devices do nothing.
void StEndDevice(TransferCtx& ctx);

// 1 for the application icon types (13 "applications", 37 "envelope").
int32_t StIsAppIconType(uint32_t iconType);

void StAbortSet();
void StAbortClear();
bool StAbortIsSet();
