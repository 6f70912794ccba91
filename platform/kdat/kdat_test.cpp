/*
 * Builds streams from records, parses them back and compares, then gives the parser damaged, cut
 * and random input. Sample and its tables are the main fixture: MakeSample fills one, Build
 * encodes it into a buffer sized by the library's own size calls, and ExpectSameSample compares
 * the result. Item, Cat and Sealed assemble streams by hand, independently of the builder; Sealed
 * supplies a matching length and checksum so that the item parser is reached. Message and
 * GiveBuffer cover bytes that are delivered through a callback.
 */
#include "platform/kdat/kdat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/kdat/kdat_bytes.h"
#include "platform/kdat/kdat_wire.h"

namespace {

using Bytes = std::vector<uint8_t>;

// --- A record with every kind of item: a nested record, a counted record
// array, counted bytes whose length field is another item, fixed arrays.

struct Inner {
    uint32_t value;
    uint16_t code;
    // Eight units, so an item may carry up to 16 bytes; the overlong case below sends 18.
    char16_t label[8];
};

// 4 + 8 = 12 bytes without padding, so the rows' extent and sizeof(Entry) give the same stride.
struct Entry {
    int32_t id;
    char16_t name[4];
};

// Alignment leaves gaps between some fields, for instance one byte before inner, so the item table
// takes its offsets from offsetof.
struct Sample {
    uint32_t word;
    int16_t small;
    uint8_t byte;
    Inner inner;
    uint16_t entryCount;
    Entry entries[5];
    uint32_t textLength;
    uint8_t text[32];
    uint32_t masks[2];
    uint8_t blob[6];
    uint32_t when[3];
};

// The label ends at byte 22 but sizeof(Inner) is 24, because the struct is aligned to 4.
const KdatItem kInnerItems[] = {
    {1, kKdatU32, 4, 0, offsetof(Inner, value), 0, 0, nullptr},
    {2, kKdatU16, 2, 0, offsetof(Inner, code), 0, 0, nullptr},
    {3, kKdatMStr, 2, 8, offsetof(Inner, label), 0, kKdatFlagLast, nullptr},
};

// These ids repeat those of kInnerItems, which is allowed because ids need to be unique within one
// table only.
const KdatItem kEntryItems[] = {
    {1, kKdatI32, 4, 0, offsetof(Entry, id), 0, 0, nullptr},
    {2, kKdatChars16, 2, 4, offsetof(Entry, name), 0, kKdatFlagLast, nullptr},
};

// A counted row takes its count from the row directly before it, so 0x14 must stay ahead of 0x15
// and 0x16 ahead of 0x17. Row 0x17 also names its length field in lengthOffset, which is accepted
// because it is the field of row 0x16.
const KdatItem kSampleItems[] = {
    {0x10, kKdatU32, 4, 0, offsetof(Sample, word), 0, 0, nullptr},
    {0x11, kKdatI16, 2, 0, offsetof(Sample, small), 0, 0, nullptr},
    {0x12, kKdatU8, 1, 0, offsetof(Sample, byte), 0, 0, nullptr},
    {0x13, kKdatRecord, sizeof(Inner), 1, offsetof(Sample, inner), 0, 0, kInnerItems},
    {0x14, kKdatU16, 2, 0, offsetof(Sample, entryCount), 0, 0, nullptr},
    {0x15, kKdatRecordArray, sizeof(Entry), 5, offsetof(Sample, entries), 0, kKdatFlagCounted,
     kEntryItems},
    {0x16, kKdatU32, 4, 0, offsetof(Sample, textLength), 0, 0, nullptr},
    {0x17, kKdatLenBytes, 1, 32, offsetof(Sample, text), offsetof(Sample, textLength),
     kKdatFlagCounted | 0x03, nullptr},
    {0x18, kKdatU32Array, 4, 2, offsetof(Sample, masks), 0, 0, nullptr},
    {0x19, kKdatBytes, 1, 6, offsetof(Sample, blob), 0, 0, nullptr},
    {0x1A, kKdatTime, 12, 0, offsetof(Sample, when), 0, kKdatFlagLast, nullptr},
};

// `entries` may be at most 5, the size of the array. Words made of different bytes and negative
// numbers let a swapped byte order or a lost sign show up in the comparison.
Sample MakeSample(uint16_t entries) {
    // Zeroed first, so unused entries and the text behind its 11 bytes are 0; the round trip test
    // relies on that.
    Sample s{};
    s.word = 0xA1B2C3D4;
    s.small = -1234;
    s.byte = 0x7E;
    s.inner = {0x01020304, 0xBEEF, u"label"};
    s.entryCount = entries;
    for (uint16_t i = 0; i < entries; ++i)
        s.entries[i] = {-100 - i, {u'n', char16_t(u'0' + i)}};
    s.textLength = 11;
    std::memcpy(s.text, "hello world", 11);
    s.masks[0] = 0xFFFFFFFF;
    s.masks[1] = 0x80000001;
    std::memcpy(s.blob, "\x01\x02\x03\x04\x05\x06", 6);
    s.when[0] = 19000;
    s.when[1] = 360000;
    s.when[2] = 2;
    return s;
}

// A buffer as large as the size calls promise to be enough.
Bytes BufferFor(const KdatItem* table, size_t dataSize) {
    const int32_t schema = KDATSchBufSizeFromItemTable(table);
    const int32_t overhead = KDATOverheadSize(table);
    // EXPECT is used because gtest's ASSERT macros return without a value and cannot stand in a
    // function that returns one.
    EXPECT_GT(schema, 0);
    EXPECT_GT(overhead, 0);
    // The schema size, the framing at full capacity and the payload bytes add up to an upper
    // bound, so the stream is usually shorter than this buffer.
    return Bytes(static_cast<size_t>(schema + overhead) + dataSize);
}

Bytes Build(const Sample& s) {
    Bytes buffer = BufferFor(kSampleItems, sizeof(Sample));
    uint32_t length = 0;
    EXPECT_EQ(
        KDATConstructStream(buffer.data(), uint32_t(buffer.size()), kSampleItems, &s, &length),
        kKdatOk);
    // Cut to the reported length, so that size() is the stream's length for the callers.
    buffer.resize(length);
    return buffer;
}

// Compares field by field, since padding and unused array elements are not part of what a stream
// carries.
void ExpectSameSample(const Sample& a, const Sample& b) {
    EXPECT_EQ(a.word, b.word);
    EXPECT_EQ(a.small, b.small);
    EXPECT_EQ(a.byte, b.byte);
    EXPECT_EQ(a.inner.value, b.inner.value);
    EXPECT_EQ(a.inner.code, b.inner.code);
    // A string made from a pointer ends at the first zero unit, so units behind the terminator are
    // not compared.
    EXPECT_EQ(std::u16string(a.inner.label), std::u16string(b.inner.label));
    // Fatal on a difference, because the count bounds the loop over both arrays.
    ASSERT_EQ(a.entryCount, b.entryCount);
    for (int i = 0; i < a.entryCount; ++i) {
        EXPECT_EQ(a.entries[i].id, b.entries[i].id);
        EXPECT_EQ(0, std::memcmp(a.entries[i].name, b.entries[i].name, sizeof a.entries[i].name));
    }
    ASSERT_EQ(a.textLength, b.textLength);
    // Limited to textLength, as bytes behind the text do not travel.
    EXPECT_EQ(0, std::memcmp(a.text, b.text, a.textLength));
    EXPECT_EQ(0, std::memcmp(a.masks, b.masks, sizeof a.masks));
    EXPECT_EQ(0, std::memcmp(a.blob, b.blob, sizeof a.blob));
    EXPECT_EQ(0, std::memcmp(a.when, b.when, sizeof a.when));
}

// --- Crafting streams byte by byte.

Bytes Le16(uint16_t v) {
    // Shifts give the low byte first on any host, without the library's own byte order helpers:
    // 0x0117 becomes 17 01.
    return {uint8_t(v), uint8_t(v >> 8)};
}
Bytes Le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An 8-byte head of id, type and payload length, then the payload: an item with one 32-bit integer
// takes 12 bytes. The payload may itself consist of items, which makes a nested record.
Bytes Item(uint16_t id, uint16_t type, const Bytes& payload) {
    return Cat({Le16(id), Le16(type), Le32(uint32_t(payload.size())), payload});
}

Bytes Zeros(size_t n) {
    return Bytes(n, 0);
}

// A sealed stream (length and checksum right) holding `body` after the header.
Bytes Sealed(const Bytes& body, uint8_t options = 0) {
    Bytes stream(kKdatHeaderSize + body.size());
    std::copy(body.begin(), body.end(), stream.begin() + kKdatHeaderSize);
    // The length counts the header too, while the checksum covers just the bytes behind it. The
    // header is encoded last because it needs both.
    kdat::StreamHeader header{options, uint32_t(stream.size()), sizeof(Sample),
                              kdat::Crc32(body.data(), body.size())};
    kdat::EncodeHeader(header, stream.data());
    return stream;
}

// Makes a record array item with n elements. n is not limited to the capacity of 5, so that the
// over-capacity case can be made with it.
Bytes Entries(int n) {
    Bytes elements;
    for (int i = 0; i < n; ++i) {
        // The two items take 8 + 4 and 8 + 8 bytes, so the length word in front of an element is
        // 28.
        const Bytes element = Cat({Item(1, kKdatI32, Le32(i)), Item(2, kKdatChars16, Zeros(8))});
        elements = Cat({elements, Le32(uint32_t(element.size())), element});
    }
    return Item(0x15, kKdatRecordArray, elements);
}

// --- Round trips

TEST(KdatRoundTrip, NestedRecordCountedArrayAndLengthReferencedBytes) {
    // The empty, the single and the full array; 5 is the row's capacity.
    for (uint16_t entries : {0, 1, 5}) {
        SCOPED_TRACE(entries);
        const Sample in = MakeSample(entries);
        const Bytes stream = Build(in);
        // KDATConstructStream includes a schema, so the parse below also has to step over it.
        EXPECT_EQ(KDATIsSchema(stream.data(), uint32_t(stream.size())), 1);

        // Starts zeroed, so that a store beyond the sent rows or text becomes visible.
        Sample out{};
        uint32_t items = 0;
        ASSERT_EQ(KDATParseStream(stream.data(), uint32_t(stream.size()), kSampleItems, &out,
                                  sizeof out, &items),
                  kKdatOk);
        // One item for each of the eleven rows of kSampleItems. Inner items are not counted, and
        // an empty record array is still sent as an item.
        EXPECT_EQ(items, 11u);
        ExpectSameSample(in, out);
        // Rows from the sent count up to the capacity must still be zero.
        for (int i = entries; i < 5; ++i)
            EXPECT_EQ(out.entries[i].id, 0) << "unsent row written";
        EXPECT_EQ(out.text[in.textLength], 0) << "bytes beyond the length written";
    }
}

TEST(KdatRoundTrip, CountedItemsTravelByTheirCount) {
    // An Entry element is its length word plus two items: 4 + (8 + 4) + (8 + 8).
    const Bytes one = Build(MakeSample(1));
    const Bytes three = Build(MakeSample(3));
    EXPECT_EQ(three.size() - one.size(), 2u * 32u);
    // Shortening the text from 11 bytes to 1 must shorten the stream by exactly 10, which shows
    // that bytes travel without padding and not at full capacity.
    Sample shortText = MakeSample(1);
    shortText.textLength = 1;
    EXPECT_EQ(one.size() - Build(shortText).size(), 10u);
}

TEST(KdatRoundTrip, RecordArrayStrideFollowsItsRowsWhenTheSizeWordIsSmaller) {
    // A statistics list whose array row carries the size word 4 for 140-byte rows.
    struct Identity {
        // 4 + 64 * 2 = 132 bytes, which is also the offset of the second record in a row.
        int32_t id;
        char16_t name[64];
    };
    struct Counts {
        uint32_t starts;
        uint32_t abnormal;
    };
    static const KdatItem kIdentity[] = {
        {5, kKdatI32, 4, 0, 0, 0, 0, nullptr},
        {6, kKdatMStr, 2, 64, 4, 0, kKdatFlagLast, nullptr},
    };
    static const KdatItem kCounts[] = {
        {100, kKdatI32, 4, 0, 0, 0, 0, nullptr},
        {101, kKdatI32, 4, 0, 4, 0, kKdatFlagLast, nullptr},
    };
    // The last field ends at 132 + 8 = 140, the extent that RecordStride prefers over the size
    // word 4.
    static const KdatItem kStatRow[] = {
        {20, kKdatRecord, 132, 0, 0, 0, 0, kIdentity},
        {102, kKdatRecord, 8, 0, 132, 0, kKdatFlagLast, kCounts},
    };
    static const KdatItem kStats[] = {
        {103, kKdatU16, 2, 0, 0, 0, 0, nullptr},
        {104, kKdatRecordArray, 4, 40, 2, 0, 0x108, kStatRow},
    };
    // 2 bytes of count and 40 rows at stride max(4, 140) give 5602. With the size word as stride
    // it would be 162.
    ASSERT_EQ(KDATRecordSize(kStats), 2 + 40 * 140);

    // The rows begin at offset 2, so their integers are not aligned; a byte vector filled with
    // memcpy avoids access through misaligned pointers.
    Bytes record(2 + 40 * 140, 0);
    const uint16_t count = 2;
    std::memcpy(record.data(), &count, 2);
    for (uint32_t row = 0; row < count; ++row) {
        // The test places the rows at stride 140 itself, so a builder using another stride would
        // read other bytes.
        uint8_t* at = record.data() + 2 + row * 140;
        const int32_t id = int32_t(row + 7);
        const char16_t name[] = u"svc";
        const Counts counts{row + 1, row + 2};
        std::memcpy(at, &id, 4);
        std::memcpy(at + 4, name, sizeof name);
        std::memcpy(at + 132, &counts, sizeof counts);
    }
    Bytes buffer = BufferFor(kStats, record.size());
    uint32_t length = 0;
    ASSERT_EQ(
        KDATConstructStream(buffer.data(), uint32_t(buffer.size()), kStats, record.data(), &length),
        kKdatOk);
    Bytes out(record.size(), 0);
    ASSERT_EQ(
        KDATParseStream(buffer.data(), length, kStats, out.data(), uint32_t(out.size()), nullptr),
        kKdatOk);
    // The whole record can be compared at once, because its fields leave no padding and the 38
    // unsent rows are zero on both sides.
    EXPECT_EQ(out, record);
}

// A message whose data bytes stand inline behind their length word when
// built, and are handed to a callback buffer when parsed.
struct Message {
    uint32_t code;
    uint32_t dataLen;
    // The item row states no capacity, so this size enters the library through the record size
    // passed to it.
    uint8_t data[64];
};

// The data row has count 0, which means no capacity for kKdatRefBytes. Its length is the value of
// the row before, so rows 13 and 14 must stay neighbours.
const KdatItem kMessageItems[] = {
    {4, kKdatU32, 4, 0, offsetof(Message, code), 0, 0, nullptr},
    {13, kKdatU32, 4, 0, offsetof(Message, dataLen), 0, 0, nullptr},
    {14, kKdatRefBytes, 0, 0, offsetof(Message, data), offsetof(Message, dataLen),
     kKdatFlagLast | kKdatFlagCounted | 0x03, nullptr},
};

struct Sink {
    // The outer vector may move its elements when it grows, but their heap storage stays put, so
    // pointers handed out earlier remain valid.
    std::vector<Bytes> buffers;
    // Includes calls for a zero length, which add no buffer.
    int calls = 0;
};

// `user` is the pointer given to KDATParse and must be a Sink. The sink owns the buffers, so the
// bytes can be examined after parsing.
void* GiveBuffer(void* user, const KdatItem* row, uint32_t length) {
    Sink* sink = static_cast<Sink*>(user);
    ++sink->calls;
    // Row 14 is the one row of kMessageItems whose bytes go through the callback.
    EXPECT_EQ(row->itemId, 14);
    // Null is an accepted answer for zero bytes; for a longer payload it would end the parse with
    // kKdatNoBuffer.
    if (length == 0) return nullptr;
    sink->buffers.emplace_back(length);
    return sink->buffers.back().data();
}

// Takes the builder through its three steps in order; the stream's length is known after the last
// one. A null or too small record would be the business of the second step, which gets the
// record's size.
Bytes BuildMessage(const Message& msg, uint32_t options) {
    Bytes buffer = BufferFor(kMessageItems, sizeof msg);
    KdatBuilder builder;
    EXPECT_EQ(
        KDATConstruct(&builder, buffer.data(), uint32_t(buffer.size()), kMessageItems, options),
        kKdatOk);
    EXPECT_EQ(KDATConstructData(&builder, &msg, sizeof msg), kKdatOk);
    uint32_t length = 0;
    EXPECT_EQ(KDATConstructDone(&builder, &length), kKdatOk);
    buffer.resize(length);
    return buffer;
}

TEST(KdatRoundTrip, StepwiseWithLengthReferencedDataThroughTheCallback) {
    // No data, a single byte and a full data field.
    for (uint32_t dataLen : {0u, 1u, 64u}) {
        SCOPED_TRACE(dataLen);
        Message msg{1004, dataLen, {}};
        for (uint32_t i = 0; i < dataLen; ++i)
            msg.data[i] = uint8_t(i * 7 + 1);
        const Bytes stream = BuildMessage(msg, kKdatNoSchema);
        EXPECT_EQ(KDATIsSchema(stream.data(), uint32_t(stream.size())), 0);

        Sink sink;
        KdatParser parser;
        Message out{};
        // The record size ends where data begins, so this passes only if the bytes bypass the
        // record and go to the callback.
        ASSERT_EQ(KDATParse(&parser, stream.data(), uint32_t(stream.size()),
                            offsetof(Message, data), kMessageItems, GiveBuffer, &sink),
                  kKdatOk);
        EXPECT_EQ(sink.calls, 0) << "the checking step must not allocate";
        EXPECT_EQ(KDATParseData(&parser, &out, nullptr), kKdatOk);
        EXPECT_EQ(KDATParseDone(&parser), kKdatOk);
        EXPECT_EQ(out.code, 1004u);
        // The field is filled from the number of bytes delivered, also when they went to the
        // callback.
        EXPECT_EQ(out.dataLen, dataLen);
        // One call even for a length of 0, which lets a callback learn that the data is empty.
        EXPECT_EQ(sink.calls, 1);
        if (dataLen == 0) {
            EXPECT_TRUE(sink.buffers.empty());
        } else {
            ASSERT_EQ(sink.buffers.size(), 1u);
            EXPECT_EQ(0, std::memcmp(sink.buffers[0].data(), msg.data, dataLen));
        }
    }
}

TEST(KdatRoundTrip, StepCallsOutOfOrderAreRefused) {
    Message msg{1, 3, {1, 2, 3}};
    KdatBuilder builder;
    Bytes buffer(512);
    // A new builder has not been given a buffer or a table yet, so both later steps refuse it.
    EXPECT_EQ(KDATConstructData(&builder, &msg, sizeof msg), kKdatBadState);
    EXPECT_EQ(KDATConstructDone(&builder, nullptr), kKdatBadState);
    ASSERT_EQ(KDATConstruct(&builder, buffer.data(), 512, kMessageItems, 0), kKdatOk);
    ASSERT_EQ(KDATConstructData(&builder, &msg, sizeof msg), kKdatOk);
    // The data can be added once per KDATConstruct. The refused call does no harm to the stream,
    // as the next step still completes it.
    EXPECT_EQ(KDATConstructData(&builder, &msg, sizeof msg), kKdatBadState);
    uint32_t length = 0;
    ASSERT_EQ(KDATConstructDone(&builder, &length), kKdatOk);

    KdatParser parser;
    Message out{};
    // A new parser is idle, and KDATParseData wants one that has passed KDATParse.
    EXPECT_EQ(KDATParseData(&parser, &out, nullptr), kKdatBadState);
    ASSERT_EQ(
        KDATParse(&parser, buffer.data(), length, sizeof out, kMessageItems, nullptr, nullptr),
        kKdatOk);
    EXPECT_EQ(KDATParseData(&parser, &out, nullptr), kKdatOk);
    // The first call has moved the parser to the stored state, so the same items cannot be stored
    // twice.
    EXPECT_EQ(KDATParseData(&parser, &out, nullptr), kKdatBadState);
    KDATParseDone(&parser);
}

TEST(KdatRoundTrip, MissingRowsGivePartialAndUnknownItemsFail) {
    // Two rows taken from kSampleItems with the same ids, types and offsets, so that each table
    // can read part of the other's stream.
    static const KdatItem kFew[] = {
        {0x10, kKdatU32, 4, 0, offsetof(Sample, word), 0, 0, nullptr},
        {0x12, kKdatU8, 1, 0, offsetof(Sample, byte), 0, kKdatFlagLast, nullptr},
    };
    const Sample in = MakeSample(2);
    Bytes buffer = BufferFor(kFew, sizeof in);
    uint32_t length = 0;
    ASSERT_EQ(KDATConstructStream(buffer.data(), uint32_t(buffer.size()), kFew, &in, &length), 0);

    Sample out{};
    // A mark in a field whose item is absent from the stream, to show that parsing leaves it
    // alone.
    out.small = 55;
    // Nine of the eleven rows of kSampleItems get no item, which is a success with a note and not
    // a failure.
    EXPECT_EQ(KDATParseStream(buffer.data(), length, kSampleItems, &out, sizeof out, nullptr),
              kKdatPartial);
    EXPECT_EQ(out.word, in.word);
    EXPECT_EQ(out.byte, in.byte);
    EXPECT_EQ(out.small, 55) << "a field the stream does not carry is kept";

    const Bytes full = Build(in);
    // In the opposite direction the stream holds items such as 0x11 that kFew has no row for, and
    // that is an error.
    EXPECT_EQ(KDATParseStream(full.data(), uint32_t(full.size()), kFew, &out, sizeof out, nullptr),
              kKdatUnknownItem);
}

TEST(KdatRoundTrip, StoredRowIsTwentySixLittleEndianBytes) {
    // The sub-table pointer is set on purpose: it has no meaning in a stream, so it must be
    // encoded as four zero bytes and come back as null.
    const KdatItem row{0x0117, kKdatMStr, 2, 64, 158, 0x01020304, 0x0108, kInnerItems};
    uint8_t bytes[kKdatRowSize];
    KdatItemEncode(row, bytes);
    // Two 2-byte words, four 4-byte words, 2 bytes of flags and the 4 zero bytes add up to 26. The
    // low byte of the flags 0x0108 comes first.
    const Bytes expected = Cat({Le16(0x0117),
                                Le16(26),
                                Le32(2),
                                Le32(64),
                                Le32(158),
                                Le32(0x01020304),
                                {0x08, 0x01},
                                Le32(0)});
    EXPECT_EQ(Bytes(bytes, bytes + kKdatRowSize), expected);
    const KdatItem back = KdatItemDecode(bytes);
    EXPECT_EQ(back.itemId, row.itemId);
    EXPECT_EQ(back.count, row.count);
    EXPECT_EQ(back.lengthOffset, row.lengthOffset);
    EXPECT_EQ(back.flags, row.flags);
    EXPECT_EQ(back.subTable, nullptr);
}

// --- Building: sizes, capacity, tables

TEST(KdatBuild, EveryTooSmallBufferAsksForMoreAndIsNotOverrun) {
    const Sample in = MakeSample(5);
    const size_t needed = Build(in).size();
    // Runs from an empty buffer up to one byte short of the need, so that the room runs out at
    // each possible place in the stream.
    for (size_t size = 0; size < needed; ++size) {
        // The real allocation is larger than the size passed on, and its filling makes a write
        // past that size visible.
        Bytes buffer(needed + 16, 0xCC);
        // Starts at a value other than 0, to show that a failed call resets the length.
        uint32_t length = 99;
        const int32_t rc =
            KDATConstructStream(buffer.data(), uint32_t(size), kSampleItems, &in, &length);
        // Which of the two is returned depends on how far the building came before the room ran
        // out.
        EXPECT_TRUE(rc == kKdatNoRoomHeader || rc == kKdatNoRoomData) << size << " " << rc;
        EXPECT_EQ(length, 0u);
        for (size_t i = size; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0xCC) << size;
    }
}

TEST(KdatBuild, CountAboveCapacityIsRefused) {
    Sample in = MakeSample(5);
    // One more than the row's capacity of 5.
    in.entryCount = 6;
    Bytes buffer = BufferFor(kSampleItems, sizeof in);
    uint32_t length = 0;
    EXPECT_EQ(
        KDATConstructStream(buffer.data(), uint32_t(buffer.size()), kSampleItems, &in, &length),
        kKdatOverCount);
    in = MakeSample(1);
    // The fresh sample has a permitted entry count, so the 33 bytes of text for a capacity of 32
    // are the one reason to refuse.
    in.textLength = 33;
    EXPECT_EQ(
        KDATConstructStream(buffer.data(), uint32_t(buffer.size()), kSampleItems, &in, &length),
        kKdatOverCount);

    // Stepwise building also keeps inside the record it was given.
    Message msg{1, 60, {}};
    KdatBuilder builder;
    ASSERT_EQ(KDATConstruct(&builder, buffer.data(), uint32_t(buffer.size()), kMessageItems, 0), 0);
    // The data begins at offset 8 and claims 60 bytes, so the record would have to be 68 bytes
    // long and is given as 67.
    EXPECT_EQ(KDATConstructData(&builder, &msg, offsetof(Message, data) + 59), kKdatOutsideRecord);
}

TEST(KdatBuild, BadTablesAreRefusedBySizeAndBuildCalls) {
    const KdatItem unknownType[] = {{1, 99, 4, 0, 0, 0, kKdatFlagLast, nullptr}};
    const KdatItem wrongWidth[] = {{1, kKdatU32, 2, 0, 0, 0, kKdatFlagLast, nullptr}};
    // The first row has no row before it that could hold its count.
    const KdatItem countedFirst[] = {
        {1, kKdatBytes, 1, 4, 0, 0, kKdatFlagCounted | kKdatFlagLast, nullptr}};
    // A count must be a single integer, and the row before is a byte array.
    const KdatItem countedByArray[] = {
        {1, kKdatBytes, 1, 4, 0, 0, 0, nullptr},
        {2, kKdatBytes, 1, 4, 4, 0, kKdatFlagCounted | kKdatFlagLast, nullptr}};
    // The row before has its field at offset 0, but lengthOffset says 8.
    const KdatItem lengthFieldElsewhere[] = {
        {1, kKdatU16, 2, 0, 0, 0, 0, nullptr},
        {2, kKdatBytes, 1, 4, 4, 8, kKdatFlagCounted | kKdatFlagLast, nullptr}};
    const KdatItem duplicateIds[] = {{1, kKdatU8, 1, 0, 0, 0, 0, nullptr},
                                     {1, kKdatU8, 1, 0, 1, 0, kKdatFlagLast, nullptr}};
    const KdatItem arrayWithoutRows[] = {{1, kKdatRecordArray, 4, 2, 0, 0, kKdatFlagLast, nullptr}};
    const KdatItem lenBytesWithoutCapacity[] = {
        {1, kKdatLenBytes, 1, 0, 4, 0, kKdatFlagLast, nullptr}};
    // The ids are made different below, so that the missing last row is the reason for the refusal
    // and not a repeated id.
    std::vector<KdatItem> noLastRow(kKdatMaxRows + 1, KdatItem{0, kKdatU8, 1, 0, 0, 0, 0, nullptr});
    for (size_t i = 0; i < noLastRow.size(); ++i)
        noLastRow[i].itemId = uint16_t(i);
    noLastRow.back().flags = kKdatFlagLast;  // one row beyond the limit
    // A chain of sub-tables nested deeper than the library follows.
    std::vector<KdatItem> chain(kKdatMaxDepth + 1);
    // The vector has its full size already, so the addresses taken below stay valid. The leaf lies
    // at depth kKdatMaxDepth, one level beyond the deepest that CheckTableAt accepts.
    for (size_t i = 0; i < chain.size(); ++i) {
        const bool leaf = i + 1 == chain.size();
        chain[i] = {1,
                    leaf ? kKdatU8 : kKdatRecord,
                    1,
                    0,
                    0,
                    0,
                    kKdatFlagLast,
                    leaf ? nullptr : &chain[i + 1]};
    }
    const struct {
        const char* name;
        const KdatItem* table;
    } cases[] = {
        {"null table", nullptr},
        {"unknown type", unknownType},
        {"size not the type's width", wrongWidth},
        {"counted first row", countedFirst},
        {"counted by a non-integer", countedByArray},
        {"length field not the count row", lengthFieldElsewhere},
        {"duplicate item ids", duplicateIds},
        {"record array without row table", arrayWithoutRows},
        {"type 3 without capacity", lenBytesWithoutCapacity},
        {"no last row within the row limit", noLastRow.data()},
        {"sub-tables nested too deep", chain.data()},
    };
    uint8_t record[64] = {};
    // Needs no contents for the parse call, which refuses the table before it reads the stream.
    uint8_t buffer[4096];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The size calls return a status in place of a size, so a negative number has to be told
        // apart before it is used as a length.
        EXPECT_LT(KDATOverheadSize(c.table), 0);
        EXPECT_LT(KDATSchBufSizeFromItemTable(c.table), 0);
        EXPECT_LT(KDATRecordSize(c.table), 0);
        uint32_t length = 0;
        EXPECT_LT(KDATConstructStream(buffer, sizeof buffer, c.table, record, &length), 0);
        EXPECT_LT(KDATParseStream(buffer, sizeof buffer, c.table, record, sizeof record, nullptr),
                  0);
    }
}

// --- Parsing damaged streams

struct DamagedCase {
    const char* name;
    Bytes stream;
    int32_t status;
};

std::vector<DamagedCase> DamagedCases() {
    // A correct item of 12 bytes, from which the header cases start, so that nothing but the
    // changed header byte or checksum is wrong.
    const Bytes word = Item(0x10, kKdatU32, Le32(7));
    Bytes badCrc = Sealed(word);
    // The last byte belongs to the integer, so the body no longer agrees with the checksum in the
    // header.
    badCrc.back() ^= 0x01;
    Bytes badVersion = Sealed(word);
    badVersion[4] = 2;
    Bytes longTotal = Sealed(word);
    // The total length begins at byte 8 with its low byte; one more than the real size asks for a
    // byte that is not there.
    longTotal[8] += 1;
    Bytes shortTotal = Sealed(word);
    // With the three upper bytes cleared, the total length is 19, which is less than the header
    // alone.
    shortTotal[8] = 19;
    shortTotal[9] = shortTotal[10] = shortTotal[11] = 0;
    // The length word promises 8 bytes, but just the 4 of the integer follow.
    Bytes payloadPastEnd = Cat({Le16(0x10), Le16(kKdatU32), Le32(8), Le32(7)});
    const Bytes oneRow(kKdatRowSize, 0);
    Bytes unknownSchemaType = oneRow;
    // The type follows the 2-byte id in an encoded row, so this is its low byte.
    unknownSchemaType[2] = 99;
    // The cases go from the header through the schema to the items, with lengths chosen right at
    // the limits: 18 zero bytes are nine units for a label of eight, 33 bytes exceed a text of 32,
    // 12 bytes are three masks for two, and 8 bytes are too few for a time record of 12.
    return {
        {"empty", {}, kKdatNotStream},
        {"no magic", Bytes{'K', 'D', 'A', 'X', 0, 0}, kKdatNotStream},
        {"header cut short", Bytes{'K', 'D', 'A', 'T', 1, 0, 0, 0}, kKdatDamaged},
        {"unknown version", badVersion, kKdatNotStream},
        {"total length beyond the bytes", longTotal, kKdatDamaged},
        {"total length inside the header", shortTotal, kKdatDamaged},
        {"unknown option", Sealed(word, 0x80), kKdatDamaged},
        {"checksum", badCrc, kKdatBadChecksum},
        {"schema row count beyond the stream", Sealed(Cat({Le32(2), oneRow}), 1), kKdatDamaged},
        {"schema row of unknown type", Sealed(Cat({Le32(1), unknownSchemaType}), 1), kKdatDamaged},
        {"item head cut short", Sealed({0x10, 0x00, 0x0B}), kKdatDamaged},
        {"payload length beyond the stream", Sealed(payloadPastEnd), kKdatDamaged},
        {"integer of the wrong length", Sealed(Item(0x10, kKdatU32, Le16(7))), kKdatDamaged},
        {"unknown item id", Sealed(Item(0x99, kKdatU32, Le32(7))), kKdatUnknownItem},
        {"item type not the row's", Sealed(Item(0x10, kKdatU16, Le16(7))), kKdatTypeMismatch},
        {"unknown id inside a record", Sealed(Item(0x13, kKdatRecord, Item(9, kKdatU32, Le32(1)))),
         kKdatUnknownItem},
        {"duplicate item", Sealed(Cat({word, word})), kKdatDuplicate},
        {"record array over capacity", Sealed(Entries(6)), kKdatOverCount},
        {"record element length beyond its item",
         Sealed(Item(0x15, kKdatRecordArray, Cat({Le32(50), Zeros(8)}))), kKdatDamaged},
        {"record element length cut short", Sealed(Item(0x15, kKdatRecordArray, Zeros(2))),
         kKdatDamaged},
        {"overlong string", Sealed(Item(0x13, kKdatRecord, Item(3, kKdatMStr, Zeros(18)))),
         kKdatOverCount},
        {"string of an odd byte count",
         Sealed(Item(0x13, kKdatRecord, Item(3, kKdatMStr, Zeros(3)))), kKdatDamaged},
        {"counted bytes over capacity", Sealed(Item(0x17, kKdatLenBytes, Zeros(33))),
         kKdatOverCount},
        {"fixed array over capacity", Sealed(Item(0x18, kKdatU32Array, Zeros(12))), kKdatOverCount},
        {"time record of the wrong size", Sealed(Item(0x1A, kKdatTime, Zeros(8))), kKdatDamaged},
    };
}

TEST(KdatParse, DamagedStreamsGiveAStatusAndLeaveTheRecordAlone) {
    for (const DamagedCase& c : DamagedCases()) {
        SCOPED_TRACE(c.name);
        // Filled with values other than zero, so that storing a zero would also be noticed.
        Sample out = MakeSample(3);
        const Sample before = out;
        EXPECT_EQ(KDATParseStream(c.stream.data(), uint32_t(c.stream.size()), kSampleItems, &out,
                                  sizeof out, nullptr),
                  c.status);
        EXPECT_EQ(0, std::memcmp(&out, &before, sizeof out));
        KdatParser parser;
        // The checking pass alone must give the same status, which shows that the damage is found
        // before the storing pass.
        EXPECT_EQ(KDATParse(&parser, c.stream.data(), uint32_t(c.stream.size()), sizeof out,
                            kSampleItems, nullptr, nullptr),
                  c.status);
        // A failed KDATParse leaves the parser idle, so ignoring its status cannot lead to stored
        // data.
        EXPECT_EQ(KDATParseData(&parser, &out, nullptr), kKdatBadState);
        KDATParseDone(&parser);
    }
}

TEST(KdatParse, EveryTruncationOfAGoodStreamFails) {
    const Bytes stream = Build(MakeSample(4));
    // From no bytes at all to one byte short of the full stream.
    for (size_t length = 0; length < stream.size(); ++length) {
        Sample out{};
        EXPECT_LT(KDATParseStream(stream.data(), uint32_t(length), kSampleItems, &out, sizeof out,
                                  nullptr),
                  0)
            << length;
        // The calls that look at the header refuse too, because its total length exceeds the bytes
        // given.
        EXPECT_LT(KDATIsSchema(stream.data(), uint32_t(length)), 0);
        EXPECT_LT(KDATGetBufLength(stream.data(), uint32_t(length)), 0);
    }
}

TEST(KdatParse, FieldsBeyondTheRecordSizeAreRefused) {
    const Bytes stream = Build(MakeSample(2));
    Sample out{};
    // The record is said to end where masks begins, so the rows before it fit and the three behind
    // it do not.
    EXPECT_EQ(KDATParseStream(stream.data(), uint32_t(stream.size()), kSampleItems, &out,
                              offsetof(Sample, masks), nullptr),
              kKdatOutsideRecord);
    // Inline type-32 data longer than the record that receives it.
    Message msg{1, 64, {}};
    const Bytes message = BuildMessage(msg, 0);
    Message small{};
    // Without a callback the data goes inline: 8 + 64 = 72 bytes are needed and 71 are allowed.
    // The next call allows all 72 and succeeds.
    EXPECT_EQ(KDATParseStream(message.data(), uint32_t(message.size()), kMessageItems, &small,
                              offsetof(Message, data) + 63, nullptr),
              kKdatOutsideRecord);
    EXPECT_EQ(KDATParseStream(message.data(), uint32_t(message.size()), kMessageItems, &small,
                              sizeof small, nullptr),
              kKdatOk);
}

TEST(KdatParse, CountFieldsHoldWhatArrivedAndCallbackFailureIsReported) {
    // The count item claims 5 rows, 2 travel: the record says 2.
    const Bytes stream = Sealed(Cat({Item(0x14, kKdatU16, Le16(5)), Entries(2)}));
    Sample out{};
    EXPECT_EQ(KDATParseStream(stream.data(), uint32_t(stream.size()), kSampleItems, &out,
                              sizeof out, nullptr),
              kKdatPartial);
    // The count item stores 5 first; the number of elements that arrived replaces it once the
    // items are done.
    EXPECT_EQ(out.entryCount, 2);

    // A count item without its array leaves no claim of rows either.
    const Bytes countOnly = Sealed(Item(0x14, kKdatU16, Le16(5)));
    // `out` still holds the 2 of the parse before, so the 0 expected next must really have been
    // written.
    ASSERT_EQ(KDATParseStream(countOnly.data(), uint32_t(countOnly.size()), kSampleItems, &out,
                              sizeof out, nullptr),
              kKdatPartial);
    EXPECT_EQ(out.entryCount, 0);

    Message msg{1, 5, {1, 2, 3, 4, 5}};
    const Bytes message = BuildMessage(msg, 0);
    KdatParser parser;
    // Eight bytes hold code and dataLen. The null from the callback does not matter yet, since
    // this step does not call it.
    ASSERT_EQ(KDATParse(
                  &parser, message.data(), uint32_t(message.size()), 8, kMessageItems,
                  [](void*, const KdatItem*, uint32_t) -> void* { return nullptr; }, nullptr),
              kKdatOk);
    Message back{};
    // Five bytes are waiting and there is no buffer for them, so this failure can appear only in
    // the storing step.
    EXPECT_EQ(KDATParseData(&parser, &back, nullptr), kKdatNoBuffer);
    KDATParseDone(&parser);
}

TEST(KdatParse, BufLengthCoversTheStreamAndTheRecord) {
    const Bytes stream = Build(MakeSample(1));
    const int32_t length = KDATGetBufLength(stream.data(), uint32_t(stream.size()));
    EXPECT_GE(length, int32_t(stream.size()));
    EXPECT_GE(length, KDATRecordSize(kSampleItems));
    // Extra bytes behind a stream are not part of it.
    Bytes padded = stream;
    // The added bytes are not zero, so they would be read as a broken item if the parser went past
    // the header's total length.
    padded.resize(stream.size() + 100, 0xEE);
    Sample out{};
    EXPECT_EQ(KDATParseStream(padded.data(), uint32_t(padded.size()), kSampleItems, &out,
                              sizeof out, nullptr),
              kKdatOk);
}

// Random and mutated input: every result is a status, no fault, and a
// successful parse never claims more elements than the fields hold.
TEST(KdatParse, RandomAndMutatedInputNeverFaults) {
    // A fixed seed repeats the same inputs in each run, so a failure can be reproduced from its
    // round.
    std::mt19937 random(20240611);
    const Bytes good = Build(MakeSample(3));
    // The old header is dropped because Sealed writes a new one with a checksum for the changed
    // bytes.
    const Bytes body(good.begin() + kKdatHeaderSize, good.end());
    int successes = 0;
    for (int round = 0; round < 4000; ++round) {
        Bytes input;
        // The four kinds of input take turns, 1000 rounds each.
        switch (round % 4) {
            case 0:  // noise
                input.resize(random() % 300);
                for (uint8_t& b : input)
                    b = uint8_t(random());
                break;
            case 1: {  // noise behind a sound header
                Bytes noise(random() % 300);
                for (uint8_t& b : noise)
                    b = uint8_t(random());
                // Option 1 announces a schema, so the noise is read as schema rows in some rounds
                // and as items in the others.
                input = Sealed(noise, uint8_t(random() % 2));
                break;
            }
            case 2: {  // a good stream with a few bytes changed, resealed
                Bytes mutated = body;
                // One to four positions are drawn, and n is fixed before the loop. A position or
                // value may repeat, so fewer bytes may really change.
                for (int k = 0, n = 1 + int(random() % 4); k < n; ++k) {
                    mutated[random() % mutated.size()] = uint8_t(random());
                }
                // The options byte of the good stream is kept, because the body still begins with
                // its schema.
                input = Sealed(mutated, good[5]);
                break;
            }
            default:  // a good stream cut or with a length word changed
                input = good;
                // The extra 1 lets the full length occur as well, in which case the stream is not
                // cut.
                input.resize(random() % (good.size() + 1));
                // Flipping all eight bits is sure to change the byte. The test for empty input
                // comes first, as a remainder by 0 is undefined.
                if (!input.empty() && random() % 2) input[random() % input.size()] ^= 0xFF;
                break;
        }
        Sample out{};
        const int32_t rc = KDATParseStream(input.data(), uint32_t(input.size()), kSampleItems, &out,
                                           sizeof out, nullptr);
        ASSERT_TRUE(rc == kKdatOk || rc == kKdatPartial || (rc <= -10001 && rc >= -10014)) << rc;
        if (rc >= 0) {
            ++successes;
            // Holds for partial results too: the count is what was delivered, or still 0 if
            // neither the count nor the array arrived.
            EXPECT_LE(out.entryCount, 5);
            EXPECT_LE(out.textLength, 32u);
        }
        // The results are not compared; the calls just have to return for such input.
        KDATIsSchema(input.data(), uint32_t(input.size()));
        KDATGetBufLength(input.data(), uint32_t(input.size()));
    }
    // Without a successful parse the limits on the counts above would not have been tested at all.
    EXPECT_GT(successes, 0) << "mutations should sometimes still parse";
}

}  // namespace
