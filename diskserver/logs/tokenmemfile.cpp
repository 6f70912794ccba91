// The memory file: a byte TokenArray as the handle of a token stream.
#include "diskserver/logs/tokenmemfile.h"

#include "diskserver/logs/tokenarray.h"

namespace {

// Adapts a byte array to the function table that a token stream calls, with the array's address
// serving as the handle that each operation casts back. Creating a memory stream installs the
// table first and then opens the stream, which needs the table to make its array.
constexpr size_t kMemFileGrow = 512;

TokenArray* ArrayOf(TokenFileHandle handle) {
    return reinterpret_cast<TokenArray*>(handle);
}

TokenFileHandle MemOpen(uint32_t, void* ctx) {
    TokenArray* array = TokenArrayCreate(static_cast<TokenCtx*>(ctx), 0, 1, kMemFileGrow);
    return array != nullptr ? reinterpret_cast<TokenFileHandle>(array) : kTokenNoMemory;
}

int32_t MemClose(TokenFileHandle handle) {
    TokenArrayDestroy(ArrayOf(handle));
    return 0;
}

int32_t MemWrite(TokenFileHandle handle, const void* bytes, uint32_t length) {
    // Append returns an index, which is 0 for the first write, so only a negative result means
    // failure.
    return TokenArrayAppend(ArrayOf(handle), bytes, length) < 0 ? 0 : static_cast<int32_t>(length);
}

int32_t MemWriteAt(TokenFileHandle handle, uint32_t position, const void* bytes, uint32_t length) {
    TokenArraySeek(ArrayOf(handle), position);
    return MemWrite(handle, bytes, length);
}

int32_t MemRead(TokenFileHandle handle, void* buffer, uint32_t length) {
    return static_cast<int32_t>(TokenArrayRead(ArrayOf(handle), buffer, length));
}

int32_t MemReadAt(TokenFileHandle handle, uint32_t position, void* buffer, uint32_t length) {
    TokenArraySeek(ArrayOf(handle), position);
    // The seek comes before the length test, so a read of no bytes still positions the cursor.
    return length == 0 ? 0 : MemRead(handle, buffer, length);
}

}  // namespace

const TokenFileOps kTokenMemFileOps = {MemOpen, MemClose, MemRead, MemReadAt, MemWrite, MemWriteAt};

TokenStream* TokenMemStreamCreate(TokenCtx* ctx) {
    TokenStream* stream = TokenStreamAlloc(ctx);
    if (stream == nullptr) return nullptr;
    TokenStreamSetOps(stream, kTokenMemFileOps, 0, ctx);
    // Any result but 1 is a failure, and the stream is then freed here because the caller gets
    // only null.
    if (TokenStreamOpen(stream, true) != 1) {
        TokenStreamFree(stream);
        return nullptr;
    }
    return stream;
}
