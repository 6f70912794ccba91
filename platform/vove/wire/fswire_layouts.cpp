// The body layout of every request and reply: one row per type, each a list
// of fields with their offsets, sizes and codecs. The rows are the whole
// description of the protocol's bodies; the drivers in fswire.cpp only walk
// them.
#include <algorithm>
#include <cstring>

#include "platform/kernel/byteorder.h"
#include "platform/vove/wire/fswire_layout.h"

namespace {

// Where a field lives in FsMessage. Each lens names one member, for both the
// decoding (mutable) and the encoding (const) side.
#define FS_LENS(Name, member)                         \
    struct Name {                                     \
        static auto& Of(auto& m) { return m.member; } \
    }
FS_LENS(LTarget, target);
FS_LENS(LCount, count);
FS_LENS(LOffset, offset);
FS_LENS(LWord20, word20);
FS_LENS(LForks, forks);
FS_LENS(LFiles, files);
FS_LENS(LBlocks, blocks);
FS_LENS(LAccessWord, accessWord);
FS_LENS(LSize, size);
FS_LENS(LKind, kind);
FS_LENS(LDate, date);
FS_LENS(LUserId, user.userId);
FS_LENS(LGroup0, user.groups[0]);
FS_LENS(LGroup1, user.groups[1]);
#undef FS_LENS

// --- field codecs

template <class L>
int32_t DecBe32(const uint8_t* p, size_t, FsMessage& m) {
    L::Of(m) = GetBe32(p, 0);
    return 0;
}
template <class L>
int32_t EncBe32(const FsMessage& m, uint8_t* p, size_t) {
    PutBe32(p, 0, L::Of(m));
    return 4;
}
template <class L>
int32_t DecBe16(const uint8_t* p, size_t, FsMessage& m) {
    L::Of(m) = GetBe16(p, 0);
    return 0;
}
template <class L>
int32_t EncBe16(const FsMessage& m, uint8_t* p, size_t) {
    PutBe16(p, 0, L::Of(m));
    return 2;
}
// Words that travel as the sender holds them in memory.
template <class L>
int32_t DecLe32(const uint8_t* p, size_t, FsMessage& m) {
    L::Of(m) = GetLe32(p, 0);
    return 0;
}
template <class L>
int32_t EncLe32(const FsMessage& m, uint8_t* p, size_t) {
    PutLe32(p, 0, L::Of(m));
    return 4;
}

template <class L>
constexpr FsField Be32(uint16_t off) {
    return {off, 4, DecBe32<L>, EncBe32<L>};
}
template <class L>
constexpr FsField Be16(uint16_t off) {
    return {off, 2, DecBe16<L>, EncBe16<L>};
}
template <class L>
constexpr FsField Le32(uint16_t off) {
    return {off, 4, DecLe32<L>, EncLe32<L>};
}

// A word the receiver does not read; sent as 0.
template <uint16_t Bytes>
int32_t DecNothing(const uint8_t*, size_t, FsMessage&) {
    return 0;
}
template <uint16_t Bytes>
int32_t EncZeros(const FsMessage&, uint8_t* p, size_t) {
    std::memset(p, 0, Bytes);
    return Bytes;
}
constexpr FsField Unused(uint16_t off) {
    return {off, 4, DecNothing<4>, EncZeros<4>};
}

int32_t DecUser(const uint8_t* p, size_t, FsMessage& m) {
    m.user = UserAccessWireDecode(p);
    return 0;
}
int32_t EncUser(const FsMessage& m, uint8_t* p, size_t) {
    UserAccessWireEncode(m.user, p);
    return kUserAccessWireBytes;
}
constexpr FsField User(uint16_t off) {
    return {off, kUserAccessWireBytes, DecUser, EncUser};
}

int32_t DecStatus(const uint8_t* p, size_t, FsMessage& m) {
    m.fileStatus = FileStatusWireDecode(p);
    return 0;
}
int32_t EncStatus(const FsMessage& m, uint8_t* p, size_t) {
    FileStatusWireEncode(m.fileStatus, p);
    return kFileStatusWireBytes;
}
constexpr FsField Status(uint16_t off) {
    return {off, kFileStatusWireBytes, DecStatus, EncStatus};
}

int32_t DecIcon(const uint8_t* p, size_t, FsMessage& m) {
    m.icon = IconInfoWireDecode(p);
    return 0;
}
int32_t EncIcon(const FsMessage& m, uint8_t* p, size_t) {
    IconInfoWireEncode(m.icon, p);
    return kIconInfoWireBytes;
}
constexpr FsField Icon(uint16_t off) {
    return {off, kIconInfoWireBytes, DecIcon, EncIcon};
}

int32_t DecAddr(const uint8_t* p, size_t, FsMessage& m) {
    return TvNetAddrWireDecode(p, &m.addr);
}
int32_t EncAddr(const FsMessage& m, uint8_t* p, size_t) {
    TvNetAddrWireEncode(m.addr, p);
    return kTvNetAddrWireBytes;
}
constexpr FsField Addr(uint16_t off) {
    return {off, kTvNetAddrWireBytes, DecAddr, EncAddr};
}

int32_t DecRawAddr(const uint8_t* p, size_t, FsMessage& m) {
    std::memcpy(m.rawAddr, p, kFsRawAddrBytes);
    return 0;
}
int32_t EncRawAddr(const FsMessage& m, uint8_t* p, size_t) {
    std::memcpy(p, m.rawAddr, kFsRawAddrBytes);
    return kFsRawAddrBytes;
}
constexpr FsField RawAddr(uint16_t off) {
    return {off, kFsRawAddrBytes, DecRawAddr, EncRawAddr};
}

// Index of the terminator among the first `limit` units of `s`, or -1.
int32_t FindTerminator(const MChar* s, size_t limit) {
    for (size_t i = 0; i < limit; ++i)
        if (s[i] == 0) return static_cast<int32_t>(i);
    return -1;
}

// A fixed field of `Units` big-endian units holding a name: it ends at its
// first 0 unit, or fills the whole field (the receiver cuts it to what it
// keeps, as a copy of the field's units would). The units after a
// terminator are sent as 0 and not kept.
template <size_t Units>
int32_t DecName(const uint8_t* p, size_t, FsMessage& m) {
    std::fill(std::begin(m.name), std::end(m.name), MChar{0});
    for (size_t i = 0; i < Units; ++i) {
        MChar c = static_cast<MChar>(GetBe16(p, 2 * i));
        if (c == 0) return 0;
        m.name[i] = c;
    }
    return 0;  // m.name has a unit past every field for the terminator
}
template <size_t Units>
int32_t EncName(const FsMessage& m, uint8_t* p, size_t) {
    int32_t len = FindTerminator(m.name, Units + 1);
    if (len < 0) return kFsBadArgument;
    for (size_t i = 0; i < Units; ++i)
        PutBe16(p, 2 * i, i < static_cast<size_t>(len) ? m.name[i] : 0);
    return static_cast<int32_t>(2 * Units);
}
template <size_t Units>
constexpr FsField Name(uint16_t off) {
    static_assert(Units < std::size(FsMessage{}.name));
    return {off, static_cast<uint16_t>(2 * Units), DecName<Units>, EncName<Units>};
}

// A name that ends the packet, carried as the sender holds it: 16-bit
// little-endian units, terminator included, as many as it needs and at most
// kFsPeerNameUnits.
int32_t DecPeerName(const uint8_t* p, size_t room, FsMessage& m) {
    std::fill(std::begin(m.name), std::end(m.name), MChar{0});
    size_t limit = std::min(room / 2, kFsPeerNameUnits);
    for (size_t i = 0; i < limit; ++i) {
        MChar c = static_cast<MChar>(GetLe16(p, 2 * i));
        if (c == 0) return 0;
        m.name[i] = c;
    }
    return kFsBadArgument;
}
int32_t EncPeerName(const FsMessage& m, uint8_t* p, size_t room) {
    int32_t len = FindTerminator(m.name, kFsPeerNameUnits);
    if (len < 0) return kFsBadArgument;
    size_t bytes = 2 * (static_cast<size_t>(len) + 1);
    if (bytes > room) return kFsBadLength;
    for (int32_t i = 0; i <= len; ++i)
        PutLe16(p, 2 * static_cast<size_t>(i), m.name[i]);
    return static_cast<int32_t>(bytes);
}
constexpr FsField PeerName(uint16_t off) {
    return {off, 2, DecPeerName, EncPeerName};
}

// The same with 8-bit characters.
int32_t DecPeerName8(const uint8_t* p, size_t room, FsMessage& m) {
    std::memset(m.name8, 0, sizeof m.name8);
    size_t limit = std::min(room, kFsPeerName8Bytes);
    const void* end = std::memchr(p, 0, limit);
    if (end == nullptr) return kFsBadArgument;
    std::memcpy(m.name8, p, static_cast<const uint8_t*>(end) - p);
    return 0;
}
int32_t EncPeerName8(const FsMessage& m, uint8_t* p, size_t room) {
    const void* end = std::memchr(m.name8, 0, kFsPeerName8Bytes);
    if (end == nullptr) return kFsBadArgument;
    size_t bytes = static_cast<size_t>(static_cast<const char*>(end) - m.name8) + 1;
    if (bytes > room) return kFsBadLength;
    std::memcpy(p, m.name8, bytes);
    return static_cast<int32_t>(bytes);
}
constexpr FsField PeerName8(uint16_t off) {
    return {off, 1, DecPeerName8, EncPeerName8};
}

// The data of a read, write, options or 911 packet: `count` bytes (decoded
// before this field), bounded by one packet's data and by the packet.
int32_t DecData(const uint8_t* p, size_t room, FsMessage& m) {
    if (m.count > kFsMaxPacketData || m.count > room) return kFsBadLength;
    m.data = p;
    return 0;
}
int32_t EncData(const FsMessage& m, uint8_t* p, size_t room) {
    if (m.count > kFsMaxPacketData || m.count > room) return kFsBadLength;
    if (m.count == 0) return 0;
    if (m.data == nullptr) return kFsBadArgument;
    if (m.data != p) std::memmove(p, m.data, m.count);
    return static_cast<int32_t>(m.count);
}
constexpr FsField Data(uint16_t off) {
    return {off, 0, DecData, EncData};
}

// --- the rows

constexpr FsField kDataPacket[] = {Be32<LCount>(12), Be32<LOffset>(16), Unused(20), Data(24)};
constexpr FsField kRead[] = {Be32<LCount>(12), Be32<LOffset>(16), Unused(20)};
constexpr FsField kFileStatus[] = {Status(12), Be32<LUserId>(72)};
constexpr FsField kIconInfo[] = {Be32<LTarget>(12), Icon(16), Unused(52)};
constexpr FsField kCreate[] = {Be16<LKind>(12), Icon(14), Be32<LDate>(50), User(54),
                               Name<kFsNameUnits>(66)};
constexpr FsField kUserAt12[] = {User(12)};
constexpr FsField kMapName[] = {User(12), Name<kFsPathUnits>(24)};
constexpr FsField kMoveCopy[] = {Be32<LTarget>(12), User(16), Addr(28)};
constexpr FsField kRename[] = {User(12), Name<kFsNameUnits>(24)};
constexpr FsField kOpenValidate[] = {Unused(12), User(16)};
constexpr FsField kOpenValidateReply[] = {Be32<LAccessWord>(12), User(16), Be32<LSize>(28),
                                          Status(32)};
// The group masks of the options requests sit past a full packet of data,
// in the sender's own byte order.
constexpr uint16_t kOptionsGroups = 1048;
constexpr FsField kGetOptions[] = {Be32<LCount>(12), Be32<LOffset>(16), Be32<LUserId>(20),
                                   Le32<LGroup0>(kOptionsGroups),
                                   Le32<LGroup1>(kOptionsGroups + 4)};
constexpr FsField kSetOptionsFirst[] = {Be32<LCount>(12),
                                        Be32<LOffset>(16),
                                        Be32<LUserId>(20),
                                        Data(24),
                                        Le32<LGroup0>(kOptionsGroups),
                                        Le32<LGroup1>(kOptionsGroups + 4)};
constexpr FsField kSetOptionsLater[] = {Be32<LCount>(12), Be32<LOffset>(16), Be32<LUserId>(20),
                                        Data(24)};
constexpr FsField kReplace[] = {Be32<LTarget>(12), Unused(16), User(20)};
constexpr FsField kReplaceReply[] = {Be32<LTarget>(12), Be32<LAccessWord>(16), User(20)};
constexpr FsField kRemoteCopy[] = {Be32<LTarget>(12), Addr(16), PeerName(46)};
constexpr FsField kRemoteCopyCompat[] = {Be32<LTarget>(12), RawAddr(16), PeerName8(28)};
constexpr FsField kTreeSizeReply[] = {Be32<LFiles>(12), Be32<LBlocks>(16)};
constexpr FsField kTruncate[] = {Be32<LForks>(12), User(16)};
constexpr FsField k911Report[] = {Be32<LCount>(12), Be32<LOffset>(16), Be32<LWord20>(20), Data(24)};

constexpr FsLayout kSetOptionsLaterLayout{kSetOptionsLater};

// Request type n and its reply n + 1, indexed by n / 2. An empty layout is
// the status alone.
struct TypeLayouts {
    FsLayout request;
    FsLayout reply;
};
constexpr TypeLayouts kLayouts[kVdRequestTypeCount / 2] = {
    {{kRead}, {kDataPacket}},                 // 0 read
    {{kDataPacket}, {}},                      // 2 write
    {{kFileStatus}, {kFileStatus}},           // 4 get file status
    {{kFileStatus}, {}},                      // 6 set file status
    {{kIconInfo}, {kIconInfo}},               // 8 get icon info
    {{kIconInfo}, {}},                        // 10 set icon info
    {{kCreate}, {}},                          // 12 create
    {{kUserAt12}, {}},                        // 14 delete
    {{kMapName}, {}},                         // 16 map name
    {{kMoveCopy}, {}},                        // 18 move
    {{kMoveCopy}, {}},                        // 20 copy
    {{kRename}, {}},                          // 22 rename
    {{kOpenValidate}, {kOpenValidateReply}},  // 24 open validate
    {{}, {}},                                 // 26 deref file
    {{kGetOptions}, {kDataPacket}},           // 28 get options
    {{kSetOptionsFirst}, {}},                 // 30 set options (first packet)
    {{kReplace}, {kReplaceReply}},            // 32 replace
    {{kRemoteCopy}, {}},                      // 34 remote copy
    {{kRemoteCopyCompat}, {}},                // 36 remote copy, compatible
    {{kRemoteCopyCompat}, {}},                // 38 reverse copy, compatible
    {{kRemoteCopy}, {}},                      // 40 reverse copy
    {{kUserAt12}, {kTreeSizeReply}},          // 42 tree size
    {{kTruncate}, {}},                        // 44 truncate
    {{kCreate}, {}},                          // 46 create with date
    {{k911Report}, {}},                       // 48 911 report
};

}  // namespace

const FsLayout* FsFindLayout(int32_t type, uint16_t sequenceNumber) {
    if (type < 0 || type >= kVdRequestTypeCount) return nullptr;
    if (type == VD_SETOPTIONS_REQUEST && sequenceNumber != 1) return &kSetOptionsLaterLayout;
    const TypeLayouts& pair = kLayouts[type / 2];
    return type % 2 == 0 ? &pair.request : &pair.reply;
}

size_t FsLayoutMinBytes(const FsLayout& layout) {
    size_t end = kLevelTwoHeaderBytes;
    for (const FsField& f : layout.fields)
        end = std::max<size_t>(end, f.offset + f.minBytes);
    return end;
}
