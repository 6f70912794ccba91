// The asset-manager console's records, the array image and its assembly
// from messages, and the SA-tool reply streams.
#include "platform/net/am/amconn.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/byteorder.h"
#include "platform/net/am/amlist.h"
#include "platform/net/am/amrecords.h"
#include "platform/net/am/amsa.h"

namespace {

// The record tests pass a count larger than the field to this helper to get a text that has to be
// cut.
std::u16string Units(size_t n, char16_t c) {
    return std::u16string(n, c);
}

// The buffer has the size of the file record, 1455 bytes, the largest one encoded here, and is
// reused by every block below. It starts out as 0xEE and later holds the previous record, so a
// byte that an encoder failed to clear would show.
TEST(AmRecords, FieldsSitAtTheirOffsetsAndTextsAreCutToTheirFields) {
    std::vector<uint8_t> b(kAmFileRecBytes, 0xEE);

    // Of the 70 units 64 remain. The last one sits at 4 + 2 * 63 = 130, directly before the code
    // at 132, so a full name has no terminating zero and the decoder has to stop at the field's
    // width.
    AmVendorRec v{7, Units(70, u'v'), -3, 9, 0x12345678};
    AmVendorRecEncode(v, b.data());
    EXPECT_EQ(GetLe32(b.data(), 132), static_cast<uint32_t>(-3));
    EXPECT_EQ(GetLe32(b.data(), 912), 0x12345678u);
    EXPECT_EQ(GetLe16(b.data(), 4 + 2 * 63), u'v');
    EXPECT_EQ(b[200], 0);  // unused bytes are cleared
    const AmVendorRec v2 = AmVendorRecDecode(b.data());
    EXPECT_EQ(v2.name, Units(64, u'v'));
    EXPECT_EQ(v2.maxCode, 9);

    // Both texts are longer than their fields. The source has the bytes from 8 up to 970, room for
    // at most 481 units, and must not run into the destination. The flags at 1451 are the last
    // four of the 1455 bytes.
    AmFileRec f{5, Units(500, u's'), std::string(490, 'd'), 0x80400000};
    AmFileRecEncode(f, b.data());
    EXPECT_EQ(GetLe32(b.data(), 1451), 0x80400000u);
    EXPECT_EQ(b[970], 'd');
    const AmFileRec f2 = AmFileRecDecode(b.data());
    EXPECT_EQ(f2.source.size(), kAmPathUnits);
    EXPECT_EQ(f2.destination.size(), kAmPathBytes);

    AmNodeRec n;
    n.id = 3;
    ASSERT_EQ(StrToTvNetAddr("10.1.2.3", &n.address), 0);
    n.name = u"host";
    n.secondName = u"second";
    n.flags = kAmNodeActive | kAmNodeLti;
    AmNodeRecEncode(n, b.data());
    EXPECT_EQ(GetLe16(b.data(), 162), u's');
    EXPECT_EQ(GetLe32(b.data(), 290), kAmNodeActive | kAmNodeLti);
    const AmNodeRec n2 = AmNodeRecDecode(b.data());
    EXPECT_EQ(TvNetAddrHost(n2.address), 0x0A010203u);
    EXPECT_EQ(n2.secondName, u"second");

    // The values differ from field to field, so two fields swapped between offsets would not go
    // unnoticed.
    AmDetailRec d{1, 2, 3, 4, kAmDetailActive, u"entity", 77};
    AmDetailRecEncode(d, b.data());
    EXPECT_EQ(GetLe32(b.data(), 188), 77u);
    EXPECT_EQ(GetLe32(b.data(), 20), kAmDetailActive);
    EXPECT_EQ(AmDetailRecDecode(b.data()).entityName, u"entity");

    // The 200-byte text fills its slot of 128 bytes and stops there. The fourth text still begins
    // at 8 + 3 * 128 = 392, although the third is empty: slots have fixed places and do not close
    // up.
    AmParmRec p{9, 8, {"one", std::string(200, 'x'), "", "four"}};
    AmParmRecEncode(p, b.data());
    EXPECT_EQ(b[8 + 3 * 128], 'f');
    const AmParmRec p2 = AmParmRecDecode(b.data());
    EXPECT_EQ(p2.text[1].size(), 128u);
    EXPECT_EQ(p2.text[3], "four");

    // A slot here is 128 units of two bytes, so the fourth begins at 8 + 3 * 256 = 776. The
    // accented letter is one unit, 0x00EB.
    AmMlParmRec m{9, 8, {u"a", u"b", u"c", u"\u00ebd"}};
    AmMlParmRecEncode(m, b.data());
    EXPECT_EQ(GetLe16(b.data(), 8 + 3 * 256), 0xEBu);
    EXPECT_EQ(AmMlParmRecDecode(b.data()).text[3], u"\u00ebd");

    AmUserRec u{4, u"name", u"comment", kAmUserActive};
    AmUserRecEncode(u, b.data());
    EXPECT_EQ(GetLe16(b.data(), 132), u'c');
    EXPECT_EQ(AmUserRecDecode(b.data()).flags, kAmUserActive);

    AmAssetRec a{1, 2, u"asset", 1, 500, kAmAssetAssignable, 64};
    AmAssetRecEncode(a, b.data());
    EXPECT_EQ(GetLe32(b.data(), 148), 64u);
    EXPECT_EQ(AmAssetRecDecode(b.data()).code, 500);
}

// Builds an array of `items` zeroed records whose first word is their index, so a test can tell
// which record it got back. The type must have a record size, because AmListItemCreate refuses
// others. The list can go before the return since the array holds copies of the bytes; the caller
// frees the array.
AmArray* ArrayOf(int32_t type, int32_t job, uint32_t items) {
    AmList* list = nullptr;
    EXPECT_EQ(AmListCreate(type, &list), kAmOk);
    for (uint32_t i = 0; i < items; ++i) {
        AmListItem* item = nullptr;
        EXPECT_EQ(AmListItemCreate(list, &item), kAmOk);
        PutLe32(AmListItemDataPtrGet(item), 0, i);
        AmListItemAdd(list, item);
    }
    AmArray* a = nullptr;
    EXPECT_EQ(AmListToAmArray(list, job, &a), kAmOk);
    AmListDestroy(list);
    return a;
}

TEST(AmArrayImage, ATwoHundredFileReplyCrossesMessagesAndComesBackWhole) {
    // 200 file items are 291,000 bytes: five messages.
    AmArray* a = ArrayOf(kAmTypeExeList, 3, 200);
    std::vector<uint8_t> image;
    ASSERT_TRUE(AmArrayImageEncode(a, 2036, &image));
    ASSERT_EQ(image.size(), kAmImageHeaderBytes + 200u * kAmFileRecBytes);
    AmImageInput in;
    int32_t state = kAmImageMore;
    size_t messages = 0;
    for (size_t at = 0; at < image.size(); at += kCaMaxData, ++messages) {
        // Checked before each message: a state other than "more" here would mean that the image
        // was taken for whole, or refused, before its last bytes came.
        ASSERT_EQ(state, kAmImageMore);
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kCaMaxData, image.size() - at));
        state = AmImageFeed(&in, image.data() + at, n);
    }
    EXPECT_EQ(messages, 5u);
    ASSERT_EQ(state, kAmImageComplete);
    AmArray* back = nullptr;
    int32_t code = 0;
    ASSERT_EQ(AmArrayImageDecode(in.bytes.data(), in.bytes.size(), &back, &code), kAmOk);
    EXPECT_EQ(code, 2036);
    EXPECT_EQ(AmArrayItemTypeGet(back), kAmTypeExeList);
    EXPECT_EQ(AmArrayJobGet(back), 3);
    ASSERT_EQ(AmArrayItemCountGet(back), 200u);
    // The last record starts at 20 + 199 * 1455 = 289,565, in the last message, so its index
    // proves that the pieces were joined in order and without gaps.
    EXPECT_EQ(GetLe32(AmArrayItemPtrGet(back, 199), 0), 199u);
    AmArrayFree(back);
    AmArrayFree(a);
}

TEST(AmArrayImage, ImagesThatDoNotAddUpAreRefused) {
    AmArray* a = ArrayOf(kAmTypeCnstAsset, 3, 2);
    std::vector<uint8_t> image;
    ASSERT_TRUE(AmArrayImageEncode(a, 0, &image));
    AmArrayFree(a);
    AmArray* back = nullptr;
    int32_t code = 0;
    // Two records of 12 bytes make an image of 20 + 24 = 44 bytes; 43 disagree with the header.
    EXPECT_EQ(AmArrayImageDecode(image.data(), image.size() - 1, &back, &code), kAmInvalidDataType);
    std::vector<uint8_t> huge = image;
    PutLe32(huge.data(), 16, 0xFFFFFFFF);  // a count no message could carry
    // The count times 12 is more than 51 billion bytes, far beyond the limit of 64 MiB and too
    // large for a 32-bit product.
    EXPECT_EQ(AmArrayImageDecode(huge.data(), huge.size(), &back, &code), kAmInvalidDataType);
    EXPECT_EQ(back, nullptr);

    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> messages;
    };
    // Ten bytes are half a header. The first message must hold all 20, so this one message is
    // refused at once, without waiting for another.
    const std::vector<uint8_t> head(image.begin(), image.begin() + 10);
    const std::vector<uint8_t> longer(image.begin(), image.end());
    std::vector<uint8_t> extra = image;
    extra.push_back(0);
    for (const Case& c : {Case{"a header split over two messages", {head}},
                          Case{"more bytes than the header says", {extra}},
                          Case{"a count beyond the limit", {huge}}}) {
        AmImageInput in;
        int32_t state = kAmImageMore;
        for (const auto& m : c.messages)
            state = AmImageFeed(&in, m.data(), static_cast<uint32_t>(m.size()));
        EXPECT_EQ(state, kAmImageBad) << c.what;
        // A refusal also drops the bytes collected so far, so that the same input can take a new
        // image from its start.
        EXPECT_TRUE(in.bytes.empty()) << c.what;
    }
    // The unchanged 44 bytes complete in a single message, so the refusals above come from the
    // altered bytes.
    AmImageInput in;
    EXPECT_EQ(AmImageFeed(&in, longer.data(), static_cast<uint32_t>(longer.size())),
              kAmImageComplete);
}

// A reply is two streams back to back: a header with the item size and count, then the items. The
// test reads them as a receiver would, since the count from the first is needed to lay out the
// second.
TEST(AmSaReply, HeaderStreamThenTheArrayOfItsItems) {
    uint8_t items[2 * 132] = {};
    AmSaPutWord(items, 0, 11);
    AmSaPutWord(items, 132, 12);
    items[4] = 'A';
    std::vector<uint8_t> data;
    ASSERT_EQ(AmSaReplyBuild(kAmSaVendorReply, items, 2, &data), kKdatOk);

    uint8_t header[kAmSaHeaderBytes] = {};
    ASSERT_EQ(KDATParseStream(data.data(), static_cast<uint32_t>(data.size()),
                              ReturnamKdatAmSrHeader(), header, sizeof header, nullptr),
              kKdatOk);
    EXPECT_EQ(AmSaGetWord(header, 0), 132u);
    EXPECT_EQ(AmSaGetWord(header, 4), 2u);
    // The first stream's own length tells where the second begins.
    const int32_t first = KDATGetBufLength(data.data(), static_cast<uint32_t>(data.size()));
    ASSERT_GT(first, 0);
    AmSaArrayTable table;
    // The table is made for exactly two items of 132 bytes. The parsed record has its items from
    // byte 8 on, so the second item's first word is at 8 + 132 = 140.
    AmSaArrayTableMake(ReturnamKdatAmSrVendor(), 132, 2, &table);
    std::vector<uint8_t> record(kAmSaHeaderBytes + 2 * 132);
    ASSERT_EQ(KDATParseStream(data.data() + first, static_cast<uint32_t>(data.size()) - first,
                              table.rows, record.data(), static_cast<uint32_t>(record.size()),
                              nullptr),
              kKdatOk);
    EXPECT_EQ(AmSaGetWord(record.data(), 4), 2u);
    EXPECT_EQ(AmSaGetWord(record.data(), 8 + 132), 12u);
    EXPECT_EQ(record[8 + 4], 'A');

    // A type without data has none.
    ASSERT_EQ(AmSaReplyBuild(kAmSaUprevReply, nullptr, 0, &data), kKdatOk);
    // The vector still held the vendor reply, so an empty result shows that the builder discards
    // earlier contents.
    EXPECT_TRUE(data.empty());
}

}  // namespace
