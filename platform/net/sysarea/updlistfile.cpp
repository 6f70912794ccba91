#include "platform/net/sysarea/updlistfile.h"

#include <cstring>

#include "platform/kernel/byteorder.h"

namespace {

constexpr size_t kSrcDirAt = 0;
constexpr size_t kSrcNameAt = 260;
constexpr size_t kDstDirAt = 516;
constexpr size_t kDstNameAt = 776;

void PutText(uint8_t* out, size_t at, size_t field, const std::string& text) {
    const size_t n = text.size() < field ? text.size() : field - 1;
    std::memset(out + at, 0, field);
    std::memcpy(out + at, text.data(), n);
}

std::string GetText(const uint8_t* in, size_t at, size_t field) {
    const auto* p = reinterpret_cast<const char*>(in + at);
    return std::string(p, strnlen(p, field));
}

}  // namespace

void UpdListEncodeHeader(const UpdListHeader& h, uint8_t out[kUpdListHeaderBytes]) {
    std::memset(out, 0, kUpdListHeaderBytes);
    PutLe32(out, 0, h.magic);
    PutLe32(out, 4, static_cast<uint32_t>(h.version));
    PutLe32(out, 8, static_cast<uint32_t>(h.count));
    PutLe32(out, 12, h.flags);
}

UpdListHeader UpdListDecodeHead(const uint8_t in[kUpdListHeadBytes]) {
    UpdListHeader h;
    h.magic = GetLe32(in, 0);
    h.version = static_cast<int32_t>(GetLe32(in, 4));
    h.count = static_cast<int32_t>(GetLe32(in, 8));
    h.flags = 0;
    return h;
}

bool UpdListHasBlock(int32_t version) {
    return version > 1;
}

uint32_t UpdListDecodeBlockFlags(const uint8_t block[kUpdListBlockBytes]) {
    return GetLe32(block, 0);
}

bool UpdListEntryFits(const UpdListEntry& e) {
    return e.srcDir.size() < kUpdListDirBytes && e.dstDir.size() < kUpdListDirBytes &&
           e.srcName.size() < kUpdListNameBytes && e.dstName.size() < kUpdListNameBytes;
}

void UpdListEncodeEntry(const UpdListEntry& e, uint8_t out[kUpdListEntryBytes]) {
    PutText(out, kSrcDirAt, kUpdListDirBytes, e.srcDir);
    PutText(out, kSrcNameAt, kUpdListNameBytes, e.srcName);
    PutText(out, kDstDirAt, kUpdListDirBytes, e.dstDir);
    PutText(out, kDstNameAt, kUpdListNameBytes, e.dstName);
}

UpdListEntry UpdListDecodeEntry(const uint8_t in[kUpdListEntryBytes]) {
    UpdListEntry e;
    e.srcDir = GetText(in, kSrcDirAt, kUpdListDirBytes);
    e.srcName = GetText(in, kSrcNameAt, kUpdListNameBytes);
    e.dstDir = GetText(in, kDstDirAt, kUpdListDirBytes);
    e.dstName = GetText(in, kDstNameAt, kUpdListNameBytes);
    return e;
}
