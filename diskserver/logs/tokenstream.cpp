// TokenStream: the stream object, its 8192-byte buffer and 16-byte patch
// area, and the disk-service client calls as its file operations.
#include "diskserver/logs/tokenstream.h"

#include <algorithm>
#include <cstring>

#include "platform/vove/vove.h"

namespace {

// The file operations take a 32-bit position, while the stream computes in int64_t so that a
// negative or oversized result can be refused before it is narrowed.
constexpr int64_t kMaxPosition = UINT32_MAX;

TokenFileHandle VdOpsOpen(uint32_t name, void* openArg) {
    return VdOpen(name, static_cast<uint32_t*>(openArg));
}
int32_t VdOpsClose(TokenFileHandle h) {
    return VdClose(static_cast<int32_t>(h));
}
int32_t VdOpsRead(TokenFileHandle h, void* buffer, uint32_t length) {
    return VdRead(static_cast<int32_t>(h), buffer, length);
}
int32_t VdOpsReadAt(TokenFileHandle h, uint32_t position, void* buffer, uint32_t length) {
    return VdRRead(static_cast<int32_t>(h), position, buffer, length);
}
int32_t VdOpsWrite(TokenFileHandle h, const void* bytes, uint32_t length) {
    return VdWrite(static_cast<int32_t>(h), bytes, length);
}
int32_t VdOpsWriteAt(TokenFileHandle h, uint32_t position, const void* bytes, uint32_t length) {
    return VdRWrite(static_cast<int32_t>(h), position, bytes, length);
}

// Positional initialisers: their order must match the members of TokenFileOps.
constexpr TokenFileOps kVdFileOps = {VdOpsOpen,   VdOpsClose, VdOpsRead,
                                     VdOpsReadAt, VdOpsWrite, VdOpsWriteAt};

// Positions the file with a positioned read of 0 bytes.
int32_t FileSeek(TokenStream* s, int64_t position) {
    if (s->ops.readAt == nullptr) return kTokenNoRead;
    if (position < 0 || position > kMaxPosition) return kTokenBadRecord;
    // The null buffer goes with the length of 0, so a readAt routine put into the table must
    // accept that pair. A result above 0 counts as success.
    const int32_t rc =
        s->ops.readAt(s->buffer->handle, static_cast<uint32_t>(position), nullptr, 0);
    return rc < 0 ? rc : 0;
}

// Writes `length` bytes where the file stands: 0, or the failure (a short
// write is kTokenBadRecord); a failure makes the stream failed.
int32_t FileWrite(TokenStream* s, const void* bytes, uint32_t length) {
    TokenStreamBuffer* b = s->buffer;
    const int32_t rc = s->ops.write(b->handle, bytes, length);
    // Only the exact count is success: 5000 returned for 8192 asked becomes kTokenBadRecord, since
    // the rest is not retried.
    if (rc == static_cast<int32_t>(length)) return 0;
    b->failure = rc < 0 ? rc : kTokenBadRecord;
    return b->failure;
}

// Puts the patch bytes that fall inside the pending range into the buffer;
// when any falls outside, writes the whole patch at its place and puts the
// file back at the buffer's start. The patch ends.
int32_t ApplyPatch(TokenStream* s) {
    TokenStreamBuffer* b = s->buffer;
    b->patchActive = false;
    // position is the end of the pending bytes, so they cover low up to position. With position
    // 1000 and dataEnd 200, low is 800. A patch of 8 bytes at 796 then puts its last 4 bytes into
    // data[0] to data[3] and sets outside for the first 4.
    const int64_t low = b->position - b->dataEnd;
    bool outside = false;
    for (uint32_t i = 0; i < b->patchLength; ++i) {
        const int64_t at = b->patchPosition + i;
        if (at >= low && at < b->position) {
            b->data[at - low] = b->patch[i];
        } else {
            outside = true;
        }
    }
    const uint32_t length = b->patchLength;
    b->patchLength = 0;
    if (!outside) return 0;
    // The whole patch is written, including bytes already merged above. That does no harm: a later
    // flush of the buffer writes the same values over them.
    int32_t rc = FileSeek(s, b->patchPosition);
    if (rc == 0) rc = FileWrite(s, b->patch, length);
    if (rc == 0) rc = FileSeek(s, low);
    // FileWrite records its own failure; this catches a failed seek, and the first failure is the
    // one kept.
    if (rc < 0 && b->failure == 0) b->failure = rc;
    return rc;
}

// Writes the pending bytes (after an active patch) at their place.
int32_t Flush(TokenStream* s) {
    TokenStreamBuffer* b = s->buffer;
    if (b->patchActive) {
        if (const int32_t rc = ApplyPatch(s); rc < 0) return rc;
    }
    if (b->dataEnd == 0) return 0;
    const uint32_t pending = b->dataEnd;
    // Cleared before the write, so a failed flush drops the bytes and is not repeated; the
    // recorded failure then stops later writes. position stays, as it is already the end of what
    // was pending.
    b->dataEnd = 0;
    int32_t rc = FileSeek(s, b->position - pending);
    if (rc == 0) rc = FileWrite(s, b->data, pending);
    if (rc < 0 && b->failure == 0) b->failure = rc;
    return rc;
}

// Appends to the pending bytes, writing the buffer whenever it fills.
int32_t PutPlain(TokenStream* s, const uint8_t* bytes, uint32_t length) {
    TokenStreamBuffer* b = s->buffer;
    while (length > 0) {
        // A full buffer is flushed before the loop goes round, so there is room here and n is at
        // least 1. With 8000 bytes pending and 500 to add, 192 are copied, the buffer is flushed,
        // and 308 start the next one.
        const uint32_t n = std::min(length, kTokenStreamBufferBytes - b->dataEnd);
        std::memcpy(b->data + b->dataEnd, bytes, n);
        b->dataEnd += n;
        // Must move before the flush below, which finds the buffer's place in the file as position
        // minus dataEnd.
        b->position += n;
        bytes += n;
        length -= n;
        if (b->dataEnd == kTokenStreamBufferBytes) {
            if (const int32_t rc = Flush(s); rc < 0) return rc;
        }
    }
    return 0;
}

// A write while a patch is active: into the patch area while it has room;
// else the buffer is written and the patch and the new bytes go on as
// ordinary data from the patch position.
int32_t PutPatched(TokenStream* s, const uint8_t* bytes, uint32_t length) {
    TokenStreamBuffer* b = s->buffer;
    // The sum cannot wrap: TokenStreamWrite has checked that the patch position, patchLength and
    // length together stay within 32 bits.
    if (b->patchLength + length <= kTokenStreamPatchBytes) {
        std::memcpy(b->patch + b->patchLength, bytes, length);
        b->patchLength += length;
        return 0;
    }
    // Turned off first so that Flush writes only the pending bytes and leaves the patch alone.
    // With 10 bytes in the patch and 8 more to write, 18 exceeds 16, so the 10 and then the 8
    // become pending bytes at patchPosition.
    b->patchActive = false;
    if (const int32_t rc = Flush(s); rc < 0) return rc;
    // Allowed only because the flush has emptied the buffer; pending bytes would otherwise be
    // taken to lie at the new place.
    b->position = b->patchPosition;
    const uint32_t patched = b->patchLength;
    b->patchLength = 0;
    if (const int32_t rc = PutPlain(s, b->patch, patched); rc < 0) return rc;
    return PutPlain(s, bytes, length);
}

int64_t TellOf(const TokenStreamBuffer* b) {
    return b->patchActive ? b->patchPosition + b->patchLength : b->position;
}

// Fills an empty read buffer (or tops it up behind `keep` unread bytes
// moved to its start): the bytes added, 0 at the end of the file, or the
// read routine's failure.
int32_t Fill(TokenStream* s) {
    TokenStreamBuffer* b = s->buffer;
    // TokenStreamRead calls with nothing unread, TokenBufPeek possibly with some. The logical
    // position does not change here, because moving the bytes delivers none of them.
    const uint32_t keep = b->dataEnd - b->readPos;
    if (keep > 0 && b->readPos > 0) std::memmove(b->data, b->data + b->readPos, keep);
    b->readPos = 0;
    b->dataEnd = keep;
    // A request for 0 bytes would look like the end of the file. Callers avoid it by filling only
    // while fewer than 8192 bytes are unread.
    const int32_t rc = s->ops.read(b->handle, b->data + keep, kTokenStreamBufferBytes - keep);
    TokenCtxPoll(s->ctx);
    if (rc < 0) return rc;
    // A routine claiming more bytes than it had room for would push dataEnd past the buffer.
    if (static_cast<uint32_t>(rc) > kTokenStreamBufferBytes - keep) return kTokenBadRecord;
    if (rc == 0) b->endOfFile = true;
    b->dataEnd += static_cast<uint32_t>(rc);
    return rc;
}

// A read of a stream opened for writing: the pending bytes go to the file,
// then the file is read from the stream's position on.
int32_t ReadWhileWriting(TokenStream* s, void* destination, uint32_t length) {
    TokenStreamBuffer* b = s->buffer;
    // Taken before the flush, which ends an active patch; afterwards TellOf would give the append
    // position instead of the place behind the patch.
    const int64_t at = TellOf(b);
    if (const int32_t rc = Flush(s); rc < 0) return rc;
    if (at > kMaxPosition) return kTokenBadRecord;
    const int32_t rc = s->ops.readAt(b->handle, static_cast<uint32_t>(at), destination, length);
    if (rc < 0) return rc;
    const uint32_t got = std::min(static_cast<uint32_t>(rc), length);
    if (got < length) b->endOfFile = true;
    // The flush left nothing pending, so position can be set freely and the next write starts
    // right behind the bytes read.
    b->position = at + got;
    return static_cast<int32_t>(got);
}

int32_t OpenCheck(const TokenStream* s, int32_t* error) {
    const int32_t rc = s == nullptr ? kTokenNoStream : s->buffer == nullptr ? kTokenNotOpen : 0;
    if (error != nullptr) *error = rc;
    return rc;
}

}  // namespace

TokenStream* TokenStreamAlloc(TokenCtx* ctx) {
    auto* stream = static_cast<TokenStream*>(TokenAlloc(ctx, sizeof(TokenStream)));
    if (stream == nullptr) return nullptr;
    *stream = TokenStream{};
    // Has to follow the reset above, which clears ctx; the buffer and the object are later
    // released through it.
    stream->ctx = ctx;
    return stream;
}

void TokenStreamFree(TokenStream* stream) {
    if (stream == nullptr) return;
    TokenFree(stream->ctx, stream->buffer);
    TokenFree(stream->ctx, stream);
}

void TokenStreamSetOps(TokenStream* stream, const TokenFileOps& ops, uint32_t name,
                       void* openArg) {
    if (stream == nullptr) return;
    stream->ops = ops;
    stream->name = name;
    stream->openArg = openArg;
    // Drops the word of an earlier TokenStreamSetVdOps, so it cannot decide an open made with
    // other operations.
    stream->accessWord = nullptr;
}

void TokenStreamSetVdOps(TokenStream* stream, uint32_t file, uint32_t* access) {
    TokenStreamSetOps(stream, kVdFileOps, file, access);
    // Set after TokenStreamSetOps, which clears it.
    if (stream != nullptr) stream->accessWord = access;
}

TokenStream* TokenStreamCreate(TokenCtx* ctx, uint32_t file, uint32_t* access, bool write) {
    TokenStream* stream = TokenStreamAlloc(ctx);
    if (stream == nullptr) return nullptr;
    TokenStreamSetVdOps(stream, file, access);
    // Both 0 and the negative statuses mean not open, hence the comparison with 1.
    if (TokenStreamOpen(stream, write) != 1) {
        TokenStreamFree(stream);
        return nullptr;
    }
    return stream;
}

int32_t TokenStreamOpen(TokenStream* stream, bool write) {
    if (stream == nullptr) return kTokenNoStream;
    if (stream->ops.open == nullptr) return kTokenNoOpen;
    if (stream->buffer != nullptr) return 0;
    const TokenFileHandle handle = stream->ops.open(stream->name, stream->openArg);
    if (handle < 0) return 0;
    // Can be tested only now, since the open routine fills the word. A stream opened for writing
    // skips the test.
    const bool readable =
        stream->accessWord == nullptr || (stream->accessWord[0] & kTokenAccessRead) != 0;
    TokenStreamBuffer* b = nullptr;
    if (write || readable)
        b = static_cast<TokenStreamBuffer*>(TokenAlloc(stream->ctx, sizeof(TokenStreamBuffer)));
    // Reached both for refused read access and for lack of memory; the file is already open in
    // either case, so its handle is given back.
    if (b == nullptr) {
        if (stream->ops.close != nullptr) stream->ops.close(handle);
        return 0;
    }
    b->handle = handle;
    b->writeMode = write;
    // A non-null buffer is what marks the stream as open for the other calls.
    stream->buffer = b;
    return 1;
}

int32_t TokenStreamClose(TokenStream* stream) {
    if (stream == nullptr) return kTokenNoStream;
    if (stream->ops.close == nullptr) return kTokenNoClose;
    TokenStreamBuffer* b = stream->buffer;
    if (b == nullptr) return 0;
    bool written = true;
    // Both tests are needed: after an earlier failed write nothing may be pending, and Flush then
    // returns 0 although bytes were lost.
    if (b->writeMode) written = Flush(stream) == 0 && b->failure == 0;
    // The file is closed and the buffer freed even when the flush failed, so a close that returns
    // 0 here cannot be repeated.
    const int32_t closed = stream->ops.close(b->handle);
    TokenFree(stream->ctx, b);
    stream->buffer = nullptr;
    return written && closed >= 0 ? 1 : 0;
}

void TokenStreamDestroy(TokenStream* stream) {
    if (stream == nullptr) return;
    // Without a close routine TokenStreamClose would return before freeing anything, so the buffer
    // is left to TokenStreamFree.
    if (stream->buffer != nullptr && stream->ops.close != nullptr) TokenStreamClose(stream);
    TokenStreamFree(stream);
}

int32_t TokenStreamWrite(TokenStream* stream, const void* bytes, uint32_t length) {
    if (stream == nullptr) return kTokenNoStream;
    if (stream->ops.write == nullptr) return kTokenNoWrite;
    TokenStreamBuffer* b = stream->buffer;
    if (b == nullptr || !b->writeMode) return kTokenNotOpen;
    if (b->failure != 0) return b->failure;
    if (length == 0) return 0;
    // Checked against the end of the write, before any byte is taken, so a refused write leaves
    // the stream unchanged.
    if (bytes == nullptr || TellOf(b) + length > kMaxPosition) return kTokenBadRecord;
    const auto* p = static_cast<const uint8_t*>(bytes);
    const int32_t rc = b->patchActive ? PutPatched(stream, p, length) : PutPlain(stream, p, length);
    return rc < 0 ? rc : static_cast<int32_t>(length);
}

int32_t TokenStreamRead(TokenStream* stream, void* destination, uint32_t length) {
    if (stream == nullptr) return kTokenNoStream;
    if (stream->ops.read == nullptr) return kTokenNoRead;
    TokenStreamBuffer* b = stream->buffer;
    if (b == nullptr) return kTokenNotOpen;
    if (length == 0) return 0;
    if (destination == nullptr) return kTokenBadRecord;
    if (b->writeMode) return ReadWhileWriting(stream, destination, length);
    auto* out = static_cast<uint8_t*>(destination);
    uint32_t total = 0;
    while (total < length) {
        if (b->readPos == b->dataEnd) {
            // Once the end was met the file is not asked again until a seek clears the flag.
            if (b->endOfFile) break;
            const int32_t rc = Fill(stream);
            if (rc < 0) return rc;
            if (rc == 0) break;
        }
        const uint32_t n = std::min(length - total, b->dataEnd - b->readPos);
        std::memcpy(out + total, b->data + b->readPos, n);
        // readPos and position advance together, which keeps position minus readPos equal to the
        // file offset of data[0]; TokenStreamSeek relies on this.
        b->readPos += n;
        b->position += n;
        total += n;
    }
    return static_cast<int32_t>(total);
}

int64_t TokenStreamTell(const TokenStream* stream, int32_t* error) {
    if (OpenCheck(stream, error) != 0) return -1;
    return TellOf(stream->buffer);
}

bool TokenStreamSeek(TokenStream* stream, int64_t position, int32_t* error) {
    if (OpenCheck(stream, error) != 0) return false;
    TokenStreamBuffer* b = stream->buffer;
    int32_t rc = 0;
    if (position < 0 || position > kMaxPosition) {
        rc = kTokenBadRecord;
    } else if (b->writeMode) {
        if (b->patchActive) rc = ApplyPatch(stream);
        // position is still the append end here. Seeking to it needs no patch, and plain appending
        // resumes. For another place only the patch fields change; the file is not touched until
        // the patch ends.
        if (rc == 0 && position != b->position) {
            b->patchActive = true;
            b->patchPosition = position;
            b->patchLength = 0;
        }
    } else {
        // With position 9000 and readPos 808 the buffer starts at 8192; if dataEnd is 1000,
        // targets from 8192 to 9192 need no file access, and 8200 gives readPos 8. The end itself
        // is included because the file already stands there for the next fill.
        const int64_t start = b->position - b->readPos;
        if (position >= start && position <= start + b->dataEnd) {
            b->readPos = static_cast<uint32_t>(position - start);
        } else {
            // The buffered bytes do not cover the target. They are dropped and the file is moved,
            // since the read routine takes no position.
            b->readPos = b->dataEnd = 0;
            rc = FileSeek(stream, position);
        }
        if (rc == 0) {
            b->position = position;
            b->endOfFile = false;
        }
    }
    if (error != nullptr) *error = rc;
    return rc == 0;
}

int32_t TokenBufPeek(TokenStream* stream, void* destination, uint32_t length) {
    int32_t rc = 0;
    if (OpenCheck(stream, &rc) != 0) return rc;
    if (stream->ops.read == nullptr) return kTokenNoRead;
    TokenStreamBuffer* b = stream->buffer;
    // In write mode the buffer holds pending output, not bytes ahead of the position.
    if (b->writeMode) return 0;
    length = std::min(length, kTokenStreamBufferBytes);
    // One fill may bring fewer bytes than asked for, so it repeats; a fill of 0 sets endOfFile and
    // ends the loop.
    while (b->dataEnd - b->readPos < length && !b->endOfFile) {
        rc = Fill(stream);
        if (rc < 0) return rc;
    }
    const uint32_t n = std::min(length, b->dataEnd - b->readPos);
    if (n > 0) std::memcpy(destination, b->data + b->readPos, n);
    return static_cast<int32_t>(n);
}

bool TokenStreamAtEnd(const TokenStream* stream) {
    // A peek can set the flag while unread bytes remain in the buffer, and TokenStreamRead still
    // delivers those. True therefore does not mean that the next read gives nothing.
    return stream != nullptr && stream->buffer != nullptr && stream->buffer->endOfFile;
}
