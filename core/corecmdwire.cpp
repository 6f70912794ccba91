// Item tables and images of Core's command and reply records.
#include "core/corecmdwire.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/kdat/kdat_bytes.h"
#include "platform/net/s411/s411.h"

namespace {

// The images hold addresses in their stored form (little-endian), which KDAT
// reads in host order: both agree on little-endian hosts only.
static_assert(std::endian::native == std::endian::little);

// Ends an item table. The tables are handed to KDAT as bare pointers with no length, so the last
// row of each one has to carry this flag; a row added at the end must take it over from the row
// before.
constexpr uint16_t kLast = kKdatFlagLast;
// For tables that end in a row array. In each such table a U16 count at offset 0 comes directly
// before the array row, so keep the two together.
constexpr uint16_t kCountedLast = kKdatFlagLast | kKdatFlagCounted;

// Bit 1 of a time record's flags.
constexpr uint32_t kTimeFlag = 0x2;

// Builds one table row. The offset counts from the start of the record the table describes, not of
// the whole image, so a sub-table can be used at several places.
constexpr KdatItem Row(uint16_t id, uint16_t type, uint32_t size, uint32_t count, uint32_t offset,
                       uint16_t flags = 0, const KdatItem* sub = nullptr) {
    return KdatItem{id, type, size, count, offset, 0, flags, sub};
}

// Rows for the two words at 0 and 4. The flags word at 8 has no row here; it is covered by
// kCoreTimeBytes in the outer table, where the times lie 12 bytes apart.
const KdatItem kTime[] = {
    Row(61447, kKdatU32, 4, 0, 0),
    Row(61448, kKdatU32, 4, 0, 4, kLast),
};
// Its sub-table is the network library's table of a TvNetAddr.
const KdatItem kNetAddr[] = {Row(1, kKdatRecord, 30, 0, 0, kLast, GetPtrSDTvNetAddrTbl())};
// The id takes 4 bytes and the name 64 units of 2 bytes, which gives the 132 bytes after which the
// outer records continue.
const KdatItem kSvcId[] = {
    Row(5, kKdatI32, 4, 0, 0),
    Row(6, kKdatMStr, 2, kCoreCmdNameUnits, 4, kLast),
};
const KdatItem kError[] = {
    Row(10, kKdatU32, 4, 0, 0),
    Row(11, kKdatI32, 4, 0, 4, kLast),
};
const KdatItem kSvcError[] = {
    Row(20, kKdatRecord, kCoreSvcIdBytes, 0, 0, 0, kSvcId),
    Row(21, kKdatRecord, kCoreErrorBytes, 0, 132, kLast, kError),
};
// The image is packed: the 2-byte version is followed at once by three times of 12 bytes at 2, 14
// and 26, so these fields are not aligned.
const KdatItem kStatus[] = {
    Row(40, kKdatU16, 2, 0, 0),
    Row(41, kKdatTime, kCoreTimeBytes, 0, 2, 0, kTime),
    Row(42, kKdatTime, kCoreTimeBytes, 0, 14, 0, kTime),
    Row(43, kKdatTime, kCoreTimeBytes, 0, 26, kLast, kTime),
};
// Row i starts at 2 + i * 132, so row 1 is at 134. The same layout is written out by hand in
// EncodeCoreSvcList and DecodeCoreSvcList; change them together.
const KdatItem kSvcList[] = {
    Row(30, kKdatU16, 2, 0, 0),
    Row(31, kKdatRecordArray, kCoreSvcIdBytes, kCoreCmdMaxRows, 2, kCountedLast, kSvcId),
};
// Offsets are relative to the row. The three numbers follow the 132-byte service id, and the
// single byte at 144 ends the row without padding.
const KdatItem kDetailsRow[] = {
    Row(20, kKdatRecord, kCoreSvcIdBytes, 0, 0, 0, kSvcId),
    Row(50, kKdatI32, 4, 0, 132),
    Row(51, kKdatI32, 4, 0, 136),
    Row(52, kKdatI32, 4, 0, 140),
    Row(53, kKdatU8, 1, 0, 144, kLast),
};
const KdatItem kDetails[] = {
    Row(60, kKdatU16, 2, 0, 0),
    Row(61, kKdatRecordArray, kCoreDetailsRowBytes, kCoreCmdMaxRows, 2, kCountedLast, kDetailsRow),
};
const KdatItem kCounts[] = {
    Row(100, kKdatI32, 4, 0, 0),
    Row(101, kKdatI32, 4, 0, 4, kLast),
};
const KdatItem kStatsRow[] = {
    Row(20, kKdatRecord, kCoreSvcIdBytes, 0, 0, 0, kSvcId),
    Row(102, kKdatRecord, 8, 0, 132, kLast, kCounts),
};
// The array row carries the size word 4; its rows are the row table's 140
// bytes long (KDAT takes the larger of the two as the stride).
const KdatItem kStats[] = {
    Row(103, kKdatU16, 2, 0, 0),
    Row(104, kKdatRecordArray, 4, kCoreCmdMaxRows, 2, kCountedLast, kStatsRow),
};
// Bytes 2 and 3 belong to no row: the address starts at 4, and its 30 bytes end where the U32 at
// 34 begins.
const KdatItem kHost[] = {
    Row(70, kKdatU16, 2, 0, 0),
    Row(71, kKdatRecord, kTvNetAddrBytes, 0, 4, 0, kNetAddr),
    Row(72, kKdatU32, 4, 0, 34, kLast),
};
// An address of 30 bytes and a 2-byte number make 32 bytes, which is why the name in kRealm starts
// at 32.
const KdatItem kRealmId[] = {
    Row(61457, kKdatRecord, kTvNetAddrBytes, 0, 0, 0, kNetAddr),
    Row(61440, kKdatI16, 2, 0, 30, kLast),
};
// The name takes 128 bytes from 32 to 160, and the version ends the record at 162, where the root
// addresses of kRealmDisplay begin.
const KdatItem kRealm[] = {
    Row(81, kKdatRecord, kRealmIdBytes, 0, 0, 0, kRealmId),
    Row(82, kKdatMStr, 2, kCoreCmdNameUnits, 32),
    Row(83, kKdatU16, 2, 0, 160, kLast),
};
// Five addresses, one row each instead of an array row, 30 bytes apart. The encoder treats them as
// an array, so the count here must agree with kCoreRootAddrs.
const KdatItem kRootAddrs[] = {
    Row(61458, kKdatRecord, kTvNetAddrBytes, 0, 0, 0, kNetAddr),
    Row(61459, kKdatRecord, kTvNetAddrBytes, 0, 30, 0, kNetAddr),
    Row(61460, kKdatRecord, kTvNetAddrBytes, 0, 60, 0, kNetAddr),
    Row(61461, kKdatRecord, kTvNetAddrBytes, 0, 90, 0, kNetAddr),
    Row(61462, kKdatRecord, kTvNetAddrBytes, 0, 120, kLast, kNetAddr),
};
// The parts adjoin: 162 bytes of realm, 5 * 30 = 150 bytes of root addresses up to 312, then two
// addresses at 312 and 342, ending at 372.
const KdatItem kRealmDisplay[] = {
    Row(90, kKdatRecord, kCoreRealmBytes, 0, 0, 0, kRealm),
    Row(91, kKdatRecord, kCoreRootAddrs* kTvNetAddrBytes, 0, 162, 0, kRootAddrs),
    Row(92, kKdatRecord, kTvNetAddrBytes, 0, 312, 0, kNetAddr),
    Row(93, kKdatRecord, kTvNetAddrBytes, 0, 342, kLast, kNetAddr),
};

// Field access in an image.
class Image {
  public:
    // Keeps the caller's pointer and checks no bounds; the fixed span sizes of the public
    // functions are what set the room, so offsets must stay within them.
    explicit Image(uint8_t* p) : p_(p) {}
    void U8(size_t at, uint8_t v) { p_[at] = v; }
    // Goes through StoreHost with a byte count because offsets such as 2 or 14 are not aligned for
    // a direct store of the wider types.
    void U16(size_t at, uint16_t v) { kdat::StoreHost(p_ + at, 2, v); }
    void U32(size_t at, uint32_t v) { kdat::StoreHost(p_ + at, 4, v); }
    void I32(size_t at, int32_t v) { U32(at, static_cast<uint32_t>(v)); }
    // Copies the full field of 64 units without looking for a terminator, so units behind one are
    // written to the image too.
    void Name(size_t at, const char16_t* name) {
        for (size_t i = 0; i < kCoreCmdNameUnits; ++i)
            U16(at + 2 * i, name[i]);
    }
    // The network library writes the address in its own 30-byte stored form; the layout of
    // TvNetAddr in memory does not matter here.
    void Addr(size_t at, const TvNetAddr& a) {
        EncodeTvNetAddr(a, std::span<uint8_t, kTvNetAddrBytes>(p_ + at, kTvNetAddrBytes));
    }

  private:
    uint8_t* p_;
};

// Reading counterpart of Image, with the same offsets and widths. It too borrows the pointer, so
// the image must outlive it.
class ConstImage {
  public:
    explicit ConstImage(const uint8_t* p) : p_(p) {}
    uint8_t U8(size_t at) const { return p_[at]; }
    uint16_t U16(size_t at) const { return static_cast<uint16_t>(kdat::LoadHost(p_ + at, 2)); }
    uint32_t U32(size_t at) const { return kdat::LoadHost(p_ + at, 4); }
    int32_t I32(size_t at) const { return static_cast<int32_t>(U32(at)); }
    // Fills all 64 units of `name` exactly as stored and adds no terminator of its own.
    void Name(size_t at, char16_t* name) const {
        for (size_t i = 0; i < kCoreCmdNameUnits; ++i)
            name[i] = static_cast<char16_t>(U16(at + 2 * i));
    }
    TvNetAddr Addr(size_t at) const {
        return DecodeTvNetAddr(std::span<const uint8_t, kTvNetAddrBytes>(p_ + at, kTvNetAddrBytes));
    }

  private:
    const uint8_t* p_;
};

void PutTime(Image& im, size_t at, const CoreTimeRecord& t) {
    im.I32(at, t.days);
    im.I32(at + 4, t.hundredths);
    im.U32(at + 8, t.flags);
}
// The values are assigned by position, so the order of the members in CoreTimeRecord must stay
// days, hundredths, flags; swapping the first two would still compile.
CoreTimeRecord GetTime(const ConstImage& im, size_t at) {
    return {im.I32(at), im.I32(at + 4), im.U32(at + 8)};
}
void PutSvcId(Image& im, size_t at, const CoreSvcIdRecord& s) {
    im.I32(at, s.id);
    im.Name(at + 4, s.name);
}
CoreSvcIdRecord GetSvcId(const ConstImage& im, size_t at) {
    CoreSvcIdRecord s;
    s.id = im.I32(at);
    im.Name(at + 4, s.name);
    return s;
}
void PutError(Image& im, size_t at, const CoreErrorRecord& e) {
    im.U32(at, e.detail);
    im.I32(at + 4, e.command);
}
CoreErrorRecord GetError(const ConstImage& im, size_t at) {
    return {im.U32(at), im.I32(at + 4)};
}
// Writes the 162 bytes of a realm from `at`. Both the plain realm record and the display record
// use it, so a changed offset affects both, as well as GetRealm and kRealm.
void PutRealm(Image& im, size_t at, const CoreRealmRecord& r) {
    im.Addr(at, r.realm.addr);
    im.U16(at + 30, r.realm.number);
    im.Name(at + 32, r.name);
    im.U16(at + 160, r.version);
}
CoreRealmRecord GetRealm(const ConstImage& im, size_t at) {
    CoreRealmRecord r;
    r.realm.addr = im.Addr(at);
    r.realm.number = im.U16(at + 30);
    im.Name(at + 32, r.name);
    r.version = im.U16(at + 160);
    return r;
}

// Limits a count read from an image to the rows a record can hold. The decoders use the result as
// loop bound, so a larger count from the stream cannot index past `rows`.
uint16_t Rows(uint16_t count) {
    return static_cast<uint16_t>(std::min<size_t>(count, kCoreCmdMaxRows));
}

}  // namespace

// Splits seconds into whole days and hundredths of a second within the day. For example, 90061
// seconds give 1 day and 3661 * 100 = 366100 hundredths. The remainder is at most 86399, so the
// product of 8639900 fits an int32_t. No epoch is added.
CoreTimeRecord CoreSecsToTime(uint32_t seconds) {
    constexpr uint32_t kDay = 86400;
    return {static_cast<int32_t>(seconds / kDay), static_cast<int32_t>((seconds % kDay) * 100),
            kTimeFlag};
}

// This and the getters below return static tables that live as long as the program; callers
// neither free nor change them. A table must be paired with the image of the same record when it
// goes to CoreCmdBuild or CoreCmdParse.
const KdatItem* CoreTimeItems() {
    return kTime;
}
const KdatItem* CoreNetAddrItems() {
    return kNetAddr;
}
const KdatItem* CoreSvcIdItems() {
    return kSvcId;
}
const KdatItem* CoreErrorItems() {
    return kError;
}
const KdatItem* CoreSvcErrorItems() {
    return kSvcError;
}
const KdatItem* CoreStatusItems() {
    return kStatus;
}
const KdatItem* CoreSvcListItems() {
    return kSvcList;
}
const KdatItem* CoreDetailsItems() {
    return kDetails;
}
const KdatItem* CoreStatsItems() {
    return kStats;
}
const KdatItem* CoreHostItems() {
    return kHost;
}
const KdatItem* CoreRealmItems() {
    return kRealm;
}
const KdatItem* CoreRealmDisplayItems() {
    return kRealmDisplay;
}

void EncodeCoreError(const CoreErrorRecord& r, std::span<uint8_t, kCoreErrorBytes> out) {
    Image im(out.data());
    PutError(im, 0, r);
}
CoreErrorRecord DecodeCoreError(std::span<const uint8_t, kCoreErrorBytes> in) {
    return GetError(ConstImage(in.data()), 0);
}

void EncodeCoreSvcError(const CoreSvcErrorRecord& r, std::span<uint8_t, kCoreSvcErrorBytes> out) {
    Image im(out.data());
    PutSvcId(im, 0, r.svc);
    PutError(im, 132, r.error);
}
// The error follows the 132-byte service id, as in kSvcError. The result is filled by position and
// so depends on the member order of CoreSvcErrorRecord.
CoreSvcErrorRecord DecodeCoreSvcError(std::span<const uint8_t, kCoreSvcErrorBytes> in) {
    const ConstImage im(in.data());
    return {GetSvcId(im, 0), GetError(im, 132)};
}

void EncodeCoreStatus(const CoreStatusRecord& r, std::span<uint8_t, kCoreStatusBytes> out) {
    Image im(out.data());
    im.U16(0, r.version);
    PutTime(im, 2, r.reference);
    PutTime(im, 14, r.now);
    PutTime(im, 26, r.start);
}
CoreStatusRecord DecodeCoreStatus(std::span<const uint8_t, kCoreStatusBytes> in) {
    const ConstImage im(in.data());
    return {im.U16(0), GetTime(im, 2), GetTime(im, 14), GetTime(im, 26)};
}

// Stores the count as given and writes every row of the record, whatever the count says, so the
// spare part of the image holds the record's own rows and not leftovers of the buffer.
void EncodeCoreSvcList(const CoreSvcListRecord& r, std::span<uint8_t, kCoreSvcListBytes> out) {
    Image im(out.data());
    im.U16(0, r.count);
    for (size_t i = 0; i < kCoreCmdMaxRows; ++i)
        PutSvcId(im, 2 + i * kCoreSvcIdBytes, r.rows[i]);
}
// Takes over the limited count and reads that many rows; image rows beyond it are ignored.
CoreSvcListRecord DecodeCoreSvcList(std::span<const uint8_t, kCoreSvcListBytes> in) {
    const ConstImage im(in.data());
    CoreSvcListRecord r;
    r.count = Rows(im.U16(0));
    for (size_t i = 0; i < r.count; ++i)
        r.rows[i] = GetSvcId(im, 2 + i * kCoreSvcIdBytes);
    return r;
}

// The offsets added to `at` repeat those of kDetailsRow. As in the service list, all rows are
// written and not just the counted ones.
void EncodeCoreDetails(const CoreDetailsRecord& r, std::span<uint8_t, kCoreDetailsBytes> out) {
    Image im(out.data());
    im.U16(0, r.count);
    for (size_t i = 0; i < kCoreCmdMaxRows; ++i) {
        const size_t at = 2 + i * kCoreDetailsRowBytes;
        const CoreDetailsRow& row = r.rows[i];
        PutSvcId(im, at, row.svc);
        im.I32(at + 132, row.pid);
        im.I32(at + 136, row.type);
        im.I32(at + 140, row.state);
        im.U8(at + 144, row.autoStart);
    }
}
CoreDetailsRecord DecodeCoreDetails(std::span<const uint8_t, kCoreDetailsBytes> in) {
    const ConstImage im(in.data());
    CoreDetailsRecord r;
    r.count = Rows(im.U16(0));
    for (size_t i = 0; i < r.count; ++i) {
        const size_t at = 2 + i * kCoreDetailsRowBytes;
        CoreDetailsRow& row = r.rows[i];
        row.svc = GetSvcId(im, at);
        row.pid = im.I32(at + 132);
        row.type = im.I32(at + 136);
        row.state = im.I32(at + 140);
        row.autoStart = im.U8(at + 144);
    }
    return r;
}

// With rows of 140 bytes, row 1 starts at 142 and its two counters lie at 274 and 278.
void EncodeCoreStats(const CoreStatsRecord& r, std::span<uint8_t, kCoreStatsBytes> out) {
    Image im(out.data());
    im.U16(0, r.count);
    for (size_t i = 0; i < kCoreCmdMaxRows; ++i) {
        const size_t at = 2 + i * kCoreStatsRowBytes;
        PutSvcId(im, at, r.rows[i].svc);
        im.I32(at + 132, r.rows[i].starts);
        im.I32(at + 136, r.rows[i].abnormalEnds);
    }
}
CoreStatsRecord DecodeCoreStats(std::span<const uint8_t, kCoreStatsBytes> in) {
    const ConstImage im(in.data());
    CoreStatsRecord r;
    r.count = Rows(im.U16(0));
    for (size_t i = 0; i < r.count; ++i) {
        const size_t at = 2 + i * kCoreStatsRowBytes;
        r.rows[i].svc = GetSvcId(im, at);
        r.rows[i].starts = im.I32(at + 132);
        r.rows[i].abnormalEnds = im.I32(at + 136);
    }
    return r;
}

void EncodeCoreHost(const CoreHostRecord& r, std::span<uint8_t, kCoreHostBytes> out) {
    Image im(out.data());
    im.U16(0, r.hostId);
    // Clears the two bytes that no item describes, so the image does not depend on what the buffer
    // held before.
    im.U16(2, 0);
    im.Addr(4, r.addr);
    im.U32(34, r.machineType);
}
CoreHostRecord DecodeCoreHost(std::span<const uint8_t, kCoreHostBytes> in) {
    const ConstImage im(in.data());
    CoreHostRecord r;
    r.hostId = im.U16(0);
    r.addr = im.Addr(4);
    r.machineType = im.U32(34);
    return r;
}

void EncodeCoreRealm(const CoreRealmRecord& r, std::span<uint8_t, kCoreRealmBytes> out) {
    Image im(out.data());
    PutRealm(im, 0, r);
}
CoreRealmRecord DecodeCoreRealm(std::span<const uint8_t, kCoreRealmBytes> in) {
    return GetRealm(ConstImage(in.data()), 0);
}

// The five root addresses start right behind the realm, at 162, 192, 222, 252 and 282, matching
// the rows of kRootAddrs.
void EncodeCoreRealmDisplay(const CoreRealmDisplayRecord& r,
                            std::span<uint8_t, kCoreRealmDisplayBytes> out) {
    Image im(out.data());
    PutRealm(im, 0, r.realm);
    for (size_t i = 0; i < kCoreRootAddrs; ++i)
        im.Addr(162 + i * kTvNetAddrBytes, r.root[i]);
    im.Addr(312, r.dirSvc);
    im.Addr(342, r.am);
}
CoreRealmDisplayRecord DecodeCoreRealmDisplay(std::span<const uint8_t, kCoreRealmDisplayBytes> in) {
    const ConstImage im(in.data());
    CoreRealmDisplayRecord r;
    r.realm = GetRealm(im, 0);
    for (size_t i = 0; i < kCoreRootAddrs; ++i)
        r.root[i] = im.Addr(162 + i * kTvNetAddrBytes);
    r.dirSvc = im.Addr(312);
    r.am = im.Addr(342);
    return r;
}

// Size of the buffer for one stream: schema, KDAT's overhead and the record's data. A negative
// result is a KDAT code and not a size, so test the sign before use.
int32_t CoreCmdStreamBytes(const KdatItem* table, uint32_t dataBytes) {
    const int32_t schema = KDATSchBufSizeFromItemTable(table);
    if (schema < 0) return schema;
    const int32_t overhead = KDATOverheadSize(table);
    if (overhead < 0) return overhead;
    return schema + overhead + static_cast<int32_t>(dataBytes);
}

// Builds the stream in the caller's buffer, which should have the size CoreCmdStreamBytes gives
// for the same table. The three KDAT steps share the builder and must run in this order; the first
// failure skips the rest, and `length` is then not set by the last step.
int32_t CoreCmdBuild(void* buffer, uint32_t bufferBytes, const KdatItem* table, const void* image,
                     uint32_t dataBytes, uint32_t* length) {
    KdatBuilder builder;
    int32_t rc = KDATConstruct(&builder, buffer, bufferBytes, table, 0);
    if (rc == kKdatOk) rc = KDATConstructData(&builder, image, dataBytes);
    if (rc == kKdatOk) rc = KDATConstructDone(&builder, length);
    return rc;
}

// Sizes the vector itself and then uses the overload above. If the size cannot be found, `stream`
// is left as it was; if the build fails, it is emptied.
int32_t CoreCmdBuild(const KdatItem* table, const void* image, uint32_t dataBytes,
                     std::vector<uint8_t>* stream) {
    const int32_t bytes = CoreCmdStreamBytes(table, dataBytes);
    if (bytes < 0) return bytes;
    stream->assign(static_cast<size_t>(bytes), 0);
    uint32_t length = 0;
    const int32_t rc = CoreCmdBuild(stream->data(), static_cast<uint32_t>(bytes), table, image,
                                    dataBytes, &length);
    // Cuts the vector to the length KDAT reports, so that its size can be used as the length to
    // send.
    stream->resize(rc == kKdatOk ? length : 0);
    return rc;
}

// Turns a received stream into an image for the matching decoder. Decode the image only after
// kKdatOk: when the schema check fails, the function returns before touching it.
int32_t CoreCmdParse(const void* stream, uint32_t length, const KdatItem* table, void* image,
                     uint32_t imageBytes) {
    const int32_t schema = KDATIsSchema(stream, length);
    if (schema < 0) return schema;
    // Zero is no KDAT error but means that the stream does not start with a schema, so it gets a
    // code of its own.
    if (schema == 0) return kCoreCmdNoSchema;
    // Whatever the parser does not fill then reads as zero; a list count left at 0, for instance,
    // decodes to a list without rows.
    std::memset(image, 0, imageBytes);
    const int32_t rc = KDATParseStream(stream, length, table, image, imageBytes, nullptr);
    // Positive results of the parser are folded into kKdatOk, so callers can compare with that one
    // value.
    return rc < 0 ? rc : kKdatOk;
}
