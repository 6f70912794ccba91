// TokenStream: a buffered, seekable byte stream over a table of six file
// operations (the disk-service client calls on a file of the file system,
// or the memory file of tokenmemfile.h), with the little-endian primitives
// the log files are written with.
//
// Reading fills an 8192-byte buffer with the read routine (and then runs
// the context's poll routine); a fill of 0 bytes sets the end-of-file flag
// and a read returns what it has. Writing collects bytes in the buffer and
// writes them when it is full and at the close (a flush positions the file
// at the buffer's place with a positioned read of 0 bytes, then writes).
//
// Seeking while writing starts a patch: up to 16 bytes written there are
// kept apart and, when the patch ends (the next seek, a flush, the close),
// put into the pending buffer where they fall inside it, or written at
// their place when any of them falls outside. A write that takes a patch
// past 16 bytes flushes the buffer and goes on as ordinary data from the
// patch position. Seeking back to the logical position ends a patch.
//
// A stream opened for writing can be read: the read writes what is pending
// and reads the file from the stream's position on (the position moves by
// the bytes read, and later writes go on from there).
//
// A write or flush that fails or writes short makes the stream failed: every
// later write gives that status and the close reports failure, so that no
// caller counts unwritten bytes as written.
//
// A stream belongs to one light-weight process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diskserver/logs/tokenctx.h"
#include "diskserver/logs/tokenstatus.h"

using TokenFileHandle = intptr_t;

// The file operations. open gives a handle (>= 0) or a negative status;
// read and readAt the bytes read (0 at the end; readAt of 0 bytes only
// positions the file and gives 0); write and writeAt the bytes written or a
// negative status.
struct TokenFileOps {
    TokenFileHandle (*open)(uint32_t name, void* openArg) = nullptr;
    int32_t (*close)(TokenFileHandle handle) = nullptr;
    int32_t (*read)(TokenFileHandle handle, void* buffer, uint32_t length) = nullptr;
    int32_t (*readAt)(TokenFileHandle handle, uint32_t position, void* buffer,
                      uint32_t length) = nullptr;
    int32_t (*write)(TokenFileHandle handle, const void* bytes, uint32_t length) = nullptr;
    int32_t (*writeAt)(TokenFileHandle handle, uint32_t position, const void* bytes,
                       uint32_t length) = nullptr;
};

inline constexpr uint32_t kTokenStreamBufferBytes = 8192;
inline constexpr uint32_t kTokenStreamPatchBytes = 16;
inline constexpr uint32_t kTokenAccessRead = 0x2;  // bit of the access word

struct TokenStreamBuffer {
    TokenFileHandle handle = -1;
    int64_t position = 0;  // logical position
    uint32_t readPos = 0;  // read mode: next byte to deliver
    uint32_t dataEnd = 0;  // end of the data (read mode) or of the pending bytes
    bool endOfFile = false;
    bool writeMode = false;
    int32_t failure = 0;  // the status of a failed write, 0 while none failed
    bool patchActive = false;
    uint32_t patchLength = 0;
    int64_t patchPosition = 0;
    uint8_t patch[kTokenStreamPatchBytes] = {};
    uint8_t data[kTokenStreamBufferBytes] = {};
};

struct TokenStream {
    TokenCtx* ctx = nullptr;
    uint32_t name = 0;  // handed to the open routine (a file id)
    TokenStreamBuffer* buffer = nullptr;  // while open
    TokenFileOps ops;
    void* openArg = nullptr;
    // The access word that the open routine fills; a stream opened for
    // reading needs kTokenAccessRead in it. Null: no check.
    const uint32_t* accessWord = nullptr;
};

// Makes (from the context) and frees a stream object; freeing an open
// stream frees its buffer without closing the file (TokenStreamDestroy
// closes it).
TokenStream* TokenStreamAlloc(TokenCtx* ctx);
void TokenStreamFree(TokenStream* stream);
// Sets the operations, the name and the open argument (no access check).
void TokenStreamSetOps(TokenStream* stream, const TokenFileOps& ops, uint32_t name,
                       void* openArg);
// Sets the disk-service client calls (VdOpen, VdClose, VdRead, VdWrite,
// VdRRead, VdRWrite) on file `file`; `access` receives the access word of
// VdOpen and is checked when opening for reading.
void TokenStreamSetVdOps(TokenStream* stream, uint32_t file, uint32_t* access);
// A stream on `file` opened for writing (write true) or reading, or null
// when it cannot be made or opened.
TokenStream* TokenStreamCreate(TokenCtx* ctx, uint32_t file, uint32_t* access, bool write);

// Opens: 1, or 0 on failure (already open, the open routine failed, an
// access word without kTokenAccessRead for reading, no memory);
// kTokenNoStream, kTokenNoOpen.
int32_t TokenStreamOpen(TokenStream* stream, bool write);
// Flushes (write mode), closes the file and frees the buffer: 1 when the
// pending bytes were all written and the close routine gave 0 or more,
// else 0; kTokenNoStream, kTokenNoClose.
int32_t TokenStreamClose(TokenStream* stream);
// Closes an open stream, then frees the object. Null is ignored.
void TokenStreamDestroy(TokenStream* stream);

// The bytes accepted (all of them), or kTokenNoStream, kTokenNoWrite,
// kTokenNotOpen (also for a stream opened for reading), the failure of a
// flush, or kTokenBadRecord for a position beyond 32 bits.
int32_t TokenStreamWrite(TokenStream* stream, const void* bytes, uint32_t length);
// The bytes read (fewer at the end of the file), or kTokenNoStream,
// kTokenNoRead, kTokenNotOpen, or the read routine's negative status (bytes
// already copied by that call are then lost to the caller).
int32_t TokenStreamRead(TokenStream* stream, void* destination, uint32_t length);
// The logical position (while a patch is active, the patch position plus
// its length), or -1 with *error (may be null) kTokenNoStream or
// kTokenNotOpen.
int64_t TokenStreamTell(const TokenStream* stream, int32_t* error);
// True when the stream is now at `position`; *error as for Tell, or the
// file's status.
bool TokenStreamSeek(TokenStream* stream, int64_t position, int32_t* error);
// Copies up to `length` bytes ahead of the read position (at most one
// buffer), filling from the file as needed, without moving the position:
// the count, or a negative status. 0 for a stream opened for writing.
int32_t TokenBufPeek(TokenStream* stream, void* destination, uint32_t length);
// True once a read met the end of the file (a seek clears it).
bool TokenStreamAtEnd(const TokenStream* stream);

// Little-endian primitives. Put*: the bytes written, or a negative status.
// Get*: the value, 0 when it cannot be read (then *error, which may be null,
// is negative: kTokenNoStream, kTokenBadRecord for a short read, or the
// read's status).
int32_t TokenStreamPutU8(TokenStream* stream, uint8_t value);
int32_t TokenStreamPutU16(TokenStream* stream, uint16_t value);
int32_t TokenStreamPutU32(TokenStream* stream, uint32_t value);
uint8_t TokenStreamGetU8(TokenStream* stream, int32_t* error = nullptr);
uint16_t TokenStreamGetU16(TokenStream* stream, int32_t* error = nullptr);
uint32_t TokenStreamGetU32(TokenStream* stream, int32_t* error = nullptr);
// A u16 count (the bytes with the terminator; 0 for a null or empty string),
// then the bytes: 8-bit text, or the string's units little-endian. Longer
// strings are cut so that the count fits (65535 bytes, 32766 units).
int32_t TokenStreamPutCStr(TokenStream* stream, const char* s);
int32_t TokenStreamPutMStr(TokenStream* stream, const MChar* s);
// Reads a counted string into a new context block, always terminated (the
// stored terminator is not trusted). Null for a count of 0 (*error 0), or
// null with *error kTokenNoStream, kTokenNoMemory, kTokenBadRecord (a short
// read, an odd MStr byte count).
char* TokenStreamGetCStr(TokenStream* stream, int32_t* error);
MChar* TokenStreamGetMStr(TokenStream* stream, int32_t* error);
