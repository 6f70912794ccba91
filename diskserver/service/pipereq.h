// `PipeRequest`: the first message of a pipe connection, which tells the
// server what to do with the connection. One table of layouts by request
// code drives both the encoding and the decoding, as the file-service
// layouts do.
//
// Wire form (420 bytes over XTI): u16 class (always 6) at 0, u16 request
// code at 2, u16 device type at 4, then the fields of the code. Numeric
// fields, `UserAccess` words and the 16-bit units of MStr fields are
// big-endian; 8-bit text and the tape volume header (its own little-endian
// form) travel as they are. The u32 at 416 of request 1 is read and
// ignored, and sent as 0.
//
//   code  fields from offset 6
//   1     u16 kind (2 restore, 5 verify), u16 restore mode (8), u16 reserved
//         (10), u32 target container (12), MStr path (16, 200 units)
//   2     u16 3, u16 append flag (8), u16 slot index (10), u16 status
//         argument (12), tape volume header (14, 210 bytes)
//   3     u16 2, u32 target container (8), UserAccess (12), u32 move flag (24)
//   4     u16 3, u32 owner (8), u32 base container (12, 0 = top), 8-bit path
//         (16, 404 bytes)
//   5, 7  u16 reserved, u16 backup mode (8), u32 FileId (10), MStr path list
//         (14, 203 units); 5 asks for format 16, 7 for format 32
//   6     as 4 with an MStr path (16, 202 units)
//   8     u16 1, u32 and u32 (8, 12) naming the listing log
//
// Pure functions, safe from any process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diskserver/store/tapeheader.h"
#include "platform/vove/wire/fileid.h"
#include "platform/vove/wire/fsrecords.h"
#include "strings/mstr.h"

inline constexpr uint16_t kPipeRequestClass = 6;
inline constexpr uint32_t kPipeRequestBytes = 420;     // over XTI
inline constexpr uint32_t kPipeRequestSppBytes = 222;  // over SPP

// Request codes.
inline constexpr uint16_t kPipeRestore = 1;       // the requester streams a backup to restore
inline constexpr uint16_t kPipeToStreamer = 2;    // records onto this server's streamer
inline constexpr uint16_t kPipeReceiveTree = 3;   // cross-host copy and move
inline constexpr uint16_t kPipeMail8 = 4;         // mail, 8-bit path
inline constexpr uint16_t kPipeSendBackup16 = 5;  // send a backup stream in format 16
inline constexpr uint16_t kPipeMail = 6;          // mail, MStr path
inline constexpr uint16_t kPipeSendBackup32 = 7;  // send a backup stream in format 32
inline constexpr uint16_t kPipeListing = 8;       // listing lines for the listing log

// Units (MStr, terminator included) and bytes of the path fields.
inline constexpr size_t kPipeRestorePathUnits = 200;
inline constexpr size_t kPipeBackupPathUnits = 203;
inline constexpr size_t kPipeMailPathUnits = 202;
inline constexpr size_t kPipeMailPath8Bytes = 404;

// Restore kinds of request 1.
inline constexpr uint16_t kPipeKindRestore = 2;
inline constexpr uint16_t kPipeKindVerify = 5;

// One request, host order; a code uses only its own fields.
struct PipeRequest {
    uint16_t reqClass = kPipeRequestClass;
    uint16_t code = 0;
    uint16_t deviceType = 0;  // the requester's device type: 2 same network, 3 another
    uint16_t kind = 0;        // 6: the kind of 1; the fixed word of 2, 3, 4, 6, 8
    uint16_t mode = 0;        // 8: the restore mode of 1, the backup mode of 5 and 7
    uint16_t reserved = 0;    // 10 of 1
    uint16_t appendFlag = 0;  // 8 of 2
    uint16_t slot = 0;        // 10 of 2: the streamer's slot index
    uint16_t statusArg = 0;   // 12 of 2
    // 12 of 1 and 8 of 3: the target container; 10 of 5 and 7: what is
    // backed up; 12 of 4 and 6: the base container (0 = the top).
    FileId fid = 0;
    uint32_t owner = 0;     // 8 of 4 and 6
    UserAccess user;        // 12 of 3
    uint32_t moveFlag = 0;  // 24 of 3
    uint32_t logWord1 = 0;  // 8 of 8, with logWord2 (12 of 8): the listing log
    uint32_t logWord2 = 0;
    MChar path[kPipeBackupPathUnits] = {};            // 16 of 1 and 6, 14 of 5 and 7; terminated
    char path8[kPipeMailPath8Bytes] = {};             // 16 of 4; terminated
    uint8_t tapeHeader[kTapeVolumeHeaderBytes] = {};  // 14 of 2
};

// Encodes the request by its code into `out` (room bytes, at least 420):
// the 420-byte wire form, bytes that no field covers 0. Gives 420, or -1301
// for an unknown code, -1300 for a path that does not fit its field, -110
// for too little room.
int32_t PipeRequestEncode(const PipeRequest& r, uint8_t* out, size_t room);

// Decodes `length` received bytes: 0; -1300 for a class other than 6, a
// message shorter than its code's fields or a path not ended inside its
// field (and the message); -1301 for an unknown code. Nothing is read past
// `length`.
int32_t PipeRequestDecode(const uint8_t* in, size_t length, PipeRequest* r);
