// Transfer devices: the device table, record put and get, the abort flag.
#include "diskserver/service/xferdevice.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "diskserver/service/pipemsg.h"
#include "diskserver/service/xferfile.h"
#include "diskserver/service/xferrecord.h"
#include "diskserver/service/xferstatus.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/fsread.h"
#include "diskserver/store/podentry.h"
#include "diskserver/store/streamer.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/hostfs.h"
#include "platform/kernel/kernel.h"
#include "platform/vove/wire/fsstatus.h"

namespace {

std::atomic<uint8_t> abortFlag{0};

constexpr int32_t kAppIconTypes[] = {13, 37, -1};

constexpr uint32_t kHostRecordLength = kXferRecordBytes;  // the length word of every record
constexpr size_t kLengthWordBytes = 4;

// One row of the device table.
struct XferDeviceOps {
    bool networkOrder;       // headers and end records travel big-endian
    bool takesLastBuffer;    // the last buffer after the end record is handed on
    int32_t (*put)(TransferCtx& ctx, FsBuffer* buf);   // consumes the buffer
    int32_t (*get)(TransferCtx& ctx, FsBuffer** out);  // the next record as it came
    void (*end)(TransferCtx& ctx);
};

// Gives a record's buffer back: a cached block stays cached.
void Release(FsBuffer* buf) {
    buf->next = nullptr;
    FsFreeChain(buf);
}

// --- streamer (type 1): only a local slot whose module is a streamer.
PodEntry* StreamerSlot(const TransferCtx& ctx) {
    auto* slot = static_cast<PodEntry*>(ctx.device);
    if (slot == nullptr || slot < &podTable[0] || slot >= &podTable[kLocalSlots]) return nullptr;
    return slot->kind.load() == kSlotStreamer ? slot : nullptr;
}

int32_t StreamerPut(TransferCtx& ctx, FsBuffer* buf) {
    PodEntry* slot = StreamerSlot(ctx);
    const int32_t rc = slot == nullptr ? kStNotStreamer : StreamerWrite(slot, buf);
    Release(buf);
    return rc < 0 ? rc : 0;
}

int32_t StreamerGet(TransferCtx& ctx, FsBuffer** out) {
    PodEntry* slot = StreamerSlot(ctx);
    if (slot == nullptr) return kStNotStreamer;
    FsBuffer* record = nullptr;
    const int32_t rc = StreamerRead(slot, &record);
    if (rc < 0) {
        if (record != nullptr) Release(record);
        return rc;
    }
    if (record == nullptr) return kStNoTape;
    ctx.retries = 0;
    *out = record;
    return 0;
}

void StreamerEnd(TransferCtx& ctx) {
    if (PodEntry* slot = StreamerSlot(ctx)) StreamerSkipFile(slot);
}

// --- pipe connections (types 2, 3): each record is one data message. A
// status the peer pushed in ends the transfer: its own value when it is
// negative, else -1048574 (a status is never taken for a record).
int32_t PipeStatusResult(int32_t status) {
    return status < 0 ? status : kPipePeerStatus;
}

int32_t PipePut(TransferCtx& ctx, FsBuffer* buf) {
    uint32_t length = kXferRecordBytes;
    uint8_t flag = kPipeData;
    int32_t pushed = 0;
    const int32_t rc =
        PipeSnd(static_cast<XConn*>(ctx.device), FsBufData(buf), &length, &flag, &pushed);
    if (rc != 0 && rc != kPipePeerStatus) {
        zoprintf("StPutBuffer: could not send buffer%x\n",
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(buf)));
    }
    Release(buf);
    if (rc == kPipePeerStatus) return PipeStatusResult(pushed);
    return rc;
}

int32_t PipeGet(TransferCtx& ctx, FsBuffer** out) {
    FsBuffer* buf = nullptr;
    uint32_t length = kXferRecordBytes;
    uint8_t flag = kPipeData;
    if (int32_t rc = PipeRcvBuffer(static_cast<XConn*>(ctx.device), &buf, &length, &flag); rc != 0)
        return rc;
    int32_t rc = 0;
    if ((flag & kPipeAttention) == kPipeAttention) {
        rc = PipeStatusResult(length >= kPipeStatusBytes
                                  ? static_cast<int32_t>(GetBe32(FsBufData(buf), 0))
                                  : kPipePeerStatus);
    } else if (length < kXferRecordBytes) {
        rc = kXferDeviceFailed;
    }
    if (rc != 0) {
        PutEmptyFsBuffer(buf);
        return rc;
    }
    *out = buf;
    return 0;
}

// --- host file (type 4): each record behind its length as a little-endian
// u32; the last buffer is stored as a record of zeros.

// A test's hold on the records bound for host files, for tests of a running
// disk server that must act while a transfer is under way: while the file
// that ZORLO_TEST_HOST_WRITE_HOLD names exists, each record waits before it
// is written. Unset, nothing is looked at.
void WaitWhileHeld() {
    static const char* const hold = std::getenv("ZORLO_TEST_HOST_WRITE_HOLD");
    if (hold == nullptr || hold[0] == '\0') return;
    constexpr uint32_t kLookMs = 10;
    while (TvGetFileAttributes(hold) != kTvFileAttrInvalid)
        Dawdle(kLookMs);
}

int32_t HostFilePut(TransferCtx& ctx, FsBuffer* buf) {
    WaitWhileHeld();
    auto* file = static_cast<XferFile*>(ctx.device);
    uint8_t length[kLengthWordBytes];
    PutLe32(length, 0, kHostRecordLength);
    if ((buf->flags.load() & kXferLastBufferFlags) == kXferLastBufferFlags)
        std::memset(FsBufData(buf), 0, kXferRecordBytes);
    int32_t rc = file == nullptr ? kXferDeviceFailed : XferFileWrite(file, length, sizeof length);
    if (rc == 0) rc = XferFileWrite(file, FsBufData(buf), kXferRecordBytes);
    Release(buf);
    return rc;
}

int32_t HostFileGet(TransferCtx& ctx, FsBuffer** out) {
    auto* file = static_cast<XferFile*>(ctx.device);
    uint8_t length[kLengthWordBytes];
    if (file == nullptr || XferFileRead(file, length, sizeof length) != 0) return kXferDeviceFailed;
    // Nothing is read past a record whose length word is not a record's.
    if (GetLe32(length, 0) != kHostRecordLength) return kXferDeviceFailed;
    FsBuffer* buf = GetEmptyFsBuffer();
    if (XferFileRead(file, FsBufData(buf), kXferRecordBytes) != 0) {
        PutEmptyFsBuffer(buf);
        return kXferDeviceFailed;
    }
    *out = buf;
    return 0;
}

void NoEnd(TransferCtx&) {}

// Rows by device type; row 0 is no device.
constexpr XferDeviceOps kDevices[] = {
    {false, false, nullptr, nullptr, nullptr},
    {true, true, StreamerPut, StreamerGet, StreamerEnd},
    {true, false, PipePut, PipeGet, NoEnd},
    {true, false, PipePut, PipeGet, NoEnd},
    {false, true, HostFilePut, HostFileGet, NoEnd},
};

const XferDeviceOps* Device(uint16_t type) {
    if (type == 0 || type >= std::size(kDevices)) return nullptr;
    return &kDevices[type];
}

// The format of a header or end record of format 16 or 32 in host order,
// else 0.
int OutgoingHeaderFormat(const uint8_t* d) {
    const uint16_t type = GetLe16(d, kXferOffType);
    if (type != kXferEntryHeader && type != kXferEndRecord) return 0;
    const int format = XferSignatureFormat(d, false);
    return format == kXferFormat16 || format == kXferFormat32 ? format : 0;
}

}  // namespace

void StInitCtx(TransferCtx& ctx, uint16_t mode, uint16_t deviceType, void* device,
               uint32_t since) {
    ctx = TransferCtx{};
    ctx.mode = mode;
    ctx.deviceType = deviceType;
    ctx.device = device;
    ctx.since = since;
    ctx.savedSince = since;
}

int32_t StPutBuffer(TransferCtx& ctx, FsBuffer* buf) {
    const XferDeviceOps* dev = Device(ctx.deviceType);
    if (dev == nullptr) {
        Release(buf);
        return kFsBadArgument;
    }
    if ((buf->flags.load() & kXferLastBufferFlags) == kXferLastBufferFlags && !dev->takesLastBuffer) {
        Release(buf);
        return 0;
    }
    if (dev->networkOrder) {
        if (const int format = OutgoingHeaderFormat(FsBufData(buf)); format != 0) {
            // A cached block that looks like a header is sent swapped, but
            // the cache keeps its bytes: the swap is made in a copy.
            if (buf->volume >= 0) {
                FsBuffer* copy = GetEmptyFsBuffer();
                std::memcpy(FsBufData(copy), FsBufData(buf), kXferRecordBytes);
                Release(buf);
                buf = copy;
            }
            StSwapRecord(FsBufData(buf), true, format);
        }
    }
    return dev->put(ctx, buf);
}

int32_t StGetBuffer(TransferCtx& ctx, FsBuffer** out) {
    *out = nullptr;
    const XferDeviceOps* dev = Device(ctx.deviceType);
    if (dev == nullptr) return kFsBadArgument;
    FsBuffer* buf = nullptr;
    if (const int32_t rc = dev->get(ctx, &buf); rc < 0) return rc;
    if (const int format = XferSignatureFormat(FsBufData(buf), true); format != 0)
        StSwapRecord(FsBufData(buf), false, format);
    *out = buf;
    return 0;
}

void StEndDevice(TransferCtx& ctx) {
    if (const XferDeviceOps* dev = Device(ctx.deviceType)) dev->end(ctx);
}

int32_t StIsAppIconType(uint32_t iconType) {
    for (const int32_t* t = kAppIconTypes; *t != -1; ++t) {
        if (static_cast<uint32_t>(*t) == iconType) return 1;
    }
    return 0;
}

void StAbortSet() {
    abortFlag.store(1);
}
void StAbortClear() {
    abortFlag.store(0);
}
bool StAbortIsSet() {
    return abortFlag.load() != 0;
}
