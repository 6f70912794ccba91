// Icon options: the typed items of a file's options fork. Each item is
// {u16 type, u16 length of the whole item, data}, little-endian, back to
// back; a length below the 4-byte head (or one that runs past the options)
// ends the list, so a damaged fork can never make a scan loop or overrun.
#include <cstring>
#include <vector>

#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/vove/vove.h"

namespace {

constexpr uint32_t kItemHeadBytes = 4;

// The item at `at` of `bytes` of options: its length, or 0 when the list ends.
uint32_t ItemLength(const uint8_t* block, uint32_t bytes, uint32_t at) {
    if (bytes - at < kItemHeadBytes) return 0;
    uint32_t len = GetLe16(block, at + 2);
    if (len < kItemHeadBytes || len > bytes - at) return 0;
    return len;
}

// The bytes of the options of `file` (its status gives their size).
int32_t ReadAllOptions(const uint32_t* user, FileId file, std::vector<uint8_t>* out) {
    FileStatus st;
    if (int32_t rc = VdGetFileStatus(file, &st); rc < 0) return rc;
    out->assign(st.optionsSize, 0);
    if (st.optionsSize == 0) return 0;
    int32_t got = VdMUGetOptions(user, file, out->data(), st.optionsSize);
    if (got < 0) return got;
    out->resize(static_cast<size_t>(got));
    return got;
}

}  // namespace

int32_t IconOptsUGet(const uint32_t* user, FileId file, uint8_t** block) {
    if (block == nullptr) return kFsBadArgument;
    *block = nullptr;
    std::vector<uint8_t> options;
    int32_t got = ReadAllOptions(user, file, &options);
    if (got <= 0) return got;
    auto* copy = static_cast<uint8_t*>(Alloc(options.size()));
    if (copy == nullptr) return kKernNoMemory;
    std::memcpy(copy, options.data(), options.size());
    *block = copy;
    return got;
}

const uint8_t* IconOptsGetType(const uint8_t* block, int32_t bytes, uint16_t type) {
    if (block == nullptr || bytes <= 0) return nullptr;
    const uint32_t size = static_cast<uint32_t>(bytes);
    for (uint32_t at = 0, len; (len = ItemLength(block, size, at)) != 0; at += len) {
        if (GetLe16(block, at) == type) return block + at;
    }
    return nullptr;
}

int32_t IconOptionsSetType(FileId file, const uint8_t* item) {
    if (item == nullptr) return kFsBadArgument;
    const uint16_t type = GetLe16(item, 0);
    const uint32_t itemLen = GetLe16(item, 2);
    if (itemLen < kItemHeadBytes) return kFsBadArgument;

    std::vector<uint8_t> options;
    if (int32_t rc = ReadAllOptions(nullptr, file, &options); rc < 0) return rc;
    // Keep every well-formed item but the old one of this type; what follows
    // the end of the list is dropped with it.
    std::vector<uint8_t> result;
    const uint32_t size = static_cast<uint32_t>(options.size());
    for (uint32_t at = 0, len; (len = ItemLength(options.data(), size, at)) != 0; at += len) {
        if (GetLe16(options.data(), at) == type) continue;
        result.insert(result.end(), options.begin() + at, options.begin() + at + len);
    }
    result.insert(result.end(), item, item + itemLen);
    return VdMSetOptions(file, result.data(), static_cast<uint32_t>(result.size()));
}

int32_t QuotaGetOptions(FileId file, uint8_t* block) {
    if (block == nullptr) return kFsBadArgument;
    std::vector<uint8_t> options;
    if (int32_t rc = ReadAllOptions(nullptr, file, &options); rc < 0) return rc;
    std::memset(block, 0, kQuotaItemBytes);
    const uint8_t* item =
        IconOptsGetType(options.data(), static_cast<int32_t>(options.size()), kQuotaItemType);
    if (item != nullptr && GetLe16(item, 2) >= kQuotaItemBytes)
        std::memcpy(block, item, kQuotaItemBytes);
    PutLe16(block, 0, kQuotaItemType);
    PutLe16(block, 2, kQuotaItemBytes);
    return 0;
}

uint16_t QuotaSetStatus(uint8_t* block) {
    if (block == nullptr) return 0;
    auto over = [&](uint32_t totalAt, uint32_t limitAt) {
        const uint32_t limit = GetLe32(block, limitAt);
        return limit != 0 && GetLe32(block, totalAt) > limit;
    };
    uint16_t status = 0;
    if (over(kQuotaFilesAt, kQuotaFilesLimitAt)) status |= kQuotaFilesOver;
    if (over(kQuotaBlocksAt, kQuotaBlocksLimitAt)) status |= kQuotaBlocksOver;
    PutLe16(block, kQuotaStatusAt, status);
    return status;
}
