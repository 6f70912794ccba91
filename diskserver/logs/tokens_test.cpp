// Tests of tokens, token messages and their texts, with catalogues of the
// test's own.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "diskserver/logs/tokencatalog.h"
#include "diskserver/logs/tokenmsg.h"
#include "platform/glossa/test_msgdir.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr uint32_t kCat = 7001;
constexpr uint32_t kVariant = 11;

// A context of the kernel's memory for each test, and a catalogue folder
// with catalogue 7001 variant 11.
class Tokens : public testing::Test {
  protected:
    // Text 1 names its inserts in reverse order, so a formatter that ignored the numbers would be
    // caught.
    void SetUp() override {
        ctx = TokenCtxCreate(Alloc, TvFree, nullptr);
        ASSERT_NE(ctx, nullptr);
        msgs.Write("en", "7001-11.msg",
                   "catalogue 7001 variant 11\n"
                   "1 = %2 of %1\n"
                   "2 = %1 and %2\n"
                   "3 = No inserts\n");
    }
    // Messages use the context's memory, so each test destroys its own before this runs.
    void TearDown() override { TokenCtxDestroy(ctx); }

    // The message's text as a string, its error in *error; "<null>" for none.
    std::u16string Text(const TokenMsg* msg, int32_t* error, const char* language = nullptr) {
        // TokenMsgText takes a null `error`, so tests that look only at the text may pass null.
        MChar* text = TokenMsgText(msg, language, error, 0);
        std::u16string out = text != nullptr ? std::u16string(text) : u"<null>";
        // The text has been copied by now. A null text takes this path as well.
        TokenMsgFreeText(msg, text);
        return out;
    }

    // `count` goes into the header and may differ from the number of values, which is how the
    // tests make a message whose two counts disagree.
    TokenMsg* IntMsg(uint32_t catalogue, uint32_t id, uint32_t count,
                     std::initializer_list<int32_t> values) {
        std::vector<Token> args;
        for (int32_t v : values)
            args.push_back(Token{kTokenInt, {static_cast<uint32_t>(v), nullptr}});
        return TokenMsgCreate(ctx, catalogue, kVariant, id, count, args);
    }

    TestMsgDir msgs;
    TokenCtx* ctx = nullptr;
};

TEST_F(Tokens, MessageTextEdgeCases) {
    struct Case {
        const char* what;
        std::function<TokenMsg*()> make;
        std::u16string text;
        int32_t error;
    };
    // The hex cases show the form "0x0", then the digits without leading zeros, then "H": 255
    // gives 0x0FFH. Zero still shows one digit, 0x00H. The two plain cases with a wrong id or two
    // tokens give no text and yet no error.
    const Case cases[] = {
        {"catalogue 0", [&] { return IntMsg(0, 5, 1, {5}); }, u"", 0},
        {"plain integer", [&] { return TokenIntMsg(ctx, 1234); }, u"1,234", 0},
        {"plain negative", [&] { return TokenIntMsg(ctx, -5); }, u"-5", 0},
        {"plain, id 0x10004",
         [&] { return IntMsg(kTokenPlainCatalog, 0x10004, 1, {1}); }, u"<null>", 0},
        {"plain, two tokens",
         [&] { return IntMsg(kTokenPlainCatalog, kTokenPlainId, 2, {1, 2}); }, u"<null>", 0},
        {"header 3, two tokens", [&] { return IntMsg(kCat, 2, 3, {1, 2}); }, u"%1 and %2", 0},
        {"inserts in order", [&] { return IntMsg(kCat, 1, 2, {1000, 2}); }, u"2 of 1,000", 0},
        {"hex 0", [&] { return TokenHexMsg(ctx, 0); }, u"0x00H", 0},
        {"hex 255", [&] { return TokenHexMsg(ctx, 255); }, u"0x0FFH", 0},
        {"hex top", [&] { return TokenHexMsg(ctx, 0xFFFFFFFF); }, u"0x0FFFFFFFFH", 0},
        {"text", [&] { return TokenTextMsg(ctx, u"Disk \u00C9"); }, u"Disk \u00C9", 0},
        {"empty text", [&] { return TokenEmptyTextMsg(ctx); }, u"", 0},
        {"missing id", [&] { return IntMsg(kCat, 99, 1, {1}); }, u"<null>", kTokenNotInCatalog},
        {"missing catalogue", [&] { return IntMsg(4242, 1, 1, {1}); }, u"<null>",
         kTokenNotInCatalog},
        {"header 1, no tokens, missing id", [&] { return IntMsg(kCat, 98, 1, {}); }, u"<null>",
         kTokenNotInCatalog},
    };
    for (const Case& c : cases) {
        TokenMsg* msg = c.make();
        ASSERT_NE(msg, nullptr) << c.what;
        // Starts at 1, which no case expects, so a call that failed to set it would show.
        int32_t error = 1;
        EXPECT_EQ(Text(msg, &error), c.text) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        TokenMsgDestroy(msg);
    }
    // The null message is tried on TokenMsgText directly, as there is no text or message to free.
    int32_t error = 0;
    EXPECT_EQ(TokenMsgText(nullptr, nullptr, &error, 0), nullptr);
    EXPECT_EQ(error, kTokenNoMsg);
}

TEST_F(Tokens, TokenAndMessageEdgeCases) {
    // Types 0 and 6 make no token; 1 to 5 do.
    EXPECT_EQ(TokenCreate(ctx, 0, {}), nullptr);
    // Type codes are checked at both ends of their range.
    EXPECT_EQ(TokenCreate(ctx, 6, {}), nullptr);
    Token* hex = TokenCreate(ctx, kTokenHex, {9, nullptr});
    ASSERT_NE(hex, nullptr);
    TokenDestroy(ctx, hex);

    // Setting the token at index == count is refused and changes nothing.
    TokenMsg* msg = IntMsg(kCat, 2, 2, {10, 20});
    // The message has two tokens, so the last valid index is 1.
    EXPECT_EQ(TokenMsgSetToken(msg, 2, kTokenInt, {30, nullptr}), kTokenBadIndex);
    // Index 0 is valid here, so the refusal is due to type 9 alone.
    EXPECT_EQ(TokenMsgSetToken(msg, 0, 9, {30, nullptr}), kTokenNoValue);
    EXPECT_EQ(TokenMsgCount(msg), 2);
    EXPECT_EQ(Text(msg, nullptr), u"10 and 20");
    // Replaces the type together with the value: the second insert goes from the integer 20 to hex
    // 30, which is 1E.
    EXPECT_EQ(TokenMsgSetToken(msg, 1, kTokenHex, {30, nullptr}), 0);
    EXPECT_EQ(Text(msg, nullptr), u"10 and 0x01EH");
    EXPECT_EQ(TokenMsgSetToken(nullptr, 0, kTokenInt, {}), kTokenNoMsg);

    // Messages that differ in their second integer compare as its difference.
    TokenMsg* a = IntMsg(kCat, 2, 2, {10, 25});
    TokenMsg* b = IntMsg(kCat, 2, 2, {10, 18});
    int32_t error = 1;
    // 25 - 18 = 7: the result is a difference, not just a sign.
    EXPECT_EQ(TokenMsgCompare(a, b, &error), 7);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(TokenMsgCompare(b, a, nullptr), -7);
    TokenMsg* dup = TokenMsgDup(a);
    EXPECT_EQ(TokenMsgCompare(a, dup, nullptr), 0);
    // A missing message also compares as 0, so only the error tells it from an equal one.
    EXPECT_EQ(TokenMsgCompare(a, nullptr, &error), 0);
    EXPECT_EQ(error, kTokenNoMsg);
    for (TokenMsg* m : {msg, a, b, dup})
        TokenMsgDestroy(m);
}

// A catalogue is loaded once per number and language; another variant of a
// loaded number gets the first.
// Texts grow in steps of 256 units up to 64 Ki units; beyond that, none.
TEST_F(Tokens, FormattedTextsAreCappedAt64KiUnits) {
    // The text repeats one insert 512 times, so the result has 512 units for each unit of the
    // insert.
    std::string many;
    for (int i = 0; i < 512; ++i)
        many += "%1";
    msgs.Write("en", "7004-1.msg", "catalogue 7004 variant 1\n1 = " + many + "\n");
    struct Case {
        size_t tokenUnits;
        bool made;
    };
    // 512 * 128 = 65536 is exactly 64 Ki units and still allowed; 512 * 129 = 66048 is over. The
    // pair 128 and 129 fixes the limit as inclusive.
    for (const Case& c : {Case{100, true}, Case{128, true}, Case{129, false}, Case{200, false}}) {
        std::u16string insert(c.tokenUnits, u'x');
        // The token only points into `insert`, which must live until the message has made its
        // copy.
        const Token token{kTokenMStr, {0, insert.data()}};
        TokenMsg* msg = TokenMsgCreate(ctx, 7004, 1, 1, 1, {&token, 1});
        int32_t error = 0;
        const std::u16string text = Text(msg, &error);
        EXPECT_EQ(text != u"<null>", c.made) << c.tokenUnits;
        if (c.made) {
            EXPECT_EQ(text.size(), 512 * c.tokenUnits);
        } else {
            // A text over the limit is reported like a failed allocation, because TokenMsgText
            // gives that status for each null from the formatter.
            EXPECT_EQ(error, kTokenNoMemory);
        }
        TokenMsgDestroy(msg);
    }
}

// A date or string token without its value shows as the empty text.
TEST_F(Tokens, TokensWithoutTheirValueShowEmpty) {
    for (uint16_t type : {kTokenDate, kTokenMStr}) {
        // A plain message with one token is made first and its token replaced, so the message
        // keeps the form that TokenMsgText accepts as plain.
        TokenMsg* msg = TokenIntMsg(ctx, 1);
        ASSERT_EQ(TokenMsgSetToken(msg, 0, type, {}), 0);
        int32_t error = 1;
        EXPECT_EQ(Text(msg, &error), u"");
        EXPECT_EQ(error, 0);
        TokenMsgDestroy(msg);
    }
}

TEST_F(Tokens, CatalogueCacheLoadsOnce) {
    // Text 3 differs between the variants, so the words returned below show which file was loaded.
    msgs.Write("en", "7001-12.msg", "catalogue 7001 variant 12\n3 = Other variant\n");
    const int32_t first = TokenCatalogGet(ctx, "en", kCat, kVariant);
    ASSERT_GT(first, 0);
    EXPECT_EQ(TokenCatalogGet(ctx, nullptr, kCat, kVariant), first);  // "en" is the default
    // Variant 12 gets the handle of variant 11, since the number and language were already loaded.
    EXPECT_EQ(TokenCatalogGet(ctx, "en", kCat, 12), first);
    EXPECT_EQ(TokenListCount(ctx->catalogs), 1u);
    EXPECT_EQ(std::u16string(TokenCatalogText(ctx, "en", kCat, 12, 3)), u"No inserts");
    // A failed load leaves the list at one entry, so a missing catalogue is not remembered as
    // missing.
    EXPECT_EQ(TokenCatalogGet(ctx, "en", 4242, 1), 0);  // not there: nothing recorded
    EXPECT_EQ(TokenListCount(ctx->catalogs), 1u);
    // Languages are compared on their first 15 characters.
    msgs.Write("abcdefghijklmno", "7001-11.msg", "catalogue 7001 variant 11\n3 = Long\n");
    // The name has exactly 15 characters, the longest that is compared in full. The same catalogue
    // number in another language gets its own handle.
    const int32_t longName = TokenCatalogGet(ctx, "abcdefghijklmno", kCat, kVariant);
    ASSERT_GT(longName, 0);
    EXPECT_NE(longName, first);
    EXPECT_EQ(TokenCatalogGet(ctx, "abcdefghijklmno", kCat, kVariant), longName);
    EXPECT_EQ(TokenListCount(ctx->catalogs), 2u);
    // Destroying the context unloads what it loaded.
    TokenCtxDestroy(ctx);
    // A new context takes the place of the destroyed one because TearDown destroys whatever ctx
    // holds.
    ctx = TokenCtxCreate(Alloc, TvFree, nullptr);
    // The handles outlive the context as plain numbers, so asking for a text by them shows that
    // the catalogues are gone.
    EXPECT_EQ(MMGetMsgStr(first, 3), nullptr);
    EXPECT_EQ(MMGetMsgStr(longName, 3), nullptr);
}

TEST_F(Tokens, DamagedCatalogueGivesNotInCatalogueAndNamesTheLine) {
    msgs.Write("en", "7002-1.msg", "catalogue 7002 variant 1\n1 = fine\n1 = twice\n");
    // Header count and token list are both empty, so the counts agree and only the catalogue can
    // fail.
    TokenMsg* msg = TokenMsgCreate(ctx, 7002, 1, 1, 0, {});
    const auto [text, trace] = TestTraced([&] {
        int32_t error = 0;
        MChar* t = TokenMsgText(msg, "en", &error, 0);
        EXPECT_EQ(error, kTokenNotInCatalog);
        return t;
    });
    EXPECT_EQ(text, nullptr);
    EXPECT_NE(trace.find("7002-1.msg is damaged at line 3"), std::string::npos) << trace;
    TokenMsgDestroy(msg);
}

TEST_F(Tokens, EveryTypeHasItsTextAndCopiesDeeply) {
    // 1700000000 is 22:13:20 UTC on 14 November 2023; the offset of 3600 seconds moves it to the
    // 23:13:20 expected below. The 250 does not show in the text.
    GlossaDateTime date{1700000000, 250, 3600};
    int32_t error = 0;
    TokenNumber number;
    number.value = -1234567;
    // '.' groups the digits by three and parentheses stand for the minus sign, so -1234567 shows
    // as (1.234.567).
    number.format = NFGetCustomFormat(kNfFixed, ',', '.', 3, kNfNegParentheses, 0, 2, 0, '0',
                                      &error);
    ASSERT_NE(number.format, 0u);
    const Token args[] = {
        {kTokenDate, {0, &date}},
        {kTokenInt, {static_cast<uint32_t>(-42), nullptr}},
        {kTokenMStr, {0, const_cast<MChar*>(u"Name")}},
        {kTokenNumber, {0, &number}},
        {kTokenHex, {0xABC, nullptr}},
    };
    msgs.Write("en", "7003-1.msg", "catalogue 7003 variant 1\n1 = %1|%2|%3|%4|%5\n");
    TokenMsg* msg = TokenMsgCreate(ctx, 7003, 1, 1, 5, args);
    ASSERT_EQ(TokenMsgCount(msg), 5);
    // The message owns copies: changing the sources changes nothing.
    date.seconds = 0;
    // The format is destroyed before the text is made, so the message has to hold a format of its
    // own.
    NFDestroyFormat(number.format);
    EXPECT_EQ(Text(msg, nullptr), u"2023-11-14 23:13:20|-42|Name|(1.234.567)|0x0ABCH");
    TokenMsg* dup = TokenMsgDup(msg);
    EXPECT_EQ(TokenMsgCompare(msg, dup, nullptr), 0);
    EXPECT_EQ(Text(dup, nullptr), Text(msg, nullptr));
    // The original goes first, so the text of the duplicate below fails if the two share any
    // value.
    TokenMsgDestroy(msg);
    EXPECT_EQ(Text(dup, nullptr), u"2023-11-14 23:13:20|-42|Name|(1.234.567)|0x0ABCH");
    const GlossaDateTime now{5, 0, 0};
    TokenMsg* plainDate = TokenDateMsg(ctx, &now);
    ASSERT_NE(TokenDateMsgValue(plainDate), nullptr);
    EXPECT_EQ(TokenDateMsgValue(plainDate)->seconds, 5u);
    // The duplicate does begin with a date, but it is a catalogue message with five tokens and not
    // a plain date.
    EXPECT_EQ(TokenDateMsgValue(dup), nullptr);
    TokenMsgDestroy(plainDate);
    TokenMsgDestroy(dup);
}

TEST_F(Tokens, CompareOrdersMissingValuesFirst) {
    const GlossaDateTime early{100, 0, 0}, late{160, 0, 0};
    // Both numbers have format 0 and empty extras, so only their values can decide the order.
    TokenNumber n5{5, 0, {}}, n9{9, 0, {}};
    struct Case {
        Token a, b;
        int sign;
    };
    // Some pairs catch tempting shortcuts. "abc" before "ABD" holds only if case is ignored, since
    // 'a' has a higher code than 'A'. INT32_MIN against 1 would overflow a plain subtraction, and
    // 0xFFFFFFFF against 0 would come out negative if compared as signed.
    const Case cases[] = {
        {{kTokenDate, {0, const_cast<GlossaDateTime*>(&early)}},
         {kTokenDate, {0, const_cast<GlossaDateTime*>(&late)}}, -1},
        {{kTokenDate, {0, nullptr}}, {kTokenDate, {0, const_cast<GlossaDateTime*>(&early)}}, -1},
        {{kTokenDate, {0, nullptr}}, {kTokenDate, {0, nullptr}}, 0},
        {{kTokenMStr, {0, const_cast<MChar*>(u"abc")}}, {kTokenMStr, {0, nullptr}}, 1},
        {{kTokenMStr, {0, const_cast<MChar*>(u"abc")}},
         {kTokenMStr, {0, const_cast<MChar*>(u"ABD")}}, -1},
        {{kTokenNumber, {0, &n9}}, {kTokenNumber, {0, &n5}}, 1},
        {{kTokenNumber, {0, nullptr}}, {kTokenNumber, {0, &n5}}, -1},
        {{kTokenInt, {static_cast<uint32_t>(INT32_MIN), nullptr}}, {kTokenInt, {1, nullptr}}, -1},
        {{kTokenHex, {0xFFFFFFFF, nullptr}}, {kTokenHex, {0, nullptr}}, 1},
        {{kTokenInt, {9, nullptr}}, {kTokenHex, {1, nullptr}}, -1},  // by the type codes
    };
    for (const Case& c : cases) {
        TokenMsg* a = TokenMsgCreateFrom(ctx, kCat, 1, 1, 1, {&c.a, 1});
        TokenMsg* b = TokenMsgCreateFrom(ctx, kCat, 1, 1, 1, {&c.b, 1});
        const int32_t r = TokenMsgCompare(a, b, nullptr);
        // Reduced to -1, 0 or 1, because the comparison may return a difference of any size.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a.type << " " << c.b.type;
        TokenMsgDestroy(a);
        TokenMsgDestroy(b);
    }
    // The token counts of the lists come before the catalogues.
    TokenMsg* one = IntMsg(9, 1, 1, {1});
    // The message with fewer tokens has the higher catalogue, 9 against 1, so comparing catalogues
    // first would give the opposite sign.
    TokenMsg* two = IntMsg(1, 1, 2, {1, 1});
    EXPECT_EQ(TokenMsgCompare(one, two, nullptr), -1);
    TokenMsgDestroy(one);
    TokenMsgDestroy(two);
}

TEST_F(Tokens, ContextRefusesMissingRoutines) {
    // The allocation and free routines are both required; the third routine may be null, as in
    // SetUp.
    EXPECT_EQ(TokenCtxCreate(nullptr, TvFree, nullptr), nullptr);
    EXPECT_EQ(TokenCtxCreate(Alloc, nullptr, nullptr), nullptr);
    EXPECT_EQ(TokenAlloc(ctx, 0), nullptr);
    EXPECT_EQ(TokenAlloc(nullptr, 8), nullptr);
    EXPECT_EQ(TokenMStrDup(ctx, nullptr), nullptr);
    // The empty string is a block of its own holding a single 0, so it is freed like other texts.
    MChar* empty = TokenMStrEmpty(ctx);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], 0);
    TokenFree(ctx, empty);
    // The counter is static because a lambda passed as a plain function pointer cannot capture a
    // local.
    static int polls = 0;
    TokenCtx* polled = TokenCtxCreate(Alloc, TvFree, [] { ++polls; });
    TokenCtxPoll(polled);
    // This context has no poll routine, so the call does nothing and the count stays at 1.
    TokenCtxPoll(ctx);
    EXPECT_EQ(polls, 1);
    TokenCtxDestroy(polled);
}

}  // namespace
