// Buffered host files of the transfer engine.
#include "diskserver/service/xferfile.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "diskserver/service/xferstatus.h"
#include "platform/kernel/hostfile.h"
#include "platform/kernel/kernel.h"

namespace {

// 255 records of a host-file stream (each 4 + 1024 bytes) per host call.
constexpr size_t kBufferBytes = 255 * 1028;

}  // namespace

// A file is opened for one direction, so `used` can serve both writer and reader. The struct is
// built by placement new in memory from Alloc, so its destructor must be run by hand before
// TvFree.
struct XferFile {
    HostFile host;
    uint8_t* buffer = nullptr;
    size_t used = 0;  // writer: bytes waiting; reader: bytes in the buffer
    size_t next = 0;  // reader: the next byte to hand out
    bool failed = false;
    int32_t hostStatus = 0;  // of the failure (0: the file ended early)
};

namespace {

// Both blocks are asked for before either is tested, so one branch frees whichever was obtained.
// `*out` stays null unless the host file opened too, and a failed open leaves the caller nothing
// to close.
int32_t Make(const char* path, bool writing, XferFile** out, int32_t* hostStatus) {
    *out = nullptr;
    void* mem = Alloc(sizeof(XferFile));
    auto* buffer = static_cast<uint8_t*>(Alloc(kBufferBytes));
    if (mem == nullptr || buffer == nullptr) {
        TvFree(mem);
        TvFree(buffer);
        if (hostStatus != nullptr) *hostStatus = -ENOMEM;
        return kXferDeviceFailed;
    }
    auto* f = new (mem) XferFile;
    f->buffer = buffer;
    const int32_t rc = writing ? HostFileCreate(path, &f->host) : HostFileOpen(path, &f->host);
    if (hostStatus != nullptr) *hostStatus = rc;
    if (rc != 0) {
        TvFree(buffer);
        f->~XferFile();
        TvFree(mem);
        return kXferDeviceFailed;
    }
    *out = f;
    return 0;
}

int32_t Fail(XferFile* f, int32_t host) {
    // Only the first failure's host status is kept; a later one would hide the cause.
    if (!f->failed) f->hostStatus = host;
    f->failed = true;
    return kXferDeviceFailed;
}

int32_t Flush(XferFile* f) {
    if (f->failed) return kXferDeviceFailed;
    if (f->used == 0) return 0;
    const int32_t rc = HostFileWrite(&f->host, f->buffer, f->used);
    // The buffer counts as empty even after a failed write: its bytes are dropped, and the sticky
    // failure stops later writes from following the gap.
    f->used = 0;
    return rc == 0 ? 0 : Fail(f, rc);
}

}  // namespace

int32_t XferFileCreate(const char* path, XferFile** file, int32_t* hostStatus) {
    return Make(path, true, file, hostStatus);
}

int32_t XferFileOpen(const char* path, XferFile** file, int32_t* hostStatus) {
    return Make(path, false, file, hostStatus);
}

int32_t XferFileWrite(XferFile* f, const void* src, size_t bytes) {
    if (f->failed) return kXferDeviceFailed;
    const auto* in = static_cast<const uint8_t*>(src);
    while (bytes > 0) {
        // A full buffer is written out only when more bytes arrive. 255 records fill it exactly
        // (255 * 1028 = 262140), so the length word of the 256th triggers the flush.
        if (f->used == kBufferBytes && Flush(f) != 0) return kXferDeviceFailed;
        const size_t n = bytes < kBufferBytes - f->used ? bytes : kBufferBytes - f->used;
        std::memcpy(f->buffer + f->used, in, n);
        f->used += n;
        in += n;
        bytes -= n;
    }
    return 0;
}

int32_t XferFileRead(XferFile* f, void* dst, size_t bytes) {
    if (f->failed) return kXferDeviceFailed;
    auto* out = static_cast<uint8_t*>(dst);
    while (bytes > 0) {
        // A short host read is no error: the loop refills until the request is met. On failure
        // `dst` may already hold part of the bytes.
        if (f->next == f->used) {
            size_t got = 0;
            const int32_t rc = HostFileRead(&f->host, f->buffer, kBufferBytes, &got);
            if (rc != 0) return Fail(f, rc);
            if (got == 0) return Fail(f, 0);  // the file ends inside the record
            f->used = got;
            f->next = 0;
        }
        const size_t n = bytes < f->used - f->next ? bytes : f->used - f->next;
        std::memcpy(out, f->buffer + f->next, n);
        f->next += n;
        out += n;
        bytes -= n;
    }
    return 0;
}

int32_t XferFileFinish(XferFile* f) {
    if (Flush(f) != 0) return kXferDeviceFailed;
    const int32_t rc = HostFileSync(&f->host);
    return rc == 0 ? 0 : Fail(f, rc);
}

// Bytes still in the buffer are not flushed here, so a writer must call XferFileFinish first. A
// failed close shows only in the return value, since the record is freed.
int32_t XferFileClose(XferFile* f) {
    if (f == nullptr) return 0;
    const int32_t rc = HostFileClose(&f->host);
    TvFree(f->buffer);
    f->~XferFile();
    TvFree(f);
    return rc == 0 ? 0 : kXferDeviceFailed;
}

int32_t XferFileHostStatus(const XferFile* f) {
    return f->hostStatus;
}
