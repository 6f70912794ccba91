// Stream records on their own: the 8-bit names and options of format 16,
// the old format 9, what the signature test takes for a header, the byte
// order of network devices, BackupTimes and the tape volume header.
#include "diskserver/service/xferrecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diskserver/store/cache.h"
#include "diskserver/store/tapeheader.h"
#include "platform/glossa/glossa.h"
#include "platform/kernel/byteorder.h"

namespace {

using Record = std::vector<uint8_t>;

std::u16string Repeat(char16_t c, size_t n) {
    return std::u16string(n, c);
}

// Builds a record of format 16: flag 0 is not 1, and any flag but 1 selects that format. At most
// 80 units are copied, so unit 80 keeps the zero of the default BackupHeader and the name stays
// terminated whatever length the test passes.
Record Header16(const std::u16string& name) {
    BackupHeader h;
    h.entry = 1;
    std::memcpy(h.name, name.c_str(), std::min<size_t>(name.size(), 80) * 2);
    Record r(kXferRecordBytes);
    XferEncodeHeader(h, 0, r.data());
    return r;
}

// Checks the stored bytes, not a round trip, because the conversion loses information: U+4E2D is
// stored as 0x2D and would read back as a hyphen.
TEST(XferNames, Format16NamesGoThroughGlossaThenTheTable) {
    struct Case {
        std::u16string name;
        std::vector<uint8_t> bytes;  // the 8-bit name as stored
    };
    const Case cases[] = {
        {u"Caf\u00e9", {'C', 'a', 'f', 0x82}},
        // U+4E2D has no 8-bit code anywhere: its low byte.
        {u"a\u4e2db", {'a', 0x2D, 'b'}},
        // The pound sign has two codes; the first row's wins.
        {u"\u00a3", {0x17}},
        {u"\u201cq\u201d", {0x1F, 'q', 0x18}},
    };
    for (const Case& c : cases) {
        const Record r = Header16(c.name);
        std::vector<uint8_t> got(r.begin() + kXferOffName, r.begin() + kXferOffName + 81);
        std::vector<uint8_t> want = c.bytes;
        // Padding to the whole field makes the comparison cover the zero fill too, so stray bytes
        // after a short name fail the test.
        want.resize(81, 0);
        EXPECT_EQ(got, want);
    }
}

// The two directions have different limits. The encoder may use all 81 bytes and then leaves no
// terminator, while the decoder ends the name at byte 80 at the latest, so 90 characters are
// stored as 81 and come back as 80.
TEST(XferNames, NinetyCharactersAreCutToEightyOneBytesAndReadBackInTheirField) {
    uint8_t field[kXferName8Bytes + 1] = {};
    const std::u16string ninety = Repeat(u'x', 90);
    XferNameToLan1(ninety.c_str(), field);
    for (size_t i = 0; i < kXferName8Bytes; ++i)
        ASSERT_EQ(field[i], 'x') << i;
    MChar back[kDirNameUnits];
    XferNameFromLan1(field, back);
    EXPECT_EQ(std::u16string(back), Repeat(u'x', 80));  // ended inside the field
}

// The table and the platform conversion are two routes to the same names, so they must not
// disagree. A code or character that has several rows is compared with its first row, since that
// is the one a table lookup finds.
TEST(XferNames, EveryTableRowAgreesWithGlossa) {
    for (const XferCodeRow& row : kXferCodeTable) {
        // The first row with the code, and the first with the character.
        char16_t firstChar = 0;
        uint8_t firstCode = 0;
        for (const XferCodeRow& r : kXferCodeTable) {
            // Zero doubles as "not found yet", so later rows with the same code or character
            // cannot replace the first match.
            if (firstChar == 0 && r.code == row.code) firstChar = r.ch;
            if (firstCode == 0 && r.ch == row.ch) firstCode = r.code;
        }
        const char text[2] = {static_cast<char>(row.code), 0};
        char16_t wide[2] = {};
        ASSERT_EQ(CMLan1ToUnicode(wide, 2, text), 1);
        EXPECT_EQ(wide[0], firstChar) << std::hex << int{row.code};
        const char16_t ch[2] = {row.ch, 0};
        char narrow[2] = {};
        ASSERT_EQ(CMUnicodeToLan1(narrow, 2, ch), 1) << std::hex << int{row.ch};
        // The cast matters where char is signed: a code from 0x80 up would otherwise be compared
        // as a negative number.
        EXPECT_EQ(static_cast<uint8_t>(narrow[0]), firstCode) << std::hex << int{row.ch};
    }
}

TEST(XferOptions, TheItemRunningPastByte511GetsLengthZero) {
    uint8_t options[kXferOptionsBytes] = {};
    // u16, then items of 100 bytes: the sixth (at 502) would end at 602.
    for (size_t at = 2; at + 1 < kXferOptionsBytes; at += 100) {
        // The length counts the whole item with its kind and length bytes, which is why items of
        // length 100 lie exactly 100 bytes apart: 2, 102, 202, 302, 402 and 502.
        options[at] = 7;
        options[at + 1] = 100;
    }
    XferTrimOptions(options);
    for (size_t at = 2; at < 502; at += 100)
        EXPECT_EQ(options[at + 1], 100) << at;
    // Byte 503 is the length of the item at 502. Only this item is changed; the five before it end
    // at 502 or earlier and keep their 100.
    EXPECT_EQ(options[503], 0);
    // A list that ends inside the 512 bytes is left alone.
    uint8_t shortList[kXferOptionsBytes] = {0, 1, 5, 10};
    // The item at 2 has length 10, so the next one is found at 2 + 10 = 12. Its length of 2 covers
    // just its own two bytes.
    shortList[12] = 0;
    shortList[13] = 2;  // end item
    XferTrimOptions(shortList);
    EXPECT_EQ(shortList[3], 10);
    EXPECT_EQ(shortList[13], 2);
}

// A format-9 header as an old writer made it: icon data in 16 bytes at
// 114, the options at 130, the 8-bit name at 642.
TEST(XferFormat9, HeaderIsReadInTheFormat32Layout) {
    Record r(kXferRecordBytes, 0);
    PutLe16(r.data(), 0, kXferEntryHeader);
    // The third word, at byte 10, is the version code, and 0 there means format 9. Words 7 to 15
    // are not written but are compared as well, so they rely on the zero fill of the record.
    const uint32_t sig[] = {0x27182818, 0x31415926, 0, 0x1659713E, 0, 0x5859813E};
    for (size_t i = 0; i < std::size(sig); ++i)
        PutLe32(r.data(), 2 + 4 * i, sig[i]);
    PutLe32(r.data(), 66, 3000);
    PutLe32(r.data(), 70, 4);
    PutLe32(r.data(), 74, 2);
    PutLe16(r.data(), 78, kXferKindFile);
    PutLe32(r.data(), 84, 777);
    r[114] = 3;  // row
    r[115] = 9;  // column
    PutLe16(r.data(), 116, 13);
    const uint16_t window[] = {10, 20, 300, 400};
    for (size_t i = 0; i < 4; ++i)
        PutLe16(r.data(), 118 + 2 * i, window[i]);
    // The pattern repeats only after 256 bytes, so options that the conversion moves to a place a
    // few bytes off do not match by chance.
    for (size_t i = 0; i < kXferOptionsBytes; ++i)
        r[130 + i] = static_cast<uint8_t>(i * 7 + 1);
    const char name[] = "Old \x82t\xe9";
    // The terminator is left out because the record is already zero there. In the literal, the
    // letter t is no hex digit and so ends the escape before it.
    std::memcpy(r.data() + 642, name, sizeof name - 1);

    // The buffer below comes from the cache, and this test has no fixture to start and stop it.
    CacheInit();
    FsBuffer* b = GetEmptyFsBuffer();
    std::memcpy(FsBufData(b), r.data(), r.size());
    // This call has to come before the decoding: it also converts the buffer to the format-32
    // layout, which is the layout XferDecodeHeader reads.
    ASSERT_EQ(StIsHeaderRecord(b), 1);
    BackupHeader h;
    // The decoder gets only the bytes, so the converted record must still carry the signature of
    // format 9.
    EXPECT_EQ(XferDecodeHeader(FsBufData(b), &h), kXferFormat9);
    PutEmptyFsBuffer(b);
    CacheShutdown();

    EXPECT_EQ(h.dataSize, 3000u);
    EXPECT_EQ(h.entry, 4u);
    EXPECT_EQ(h.parent, 2u);
    EXPECT_EQ(h.modified, 777u);
    EXPECT_EQ(h.icon.row, 3);
    EXPECT_EQ(h.icon.column, 9);
    // Format 32 keeps its 16-bit flags at 116, where the old layout has the type. The 13 stored
    // there must therefore arrive in the type and leave the flags at 0.
    EXPECT_EQ(h.icon.flags, 0);
    EXPECT_EQ(h.icon.type, 13u);
    EXPECT_EQ(h.icon.windowX, 10);
    EXPECT_EQ(h.icon.windowY, 20);
    EXPECT_EQ(h.icon.windowWidth, 300);
    EXPECT_EQ(h.icon.windowHeight, 400);
    EXPECT_EQ(h.icon.color, 0);
    EXPECT_EQ(h.icon.bits, 0u);
    for (size_t i = 0; i < kXferOptionsBytes; ++i)
        ASSERT_EQ(h.options[i], static_cast<uint8_t>(i * 7 + 1)) << i;
    EXPECT_EQ(std::u16string(h.name), u"Old \u00e9t\u00da");  // CP850 0x82, 0xE9
}

// Keeps the cache running around each test, since StIsHeaderRecord works on a cache buffer and not
// on plain bytes.
class XferSignature : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(CacheInit(), 0); }
    void TearDown() override { CacheShutdown(); }
    // StIsHeaderRecord of the record's bytes.
    static int32_t IsHeader(const Record& r) {
        // Each call takes a buffer of its own, because a buffer remembers a conversion. It goes
        // back before the result is compared, so a failing case holds no buffer.
        FsBuffer* b = GetEmptyFsBuffer();
        std::memcpy(FsBufData(b), r.data(), r.size());
        const int32_t rc = StIsHeaderRecord(b);
        PutEmptyFsBuffer(b);
        return rc;
    }
};

// Each case damages a fresh copy of one good record, so cases do not add up. The signature starts
// at byte 2 in words of four bytes: the 15th is at 2 + 4 * 14 = 58 and still counts, the 16th at
// 62 does not.
TEST_F(XferSignature, OnlyTheFirstFifteenWordsOfATemplateMakeAHeader) {
    Record good(kXferRecordBytes);
    StInitRecord(good.data(), kXferEntryHeader, kXferFlagFormat32);
    struct Case {
        const char* what;
        void (*damage)(Record&);
        int32_t header;
    };
    const Case cases[] = {
        {"as made", [](Record&) {}, 1},
        {"16th word ignored", [](Record& r) { PutLe32(r.data(), 62, 0xDEADBEEF); }, 1},
        {"end record", [](Record& r) { PutLe16(r.data(), 0, kXferEndRecord); }, 1},
        {"15th word", [](Record& r) { PutLe32(r.data(), 58, 1); }, 0},
        {"version 0x30", [](Record& r) { PutLe32(r.data(), 10, 0x30); }, 0},
        {"type 4", [](Record& r) { PutLe16(r.data(), 0, 4); }, 0},
        {"kind 2", [](Record& r) { PutLe16(r.data(), 78, 2); }, 0},
        // Fork data that begins like a big-endian header of another stream.
        {"00 02, foreign signature",
         [](Record& r) {
             // In host order the bytes 00 02 read as type 0x0200, not 2, and the 0x55 fill matches
             // no signature either.
             r.assign(kXferRecordBytes, 0x55);
             r[0] = 0;
             r[1] = 2;
         },
         0},
        {"only the first words",
         [](Record& r) {
             // Here the type and the first two signature words are right, but the version code at
             // byte 10 reads 0x55555555, which belongs to no format.
             r.assign(kXferRecordBytes, 0x55);
             PutLe16(r.data(), 0, 2);
             PutLe32(r.data(), 2, 0x27182818);
             PutLe32(r.data(), 6, 0x31415926);
         },
         0},
    };
    for (const Case& c : cases) {
        Record r = good;
        c.damage(r);
        EXPECT_EQ(IsHeader(r), c.header) << c.what;
    }
}

// Most fields get values whose bytes all differ, so a field that is not swapped, or is swapped
// with the wrong width, shows up in the checks.
TEST_F(XferSignature, NetworkOrderSwapsHeaderFieldsOnlyAndReturns) {
    BackupHeader h;
    h.entry = 0x01020304;
    h.parent = 7;
    h.kind = kXferKindContainer;
    h.protection = 0x0033;
    h.icon.row = 5;
    h.icon.flags = 0x0102;
    h.icon.type = 0x0A0B0C0D;
    h.icon.windowX = 0x0506;
    h.icon.bits = 0x11223344;
    h.name[0] = u'N';
    h.optionsSize = 0x2000;
    h.objectModified = 0xA1A2A3A4;
    h.createdCopy = 0xB1B2B3B4;
    h.ownFileId = 0xC1C2C3C4;
    Record host(kXferRecordBytes);
    XferEncodeHeader(h, kXferFlagFormat32, host.data());
    Record net = host;
    StSwapRecord(net.data(), true, kXferFormat32);
    EXPECT_EQ(GetBe16(net.data(), 0), kXferEntryHeader);
    EXPECT_EQ(GetBe32(net.data(), 2), 0x27182818u);
    EXPECT_EQ(GetBe32(net.data(), 70), 0x01020304u);
    EXPECT_EQ(GetBe16(net.data(), 78), 1);
    EXPECT_EQ(GetBe16(net.data(), 112), 0x0033);
    EXPECT_EQ(net[114], 5);  // row and column bytes stay
    EXPECT_EQ(GetBe16(net.data(), 116), 0x0102);
    EXPECT_EQ(GetBe32(net.data(), 118), 0x0A0B0C0Du);
    EXPECT_EQ(GetBe16(net.data(), 122), 0x0506);
    EXPECT_EQ(GetBe32(net.data(), 134), 0x11223344u);
    EXPECT_EQ(GetBe16(net.data(), kXferOffName), u'N');
    EXPECT_EQ(GetBe32(net.data(), kXferOffOptionsSize), 0x2000u);
    EXPECT_EQ(GetLe32(net.data(), 828), 0xA1A2A3A4u);  // always little-endian
    EXPECT_EQ(GetLe32(net.data(), 832), 0xB1B2B3B4u);
    EXPECT_EQ(GetLe32(net.data(), 836), 0xC1C2C3C4u);
    // A swapped record matches its template only when read big-endian, so the signature alone
    // tells the byte order of a record.
    EXPECT_EQ(XferSignatureFormat(net.data(), true), kXferFormat32);
    EXPECT_EQ(XferSignatureFormat(net.data(), false), 0);
    StSwapRecord(net.data(), false, kXferFormat32);
    // Comparing all 1024 bytes also covers the fields that have no check of their own above.
    EXPECT_EQ(net, host);
}

TEST(XferBackupTimes, OnlyVersionOneIsReadAndVersionOneIsWritten) {
    uint8_t bytes[kBackupTimesBytes];
    // The 7 is there to be ignored: the encoder writes version 1 whatever the struct says.
    BackupTimesEncode(BackupTimes{7, 100, 200}, bytes);
    EXPECT_EQ(GetLe32(bytes, 0), 1u);
    BackupTimes t = BackupTimesDecode(bytes, sizeof bytes);
    EXPECT_EQ(t.version, 1u);
    EXPECT_EQ(t.lastFull, 100u);
    EXPECT_EQ(t.lastIncremental, 200u);
    // With an unknown version the dates are dropped as well, and the version itself reads as 0
    // rather than 2.
    PutLe32(bytes, 0, 2);
    t = BackupTimesDecode(bytes, sizeof bytes);
    EXPECT_EQ(t.version, 0u);
    EXPECT_EQ(t.lastFull, 0u);
    EXPECT_EQ(t.lastIncremental, 0u);
    EXPECT_EQ(BackupTimesDecode(bytes, 8).lastFull, 0u);  // a short file
}

TEST(XferTapeHeader, LittleEndianWithTheNameCutTo99Characters) {
    TapeVolumeHeader h;
    h.formatWord = kTapeFormatWord;
    h.type = kTapeBackup;
    h.time = 0x11223344;
    h.sequence = 1;
    // Filling all the units leaves the encoder no terminator to find. The name starts at byte 10,
    // so the last kept character is unit 98 at byte 206, and unit 99 at byte 208 must be zero.
    for (size_t i = 0; i < kTapeNameUnits; ++i)
        h.name[i] = u'w';  // no terminator: the encoder cuts it
    uint8_t raw[kTapeVolumeHeaderBytes];
    TapeVolumeHeaderEncode(h, raw);
    EXPECT_EQ(GetLe16(raw, 0), 2);
    EXPECT_EQ(GetLe16(raw, 2), 2);
    EXPECT_EQ(GetLe32(raw, 4), 0x11223344u);
    EXPECT_EQ(GetLe16(raw, 8), 1);
    EXPECT_EQ(GetLe16(raw, 10 + 2 * 98), u'w');
    EXPECT_EQ(GetLe16(raw, 10 + 2 * 99), 0);
    const TapeVolumeHeader back = TapeVolumeHeaderDecode(raw);
    EXPECT_EQ(std::u16string(back.name), std::u16string(99, u'w'));
}

}  // namespace
