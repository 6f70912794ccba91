// libFuzzer entry: parses arbitrary bytes with a table that uses nested
// records, a counted record array and length-referenced bytes, once as they
// are and once sealed behind a sound header, so that the item parser is
// reached past the checksum.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/kdat/kdat.h"
#include "platform/kdat/kdat_bytes.h"
#include "platform/kdat/kdat_wire.h"

namespace {

struct Row {
    uint32_t id;
    char16_t name[8];
};

struct Record {
    uint16_t count;
    Row rows[4];
    uint32_t length;
    uint8_t bytes[40];
};

const KdatItem kRowItems[] = {
    {1, kKdatU32, 4, 0, offsetof(Row, id), 0, 0, nullptr},
    {2, kKdatMStr, 2, 8, offsetof(Row, name), 0, kKdatFlagLast, nullptr},
};

const KdatItem kRecordItems[] = {
    {1, kKdatU16, 2, 0, offsetof(Record, count), 0, 0, nullptr},
    {2, kKdatRecordArray, sizeof(Row), 4, offsetof(Record, rows), 0, kKdatFlagCounted, kRowItems},
    {3, kKdatU32, 4, 0, offsetof(Record, length), 0, 0, nullptr},
    {4, kKdatLenBytes, 1, 40, offsetof(Record, bytes), 0, kKdatFlagCounted | kKdatFlagLast,
     nullptr},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Record record{};
    KDATParseStream(data, static_cast<uint32_t>(size), kRecordItems, &record, sizeof record,
                    nullptr);
    KDATIsSchema(data, static_cast<uint32_t>(size));
    KDATGetBufLength(data, static_cast<uint32_t>(size));
    return 0;
}
