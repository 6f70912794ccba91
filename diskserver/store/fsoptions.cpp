// FsGetOptions and FsSetOptions.
#include "diskserver/store/fsoptions.h"

#include <atomic>

#include "diskserver/store/cache.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/fswrite.h"
#include "diskserver/store/podtable.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"

namespace {

// Null until a source is installed. Just the pointer is kept, so the source must outlive its use
// here; each function loads it once and works with that one value.
std::atomic<const TopOptionsSource*> topSource{nullptr};

constexpr size_t kDesktopTextOffset = 4;
constexpr size_t kDesktopTextBytes = 16;  // record bytes 4-19
constexpr size_t kItemTextBytes = 36;     // item bytes 4-39
// The leading u16, the two items and the two-byte end item: 2 + 68 + 18 + 2 = 90.
constexpr size_t kBuiltBytes = 2 + kOptDesktopItemBytes + kOptPolicyItemBytes + 2;

// The rights of `user` on the file of `fid`, or a descriptor status; for a
// held descriptor the buffer is read in place.
int32_t RightsOf(FileId fid, const FsBuffer* heldFd, const UserAccess& user) {
    // The result carries either right bits or a negative status, so callers must test the sign
    // before the bits. A held descriptor belongs to the caller and is not given back here.
    if (heldFd != nullptr) return FsAccessRights(FileStatusDecode(FsBufData(heldFd)), user);
    FsBuffer* fdBuf = nullptr;
    int32_t rc = FsGetFdBuffer(fid, &fdBuf);
    if (rc < 0) return rc;
    rc = FsAccessRights(FileStatusDecode(FsBufData(fdBuf)), user);
    PutBuffer(fdBuf);
    return rc;
}

bool IsTop(FileId fid) {
    const FileId top = systemRootFid.load();
    // Zero means that no top container is known, so a file id of 0 does not match it.
    return top != 0 && fid == top;
}

// The built options of the top container, in `buf`.
void BuildTopOptions(FsBuffer* buf, FileId fid) {
    // Both records start as zeros and stay so when no source is installed.
    uint8_t record[kDesktopRecordBytes] = {};
    uint8_t values[kPolicyValuesBytes] = {};
    if (const TopOptionsSource* src = topSource.load()) {
        src->desktopRecord(record);
        src->getPolicyValues(values);
    }
    uint8_t* d = FsBufData(buf);
    // The buffer may hold bytes of an earlier use. The text below also relies on this clear for
    // its closing NUL.
    BlockClear(d, kBlockBytes);
    PutLe16(d, 0, 1);
    uint8_t* item = d + 2;
    PutLe16(item, 0, kOptDesktopKind);
    PutLe16(item, 2, kOptDesktopItemBytes);
    // At most 15 characters are copied, even when the record's text has no NUL in its 16 bytes.
    for (size_t i = 0; i < kDesktopTextBytes - 1 && i < kItemTextBytes - 1; ++i) {
        const uint8_t c = record[kDesktopTextOffset + i];
        if (c == 0) break;
        item[4 + i] = c;
    }
    // Offsets here count from the item, which starts at byte 2 of the block, so word 24 of the
    // record lands at block byte 42.
    PutLe32(item, 40, GetLe32(record, 24));
    PutLe32(item, 44, GetLe32(record, 28));
    PutLe32(item, 48, GetLe32(record, 0));
    PutLe32(item, 52, GetLe32(record, 20));
    item += kOptDesktopItemBytes;
    PutLe16(item, 0, kOptPolicyKind);
    PutLe16(item, 2, kOptPolicyItemBytes);
    // The item starts at block byte 70 and its values at 74; the end item follows at 88.
    BlockMove(values, item + 4, kPolicyValuesBytes);
    item += kOptPolicyItemBytes;
    item[0] = 0;
    item[1] = 2;
    buf->next = nullptr;
    // The whole buffer header is set, because a reused client request still carries its own offset
    // and count.
    FsBufSetFileId(buf, fid);
    FsBufSetOffset(buf, 0);
    FsBufSetSequence(buf, 1);
    FsBufSetCount(buf, static_cast<uint32_t>(kBuiltBytes));
}

// Takes the policy item out of the top container's option data.
int32_t ApplyTopOptions(const uint8_t* d, uint32_t count) {
    // Starts behind the leading u16. Kind and length are single bytes here, unlike the 16-bit
    // fields that BuildTopOptions writes.
    for (uint32_t pos = 2; pos < count;) {
        const uint8_t kind = d[pos];
        // Tested before the length, so a kind 0 as the very last byte still ends the scan
        // normally.
        if (kind == 0) return kFsNoPolicyItem;
        if (pos + 1 >= count) return kFsBadArgument;
        const uint8_t len = d[pos + 1];
        // A length of 0 would keep the loop in place for good, and the second test keeps the item
        // inside the data: at pos 2 with 6 bytes, a length of 40 is refused.
        if (len < 2 || pos + len > count) return kFsBadArgument;
        if (kind == kOptPolicyKind) {
            if (len < kOptPolicyItemBytes) return kFsBadArgument;
            const TopOptionsSource* src = topSource.load();
            if (src == nullptr) return kFsNoPolicyItem;
            // The pointer leads into the option buffer, which FsSetOptions releases after this
            // call returns.
            return src->setPolicyValues(d + pos + 4);
        }
        pos += len;
    }
    return kFsNoPolicyItem;
}

}  // namespace

void FsSetTopOptionsSource(const TopOptionsSource* source) {
    topSource.store(source);
}

int32_t FsGetOptions(const UserAccess& user, int32_t mode, const ReadTarget& target, int32_t offset,
                     int32_t length, FsBuffer** chain) {
    if (chain != nullptr) *chain = nullptr;
    FileId fid = 0;
    // The file id is needed for the rights test before FsRead runs, and each mode keeps it in a
    // different place. Other modes, and a missing held descriptor, go to FsRead, which refuses
    // them.
    if (mode == kReadToClient) {
        if (target.transaction == nullptr || target.transaction->request == nullptr)
            return kFsBadArgument;
        fid = FsBufFileId(target.transaction->request);
    } else if (mode == kReadToChain) {
        fid = target.fileId;
    } else if (mode == kReadHeldFd && target.fd != nullptr) {
        fid = FsBufFileId(target.fd);
    } else {
        return FsRead(mode, target, offset, length, kForkOptions, chain);
    }
    const int32_t rights = RightsOf(fid, mode == kReadHeldFd ? target.fd : nullptr, user);
    if (rights < 0 || !(rights & kRightRead)) {
        // FsRead consumes the client's request buffer, so a refusal has to consume it as well.
        if (mode == kReadToClient) {
            PutEmptyFsBuffer(target.transaction->request);
            target.transaction->request = nullptr;
        }
        return rights < 0 ? rights : kFsNoAccess;
    }
    if (!IsTop(fid)) return FsRead(mode, target, offset, length, kForkOptions, chain);

    if (mode == kReadToClient) {
        ReadCtx* tx = target.transaction;
        FsBuffer* buf = tx->request;
        // The request buffer becomes the reply, so the transaction must let go of it before the
        // delivery.
        tx->request = nullptr;
        if (tx->deliver == nullptr) {
            PutEmptyFsBuffer(buf);
            return kFsBadArgument;
        }
        BuildTopOptions(buf, fid);
        buf->result = 0;
        buf->owner = static_cast<SendRequest*>(tx);
        tx->deliver(buf);
        // The length comes from the constant, since the buffer belongs to the callback once it is
        // delivered.
        return static_cast<int32_t>(kBuiltBytes);
    }
    if (chain == nullptr) return kFsBadArgument;
    // A buffer of its own also in mode 3: the held one is the descriptor.
    FsBuffer* buf = GetEmptyFsBuffer();
    // Offset and length play no part here: the full 90 bytes are returned whatever was asked for.
    BuildTopOptions(buf, fid);
    buf->result = 0;
    *chain = buf;
    return static_cast<int32_t>(kBuiltBytes);
}

int32_t FsSetOptions(const UserAccess& user, int32_t mode, FsBuffer* buf, VolumeRecord* vol) {
    if (mode < kWriteFromClient || mode > kWriteHeldFd || buf == nullptr)
        return FsWrite(mode, buf, vol, kForkOptions);
    // In held mode the first buffer is the descriptor and the data starts behind it.
    FsBuffer* chain = mode == kWriteHeldFd ? buf->next : buf;
    if (chain == nullptr) return FsWrite(mode, buf, vol, kForkOptions);
    const FileId fid = FsBufFileId(chain);
    const int32_t rights = RightsOf(fid, mode == kWriteHeldFd ? buf : nullptr, user);
    // The scan sees the first buffer alone, so its count is capped at one block to keep it inside
    // the buffer.
    int32_t rc = 0;
    if (rights < 0 || !(rights & kRightWrite))
        rc = rights < 0 ? rights : kFsNoAccess;
    else if (!IsTop(fid))
        return FsWrite(mode, buf, vol, kForkOptions);
    else
        rc = ApplyTopOptions(FsBufData(chain), FsBufCount(chain) < kBlockBytes
                                                   ? FsBufCount(chain)
                                                   : static_cast<uint32_t>(kBlockBytes));
    // Unlinks the held descriptor before the data goes, so the caller keeps it without a pointer
    // to released buffers.
    if (mode == kWriteHeldFd) buf->next = nullptr;
    PutEmptyFsBufferChain(chain);
    return rc;
}
