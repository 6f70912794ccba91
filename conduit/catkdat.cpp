// The KDAT item tables of CAMsg and svcInfo and the four conversions.
#include "conduit/catkdat.h"

#include <bit>
#include <cstring>
#include <new>

#include "conduit/catlog.h"

// KDAT reads a record's words in host order, and the tables describe the
// little-endian stored images: the two agree on the hosts this is built for.
static_assert(std::endian::native == std::endian::little,
              "the item tables describe little-endian images");

namespace {

// The tables carry no row count, so their end is marked by this flag in the last row.
constexpr uint16_t kLast = kKdatFlagLast;
constexpr size_t kHeaderWordsBytes = 40;  // the header without its data word

// Ten 32-bit words at offsets 0 to 36 fill the first 40 bytes, and the variable data start right
// behind them at 40. The offsets must match what EncodeCAMsgHeader writes.
const KdatItem kCAMsgTable[] = {
    {4, kKdatU32, 4, 0, 0, 0, 0, nullptr},
    {5, kKdatU32, 4, 0, 4, 0, 0, nullptr},
    {6, kKdatU32, 4, 0, 8, 0, 0, nullptr},
    {7, kKdatU32, 4, 0, 12, 0, 0, nullptr},
    {8, kKdatU32, 4, 0, 16, 0, 0, nullptr},
    {9, kKdatU32, 4, 0, 20, 0, 0, nullptr},
    {10, kKdatU32, 4, 0, 24, 0, 0, nullptr},
    {11, kKdatU32, 4, 0, 28, 0, 0, nullptr},
    {12, kKdatU32, 4, 0, 32, 0, 0, nullptr},
    {13, kKdatU32, 4, 0, 36, 0, 0, nullptr},
    {14, kKdatRefBytes, 0, 0, 40, 36, 0x010B, nullptr},
};

// The net-address row's sub-table is the network library's, stored at start.
KdatItem gNetAddrTable[] = {
    {1, kKdatRecord, 30, 0, 0, 0, kLast, nullptr},
};
// The 30-byte address and the 16-bit value at offset 30 make the 32 bytes that the first row of
// kSvcInfoTable gives for this record.
const KdatItem kRealmTable[] = {
    {0xF011, kKdatRecord, 30, 0, 0, 0, 0, gNetAddrTable},
    {0xF000, kKdatI16, 2, 0, 30, 0, kLast, nullptr},
};
// The name starts at 32 and has 64 characters of 2 bytes, so it ends at 160, where the last word
// begins.
const KdatItem kSvcInfoTable[] = {
    {5, kKdatRecord, 32, 0, 0, 0, 0, kRealmTable},
    {3, kKdatChars16, 2, 64, 32, 0, 5, nullptr},
    {4, kKdatU32, 4, 0, 160, 0, kLast, nullptr},
};

// A stream buffer for `table` and `dataBytes` of record data.
bool SizeFor(const KdatItem* table, uint32_t dataBytes, uint32_t* size) {
    // Both sizes are signed and negative on error. They are tested before the casts, since -1
    // would turn into 4294967295.
    const int32_t schema = KDATSchBufSizeFromItemTable(table);
    const int32_t overhead = KDATOverheadSize(table);
    if (schema < 0 || overhead < 0) return false;
    *size = static_cast<uint32_t>(schema) + static_cast<uint32_t>(overhead) + dataBytes;
    return true;
}

// Builds the stream of a record; 0, kCaNoMemory or kCaFailed.
int32_t Build(const KdatItem* table, const uint8_t* record, uint32_t dataBytes,
              std::vector<uint8_t>* stream, const char* allocFailure, const char* buildFailure) {
    // Emptied first, so the caller finds no old bytes after a failure; the failing exits below
    // leave it empty too.
    stream->clear();
    uint32_t size = 0;
    if (!SizeFor(table, dataBytes, &size)) return kCaFailed;
    try {
        // The buffer gets the calculated size for the build and is cut to the length really
        // written at the end.
        stream->resize(size);
    } catch (const std::bad_alloc&) {
        CaDebug_(kCatLogError, kCatLogKdat, "%s", allocFailure);
        return kCaNoMemory;
    }
    uint32_t length = 0;
    const int32_t rc = KDATConstructStream(stream->data(), size, table, record, &length);
    if (rc != kKdatOk) {
        // A caller that passes no text gets the error code without a log line.
        if (buildFailure != nullptr) {
            CaDebug_(kCatLogError, kCatLogKdat, "%s, rc = %ld", buildFailure,
                     static_cast<long>(rc));
        }
        stream->clear();
        return kCaFailed;
    }
    stream->resize(length);
    return kCaOk;
}

}  // namespace

// kRealmTable already points at the row changed here, so the service table sees the new sub-table
// without being rebuilt. Nothing locks the row, so this has to happen before any conversion of a
// service runs.
void CatSetNetAddrTable(const KdatItem* table) {
    gNetAddrTable[0].subTable = table;
}

const KdatItem* CatCAMsgItems() {
    return kCAMsgTable;
}

const KdatItem* CatSvcInfoItems() {
    return kSvcInfoTable;
}

int32_t CatCAMsgToKdat(const CAMsg& msg, uint32_t totalLength, std::vector<uint8_t>* stream) {
    // The length limit is tested before dataLen enters the sum. A null data pointer is accepted
    // only with length 0.
    if (msg.dataLen > kCaMaxData || totalLength != kCaHeaderBytes + msg.dataLen ||
        (msg.dataLen != 0 && msg.data == nullptr)) {
        return kCaFailed;
    }
    // The record as the table reads it: the header words, then the data
    // inline at byte 40 where the data word stands.
    std::vector<uint8_t> record(kHeaderWordsBytes + msg.dataLen);
    uint8_t header[kCaHeaderBytes];
    CAMsg words = msg;
    words.dataSize = msg.dataLen;  // the stored size is the data's own
    EncodeCAMsgHeader(words, header);
    // Only the 40 bytes before the data word are copied. With 5 data bytes the record is 45 bytes
    // long and the data occupy bytes 40 to 44.
    std::memcpy(record.data(), header, kHeaderWordsBytes);
    if (msg.dataLen != 0) std::memcpy(record.data() + kHeaderWordsBytes, msg.data, msg.dataLen);
    return Build(kCAMsgTable, record.data(), totalLength, stream, "CatCAMsgToKdat: Alloc failed",
                 "CatCAMsgToKdat: KDATConstructStream failed");
}

// The buffer size for a message with the most data CatCAMsgToKdat accepts, so no stream built
// there is longer. It is worked out once, on the first call, and is 0 if the table sizes cannot be
// had.
uint32_t CatMaxPeerFrame() {
    static const uint32_t longest = [] {
        uint32_t size = 0;
        return SizeFor(kCAMsgTable, kCaHeaderBytes + kCaMaxData, &size) ? size : 0;
    }();
    return longest;
}

// Gives the parser the place for the data bytes, inside the CatPeerMsg passed as user. The length
// comes from the stream, so it is checked against the limit before memory is taken; null refuses
// the data.
void* CatKdatDataCallback(void* user, const KdatItem* /*row*/, uint32_t byteLength) {
    auto* out = static_cast<CatPeerMsg*>(user);
    if (byteLength == 0 || byteLength > kCaMaxData) return nullptr;
    try {
        out->data.resize(byteLength);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return out->data.data();
}

int32_t CatKdatToCAMsg(const void* stream, uint32_t streamLength, CatPeerMsg* out) {
    *out = CatPeerMsg{};
    uint8_t record[kCaHeaderBytes] = {};
    KdatParser parser;
    int32_t rc = KDATParse(&parser, stream, streamLength, kCaHeaderBytes, kCAMsgTable,
                           CatKdatDataCallback, out);
    if (rc == kKdatOk) rc = KDATParseData(&parser, record, nullptr);
    // Runs whether or not the two steps before it succeeded.
    KDATParseDone(&parser);
    if (rc != kKdatOk && rc != kKdatPartial) {
        CaDebug_(kCatLogError, kCatLogKdat, "CatKdatToCAMsg: KDATParse failed, rc = %ld",
                 static_cast<long>(rc));
        *out = CatPeerMsg{};
        return kCaFailed;
    }
    CAMsg msg = DecodeCAMsgHeader(record);
    // The header's length and the bytes that arrived come from different rows. A header that says
    // 12 with only 8 bytes delivered is refused.
    if (msg.dataLen != out->data.size()) {
        CaDebug_(kCatLogError, kCatLogKdat, "CatKdatToCAMsg: dataLen %lu, %lu data bytes",
                 static_cast<unsigned long>(msg.dataLen),
                 static_cast<unsigned long>(out->data.size()));
        *out = CatPeerMsg{};
        return kCaFailed;
    }
    // The pointer leads into out->data, so it holds only while that vector is neither resized nor
    // destroyed.
    msg.data = out->data.empty() ? nullptr : out->data.data();
    out->msg = msg;
    return kCaOk;
}

int32_t CatKdatToSvcInfo(const void* stream, uint32_t streamLength, SvcInfo* out) {
    uint8_t record[kSvcInfoBytes] = {};
    const int32_t rc =
        KDATParseStream(stream, streamLength, kSvcInfoTable, record, kSvcInfoBytes, nullptr);
    // Passes on the parser's own error code instead of kCaFailed, and leaves out untouched.
    if (rc < 0) return rc;
    *out = DecodeSvcInfo(record);
    return kCaOk;
}

// The record has a fixed size, so only the stream around it needs memory. A failed allocation is
// logged, while a failed build shows only in the result.
int32_t CatSvcInfoToKdat(const SvcInfo& svc, std::vector<uint8_t>* stream) {
    uint8_t record[kSvcInfoBytes];
    EncodeSvcInfo(svc, record);
    return Build(kSvcInfoTable, record, kSvcInfoBytes, stream, "CatSvcInfoToKdat: Allocate failed",
                 nullptr);
}
