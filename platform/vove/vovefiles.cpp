// Open files of the disk-service client library: the handle table and the
// data calls. A handle names one open file with its server, its rights and
// its current offset; reads and writes are split into transactions of the
// protocol's sizes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

#include "platform/kernel/kernel.h"
#include "platform/vove/voveengine.h"
#include "platform/vove/voveroute.h"

namespace {

constexpr uint32_t kWriteRight = 0x1;
constexpr uint32_t kReadRight = 0x2;
constexpr size_t kMaxOpenFiles = 1024;

struct OpenFile {
    bool open = false;
    FileId file = 0;
    uint32_t offset = 0;
    uint32_t accessWord = 0;
    VoveRoute route;
    int32_t localHandle = 0;  // the server's own handle for an in-process file
};

std::mutex g_lock;  // guards the table; no call runs a transaction while holding it
std::array<OpenFile, kMaxOpenFiles> g_files;

// A copy of an open handle's entry: 0, or kFsBadHandle.
int32_t Lookup(int32_t handle, OpenFile* out) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (handle < 1 || static_cast<size_t>(handle) > kMaxOpenFiles) return kFsBadHandle;
    const OpenFile& f = g_files[static_cast<size_t>(handle - 1)];
    if (!f.open) return kFsBadHandle;
    *out = f;
    return 0;
}

void SetOffset(int32_t handle, uint32_t offset) {
    std::lock_guard<std::mutex> hold(g_lock);
    OpenFile& f = g_files[static_cast<size_t>(handle - 1)];
    if (f.open) f.offset = offset;
}

// Enters an open file: its handle (> 0), or kKernNoMemory when the table is full.
int32_t Enter(const OpenFile& file) {
    std::lock_guard<std::mutex> hold(g_lock);
    for (size_t i = 0; i < kMaxOpenFiles; ++i) {
        if (g_files[i].open) continue;
        g_files[i] = file;
        g_files[i].open = true;
        return static_cast<int32_t>(i + 1);
    }
    return kKernNoMemory;
}

int32_t OpenFileOf(const uint32_t* user, FileId file, uint32_t* accessWord, uint32_t* size) {
    OpenFile f;
    if (int32_t rc = VoveRouteOf(file, &f.route); rc < 0) return rc;
    f.file = file;
    const UserAccess u = VoveUserOf(user);
    uint32_t fileSize = 0;
    if (f.route.local != nullptr) {
        if (f.route.local->open == nullptr) return kFsBadArgument;
        int32_t h = f.route.local->open(u, file, &f.accessWord, &fileSize);
        if (h < 0) return h;
        f.localHandle = h;
    } else {
        FsMessage m;
        m.hdr.transactionType = VD_OPENVALIDATE_REQUEST;
        m.hdr.status = static_cast<int32_t>(file);
        m.user = u;
        VoveReply reply;
        if (int32_t rc = VoveTransact(f.route.fileService, m, &reply); rc < 0) return rc;
        if (reply.msg.hdr.status < 0) return reply.msg.hdr.status;
        if (reply.bytes < kFsPacketHeaderBytes + 92) return kFsBadArgument;
        f.accessWord = reply.msg.accessWord;
        fileSize = reply.msg.size;
    }
    int32_t handle = Enter(f);
    if (handle < 0 && f.route.local != nullptr && f.route.local->close != nullptr)
        f.route.local->close(f.localHandle);
    if (handle < 0) return handle;
    if (accessWord != nullptr) *accessWord = f.accessWord;
    if (size != nullptr) *size = fileSize;
    return handle;
}

// Reads `length` bytes from `offset` over the network, in transactions of
// kVdReadChunk bytes (several in flight for a large read): the bytes read.
int32_t ReadRun(const OpenFile& f, uint32_t offset, uint8_t* buffer, uint32_t length) {
    FsMessage m;
    m.hdr.transactionType = VD_READ_REQUEST;
    m.hdr.status = static_cast<int32_t>(f.file);
    m.offset = offset;
    m.count = length;
    if (length > kVdReadChunk) return VoveReadMany(f.route.fileService, m, buffer);
    return VoveReadStream(f.route.fileService, m, buffer);
}

// Reads `length` bytes at `offset` of an open file: the bytes read. The file
// service reads from block boundaries only, so an offset inside a block is
// read from the block's start and the bytes before it are dropped.
int32_t ReadAt(const OpenFile& f, uint32_t offset, uint8_t* buffer, uint32_t length) {
    if (f.route.local != nullptr) {
        if (f.route.local->read == nullptr) return kFsBadArgument;
        return f.route.local->read(f.localHandle, offset, buffer, length);
    }
    const uint32_t lead = offset % kFsMaxPacketData;
    if (lead == 0) return ReadRun(f, offset, buffer, length);
    uint8_t block[kFsMaxPacketData];
    const int32_t got = ReadRun(f, offset - lead, block, kFsMaxPacketData);
    if (got <= static_cast<int32_t>(lead)) return got < 0 ? got : 0;
    const uint32_t first = std::min(static_cast<uint32_t>(got) - lead, length);
    std::copy_n(block + lead, first, buffer);
    if (first == length || static_cast<uint32_t>(got) < kFsMaxPacketData) {
        return static_cast<int32_t>(first);
    }
    const int32_t rest =
        ReadRun(f, offset - lead + kFsMaxPacketData, buffer + first, length - first);
    return static_cast<int32_t>(first) + (rest > 0 ? rest : 0);
}

// Writes `length` bytes at `offset`: `length`, or the first failure. The
// file service puts each packet into one block, so a write from an offset
// inside a block first fills that block alone; a reply that counts fewer
// bytes than were sent is a failure (kFsBadArgument).
int32_t WriteAt(const OpenFile& f, uint32_t offset, const uint8_t* data, uint32_t length) {
    if (f.route.local != nullptr) {
        if (f.route.local->write == nullptr) return kFsBadArgument;
        return f.route.local->write(f.localHandle, offset, data, length);
    }
    FsMessage m;
    m.hdr.transactionType = VD_WRITE_REQUEST;
    m.hdr.status = static_cast<int32_t>(f.file);
    m.offset = offset;
    uint32_t done = 0;
    // A write that starts inside a block goes to the block's end first: the
    // file service places each packet in a block of its own.
    if (const uint32_t lead = offset % kFsMaxPacketData; lead != 0) {
        done = std::min(length, static_cast<uint32_t>(kFsMaxPacketData) - lead);
        const int32_t rc = VoveSendPackets(f.route.fileService, m, data, done);
        if (rc < 0) return rc;
        if (static_cast<uint32_t>(rc) < done) return kFsBadArgument;
        if (done == length) return static_cast<int32_t>(length);
        m.offset = offset + done;
    }
    const uint32_t rest = length - done;
    const int32_t rc = rest > kVdWriteChunk
                           ? VoveWriteMany(f.route.fileService, m, data + done, rest)
                           : VoveSendPackets(f.route.fileService, m, data + done, rest);
    if (rc < 0) return rc;
    if (static_cast<uint32_t>(rc) < rest) return kFsBadArgument;
    return static_cast<int32_t>(length);
}

// The rights a data call needs, tested here so that a request the server
// would refuse never goes out.
int32_t CheckRight(const OpenFile& f, uint32_t right) {
    return (f.accessWord & right) != 0 ? 0 : kFsNoAccess;
}

}  // namespace

int32_t VdUOpen(const uint32_t* user, FileId file, uint32_t* accessWord) {
    return OpenFileOf(user, file, accessWord, nullptr);
}
int32_t VdOpen(FileId file, uint32_t* accessWord) {
    return OpenFileOf(nullptr, file, accessWord, nullptr);
}
int32_t VdOpenAndSize(FileId file, uint32_t* accessWord, uint32_t* size) {
    return OpenFileOf(nullptr, file, accessWord, size);
}

int32_t VdClose(int32_t handle) {
    OpenFile f;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (handle < 1 || static_cast<size_t>(handle) > kMaxOpenFiles) return kFsBadHandle;
        OpenFile& slot = g_files[static_cast<size_t>(handle - 1)];
        if (!slot.open) return kFsBadHandle;
        f = slot;
        slot.open = false;
    }
    if (f.route.local != nullptr && f.route.local->close != nullptr)
        return f.route.local->close(f.localHandle);
    return 0;
}

int32_t VdRRead(int32_t handle, uint32_t offset, void* buffer, uint32_t length) {
    OpenFile f;
    if (int32_t rc = Lookup(handle, &f); rc < 0) return rc;
    if (length == 0) {
        SetOffset(handle, offset);
        return 0;
    }
    if (buffer == nullptr || length > UINT32_MAX - offset) return kFsBadArgument;
    if (int32_t rc = CheckRight(f, kReadRight); rc < 0) return rc;
    int32_t got = ReadAt(f, offset, static_cast<uint8_t*>(buffer), length);
    if (got >= 0) SetOffset(handle, offset + static_cast<uint32_t>(got));
    return got;
}

int32_t VdRead(int32_t handle, void* buffer, uint32_t length) {
    OpenFile f;
    if (int32_t rc = Lookup(handle, &f); rc < 0) return rc;
    return VdRRead(handle, f.offset, buffer, length);
}

int32_t VdRWrite(int32_t handle, uint32_t offset, const void* data, uint32_t length) {
    OpenFile f;
    if (int32_t rc = Lookup(handle, &f); rc < 0) return rc;
    if (length == 0) {
        SetOffset(handle, offset);
        return 0;
    }
    if (data == nullptr || length > UINT32_MAX - offset) return kFsBadArgument;
    if (int32_t rc = CheckRight(f, kWriteRight); rc < 0) return rc;
    int32_t rc = WriteAt(f, offset, static_cast<const uint8_t*>(data), length);
    if (rc >= 0) SetOffset(handle, offset + length);
    return rc;
}

int32_t VdWrite(int32_t handle, const void* data, uint32_t length) {
    OpenFile f;
    if (int32_t rc = Lookup(handle, &f); rc < 0) return rc;
    return VdRWrite(handle, f.offset, data, length);
}
