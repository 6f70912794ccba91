// Tests of Glossa's message catalogues, start-up, dates and collation.
#include <gtest/gtest.h>

#include <string>

#include "platform/glossa/glossa.h"
#include "platform/glossa/test_msgdir.h"
#include "platform/kernel/test_env.h"

namespace {

// One file carries the tolerated forms together: a comment and blank lines ahead of the header, a
// CR at the header's end, and ids in hex and decimal. The doubled backslashes in the source put a
// single backslash into the file, so the loader has to undo the escapes.
TEST(MessageCatalog, LoadsTextsWithEscapesAndIdsInBothForms) {
    TestMsgDir dir;
    dir.Write("en", "7-3.msg",
              "# comment\n\n  \t\ncatalogue 7 variant 3\r\n"
              "0x10 = First\n"
              "17=  tab\\there\\\\ and\\nnewline\n"
              "0x12 =\n"
              "19 = caf\xC3\xA9 \xE2\x82\xAC\n");
    const int32_t h = MMLoadMsgs("en", 7, 3, 0);
    ASSERT_GT(h, 0);
    EXPECT_EQ(std::u16string(MMGetMsgStr(h, 0x10)), u"First");
    EXPECT_EQ(std::u16string(MMGetMsgStr(h, 17)), u"tab\there\\ and\nnewline");
    // An id with nothing after its '=' has an empty text, which callers can tell from the null
    // that the unknown id 20 gives.
    EXPECT_EQ(std::u16string(MMGetMsgStr(h, 0x12)), u"");
    // The two-byte and three-byte UTF-8 sequences each become one 16-bit unit, U+00E9 and U+20AC.
    EXPECT_EQ(std::u16string(MMGetMsgStr(h, 19)), u"caf\u00E9 \u20AC");
    EXPECT_EQ(MMGetMsgStr(h, 20), nullptr);
    // Loading the same file twice must give two independent handles: after the first is unloaded,
    // its lookups fail and a second unload is refused, while the other handle still returns its
    // texts.
    const int32_t again = MMLoadMsgs("en", 7, 3, 0);
    EXPECT_GT(again, 0);
    EXPECT_NE(again, h);
    EXPECT_EQ(MMUnloadMsgs(h), kGlossaOk);
    EXPECT_EQ(MMGetMsgStr(h, 0x10), nullptr);
    EXPECT_EQ(MMUnloadMsgs(h), kGlossaBadHandle);
    EXPECT_EQ(std::u16string(MMGetMsgStr(again, 0x10)), u"First");
    EXPECT_EQ(MMUnloadMsgs(again), kGlossaOk);
}

TEST(MessageCatalog, MissingFilesAndBadLanguagesAreRefused) {
    TestMsgDir dir;
    // The trace must hold the full path built from folder, language, catalogue and variant, so
    // that a missing file can be found from the message alone.
    const auto [rc, trace] = TestTraced([] { return MMLoadMsgs("en", 1, 2, 0); });
    EXPECT_EQ(rc, kGlossaNoCatalog);
    EXPECT_NE(trace.find(dir.root() + "/en/1-2.msg"), std::string::npos) << trace;
    // The language becomes part of a path, so names with '/' or '.' are refused before any file is
    // looked for. "abcdefghijklmnop" has 16 letters, one more than kGlossaLanguageChars.
    for (const char* bad : {"", "../en", "en/x", "abcdefghijklmnop", "e n"})
        EXPECT_EQ(MMLoadMsgs(bad, 1, 2, 0), kGlossaBadArg) << bad;
    EXPECT_EQ(MMLoadMsgs(nullptr, 1, 2, 0), kGlossaBadArg);
}

TEST(MessageCatalog, DamagedFilesLoadNothingAndNameTheLine) {
    struct Case {
        const char* text;
        size_t line;
    };
    // 1025 units are one more than kMMTextUnits; the 1024-unit text further down must load.
    const std::string longText(1025, 'x');
    const std::string longLine = "catalogue 5 variant 6\n1 = " + longText + "\n";
    const Case cases[] = {
        {"0x10 = no header\n", 1},
        {"catalogue 5 variant 7\n", 1},  // another variant than the file's name
        {"catalogue 5 variant 6 more\n", 1},
        {"catalogue 5 variant 6\n1 = a\n1 = b\n", 3},
        {"catalogue 5 variant 6\n\n0x1G = a\n", 3},
        {"catalogue 5 variant 6\n1 text without equals\n", 2},
        {"catalogue 5 variant 6\n1 = bad \\q escape\n", 2},
        {"catalogue 5 variant 6\n1 = ends in \\\n", 2},
        {"catalogue 5 variant 6\n4294967296 = too big\n", 2},
        {"catalogue 5 variant 6\n1 = \xC3(\n", 2},
        {"# only\n", 0},
        {longLine.c_str(), 2},
    };
    for (const Case& c : cases) {
        TestMsgDir dir;
        dir.Write("en", "5-6.msg", c.text);
        const auto [rc, trace] = TestTraced([] { return MMLoadMsgs("en", 5, 6, 0); });
        EXPECT_EQ(rc, kGlossaBadCatalog) << c.text;
        EXPECT_NE(trace.find("5-6.msg is damaged at line " + std::to_string(c.line)),
                  std::string::npos)
            << trace;
    }
    // Exactly 1024 units is a text; a file above the size limit is damage.
    TestMsgDir dir;
    dir.Write("en", "5-6.msg", "catalogue 5 variant 6\n1 = " + std::string(1024, 'y') + "\n");
    const int32_t h = MMLoadMsgs("en", 5, 6, 0);
    ASSERT_GT(h, 0);
    EXPECT_EQ(std::u16string(MMGetMsgStr(h, 1)).size(), 1024u);
    MMUnloadMsgs(h);
    // The long line is a comment, which the loader would otherwise skip, so only the file's size
    // can make this load fail.
    dir.Write("en", "5-6.msg",
              "catalogue 5 variant 6\n#" + std::string(kMMFileBytes, 'z') + "\n");
    EXPECT_EQ(MMLoadMsgs("en", 5, 6, 0), kGlossaBadCatalog);
}

TEST(MessageCatalog, DefaultLanguageAndStartUp) {
    TestMsgDir dir;
    {
        // A null value removes the variable for the length of the block, which brings out the
        // built-in "en".
        ScopedEnv unset("ZORLO_LANGUAGE", nullptr);
        EXPECT_STREQ(GetLocDefLanguage(), "en");
        const auto [rc, trace] = TestTraced([] { return GlossaStartUp(); });
        // Start-up looks for the language's folder and not for a particular catalogue. It fails
        // while nothing has been written for "en" and succeeds once the first file is there.
        EXPECT_EQ(rc, kGlossaNoCatalog);
        EXPECT_NE(trace.find(dir.root() + "/en"), std::string::npos) << trace;
        dir.Write("en", "1-1.msg", "catalogue 1 variant 1\n1 = English\n");
        EXPECT_EQ(GlossaStartUp(), kGlossaOk);
        GlossaShutDown();
    }
    {
        // The language is read afresh on every call, so the change takes effect without another
        // start-up. The load fails although the English file exists: there is no fall-back from
        // "de" to "en".
        ScopedEnv de("ZORLO_LANGUAGE", "de");
        EXPECT_STREQ(GetLocDefLanguage(), "de");
        EXPECT_EQ(MMLoadSysDftMsgs(1, 1), kGlossaNoCatalog);
        dir.Write("de", "1-1.msg", "catalogue 1 variant 1\n1 = Deutsch\n");
        const int32_t h = MMLoadSysDftMsgs(1, 1);
        ASSERT_GT(h, 0);
        EXPECT_EQ(std::u16string(MMGetMsgStr(h, 1)), u"Deutsch");
        MMUnloadMsgs(h);
    }
    {
        // With no valid language name the two calls answer differently: start-up reports a missing
        // catalogue, while the load reports a bad argument.
        ScopedEnv tooLong("ZORLO_LANGUAGE", "abcdefghijklmnop");
        EXPECT_EQ(GetLocDefLanguage(), nullptr);
        EXPECT_EQ(GlossaStartUp(), kGlossaNoCatalog);
        EXPECT_EQ(MMLoadSysDftMsgs(1, 1), kGlossaBadArg);
    }
}

// The catalogues the build ships are found beside the programs.
TEST(MessageCatalog, ShippedCataloguesLoad) {
    // With ZORLO_MSG_DIR unset the catalogues come from the msg folder under GetTvPath(), not from
    // a test folder.
    ScopedEnv unset("ZORLO_MSG_DIR", nullptr);
    ScopedEnv noDir("ZORLO_DIR", nullptr);
    ASSERT_EQ(GlossaStartUp(), kGlossaOk);
    const int32_t titles = MMLoadSysDftMsgs(49161, 940617);
    ASSERT_GT(titles, 0);
    EXPECT_EQ(std::u16string(MMGetMsgStr(titles, 0x10004)), u"Date and Time");
    EXPECT_EQ(std::u16string(MMGetMsgStr(titles, 0x50015)), u"Blocks");
    // These loops ask only that each id in the range has a text; the wording is checked for a few
    // single ids.
    for (uint32_t id = 0x40001; id <= 0x4001B; ++id)
        EXPECT_NE(MMGetMsgStr(titles, id), nullptr) << std::hex << id;
    for (uint32_t id = 0x50001; id <= 0x50017; ++id)
        EXPECT_NE(MMGetMsgStr(titles, id), nullptr) << std::hex << id;
    const int32_t stats = MMLoadSysDftMsgs(32790, 940712);
    ASSERT_GT(stats, 0);
    EXPECT_EQ(std::u16string(MMGetMsgStr(stats, 0x60008)), u"File Drawer");
    const int32_t listing = MMLoadSysDftMsgs(49165, 940617);
    ASSERT_GT(listing, 0);
    for (uint32_t id = 0x10002; id <= 0x10008; ++id)
        EXPECT_NE(MMGetMsgStr(listing, id), nullptr) << std::hex << id;
    MMUnloadMsgs(titles);
    MMUnloadMsgs(stats);
    MMUnloadMsgs(listing);
}

TEST(MMFormatMsg, InsertsInTheirOrderAndReportsTheUnitsWritten) {
    // The null third entry must insert nothing, just like a number beyond the count.
    const char16_t* texts[] = {u"one", u"two", nullptr};
    struct Case {
        const char16_t* text;
        int32_t count;
        std::u16string want;
    };
    // "%2" with count 1 stays empty although the array has a second entry, so the count and not
    // the array decides. A '%' at the very end, "%0" and "%a" are no inserts and are copied as
    // they stand.
    const Case cases[] = {
        {u"%2 of %1", 2, u"two of one"},
        {u"100%% %1%", 1, u"100% one%"},
        {u"%3 and %9 are empty", 3, u" and  are empty"},
        {u"%2 beyond the count", 1, u" beyond the count"},
        {u"%0 %a", 2, u"%0 %a"},
        {u"", 0, u""},
    };
    for (const Case& c : cases) {
        char16_t buf[64];
        // The result includes the terminator, hence the + 1; the date and number calls return the
        // length without it.
        EXPECT_EQ(MMFormatMsg(buf, 64, c.text, c.count, texts),
                  static_cast<int32_t>(c.want.size() + 1));
        EXPECT_EQ(std::u16string(buf), c.want);
    }
    char16_t small[11];
    // "two of one" is 10 units, so 11 is the smallest size that works and 10 must fail with an
    // empty buffer.
    EXPECT_EQ(MMFormatMsg(small, 11, u"%2 of %1", 2, texts), 11);  // 10 units and the end
    EXPECT_EQ(MMFormatMsg(small, 10, u"%2 of %1", 2, texts), kGlossaBufferTooSmall);
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(MMFormatMsg(small, 0, u"x", 0, nullptr), kGlossaBadArg);
    EXPECT_EQ(MMFormatMsg(small, 10, nullptr, 0, nullptr), kGlossaBadArg);
}

TEST(Dates, LocalTextAndDifference) {
    struct Case {
        uint32_t seconds;
        int32_t offset;
        std::u16string want;
    };
    // The cases cover a local time before 1970, the leap day of a century year that is divisible
    // by 400, an offset that moves 22:13:20 UTC to 23:13:20, and the largest seconds value.
    const Case cases[] = {
        {0, 0, u"1970-01-01 00:00:00"},
        {0, -3600, u"1969-12-31 23:00:00"},
        {951782400, 0, u"2000-02-29 00:00:00"},
        {1700000000, 3600, u"2023-11-14 23:13:20"},
        {UINT32_MAX, 0, u"2106-02-07 06:28:15"},
    };
    for (const Case& c : cases) {
        GlossaDateTime d{c.seconds, 0, c.offset};
        char16_t buf[32];
        EXPECT_EQ(DtLocalToMStr(buf, 32, &d, 0, 0), 19);
        EXPECT_EQ(std::u16string(buf), c.want);
    }
    // 90000 seconds are 25 hours, beyond the 24 that a record may carry.
    GlossaDateTime bad{0, 0, 90000};
    char16_t buf[32];
    EXPECT_EQ(DtLocalToMStr(buf, 32, &bad, 0, 0), kGlossaBadArg);
    EXPECT_EQ(DtLocalToMStr(buf, 32, nullptr, 0, 0), kGlossaBadArg);
    GlossaDateTime ok{0, 0, 0};
    // The text is 19 units long, so a size of 19 leaves no room for the terminator.
    EXPECT_EQ(DtLocalToMStr(buf, 19, &ok, 0, 0), kGlossaBufferTooSmall);

    // The offsets differ on purpose: they play no part in the difference, which is 1000 - 1060 =
    // -60 seconds and 200 - 100 = 100 milliseconds.
    GlossaDateTime a{1000, 200, 3600}, b{1060, 100, 0}, diff;
    ASSERT_EQ(DtSubtract(&diff, &a, &b), kGlossaOk);
    EXPECT_EQ(static_cast<int32_t>(diff.seconds), -60);
    EXPECT_EQ(diff.millis, 100u);
    EXPECT_EQ(DtSubtract(&diff, nullptr, &b), kGlossaBadArg);

    GlossaDateTime now;
    ASSERT_EQ(FDTNow(&now), 0);
    // A record starts out as all zeros, so this lower bound shows that the clock was really read.
    EXPECT_GT(now.seconds, 1700000000u);
    EXPECT_LT(now.millis, 1000u);
    EXPECT_NE(FDTNow(nullptr), 0);
}

TEST(Collation, UpperImagesFirstThenUnits) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int sign;
    };
    // A null string sorts below even the empty one. "ABC" against "abd" is settled by 'C' and 'D'
    // in the upper-case images; the case of the letters counts only when the images are the same.
    const Case cases[] = {
        {u"abc", u"ABC", 1},   // equal images; 'a' above 'A'
        {u"abc", u"abd", -1},
        {u"ABC", u"abd", -1},  // the images decide before the units
        {u"ab", u"abc", -1},
        {u"\u00E9t\u00E9", u"\u00C9T\u00C9", 1},
        {u"\u00E9", u"f", 1},  // U+00C9 above 'F'
        {u"x", u"x", 0},
        {nullptr, u"", -1},
        {nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        const int32_t r = SRTMStrCompare2(c.a, c.b);
        // Only the sign of the result is promised, so it is reduced to -1, 0 or 1 before
        // comparing.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        // Swapping the arguments must turn the sign round, which a sort depends on.
        const int32_t back = SRTMStrCompare2(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
    }
}

}  // namespace
