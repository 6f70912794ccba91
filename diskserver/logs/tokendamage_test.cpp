// Damaged token streams: crafted records and seeded random and cut streams
// given to TokenMsgRead yield no message or a shorter one, never a crash, a
// hang or a memory fault.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "diskserver/logs/tokenmemfile.h"
#include "diskserver/logs/tokenrecord.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"

namespace {

// Checks how the token message reader copes with damaged input, using memory streams from a
// context made anew for each test. Bytes captures what a writer produces, the tests alter those
// bytes, and ReadAll plays them back and returns the token count of each message it gets. One test
// pairs crafted damage with exact counts; the other applies seeded random damage and checks only
// upper limits.
class Damage : public testing::Test {
  protected:
    void SetUp() override { ctx = TokenCtxCreate(Alloc, TvFree, nullptr); }
    void TearDown() override { TokenCtxDestroy(ctx); }

    // The bytes that `write` puts into a memory stream.
    std::vector<uint8_t> Bytes(const std::function<void(TokenStream*)>& write) {
        TokenStream* s = TokenMemStreamCreate(ctx);
        write(s);
        // The position after writing is the stream's length, as the writers only append. It must
        // be taken before the seek back to the start.
        const int64_t n = TokenStreamTell(s, nullptr);
        std::vector<uint8_t> out(static_cast<size_t>(n));
        TokenStreamSeek(s, 0, nullptr);
        EXPECT_EQ(TokenStreamRead(s, out.data(), static_cast<uint32_t>(n)), n);
        TokenStreamDestroy(s);
        return out;
    }

    // Reads messages from `bytes` until none comes: the token count of each.
    std::vector<int32_t> ReadAll(const std::vector<uint8_t>& bytes) {
        TokenStream* s = TokenMemStreamCreate(ctx);
        if (!bytes.empty()) TokenStreamWrite(s, bytes.data(), static_cast<uint32_t>(bytes.size()));
        TokenStreamSeek(s, 0, nullptr);
        std::vector<int32_t> counts;
        // Each message takes at least one record of 24 bytes or more.
        for (size_t guard = 0; guard <= bytes.size() / 24; ++guard) {
            TokenMsg* msg = TokenMsgRead(s);
            if (msg == nullptr) break;
            counts.push_back(TokenMsgCount(msg));
            MChar* text = TokenMsgTextDefault(msg);  // every token can be shown
            TokenMsgFreeText(msg, text);
            TokenMsgDestroy(msg);
        }
        TokenStreamDestroy(s);
        return counts;
    }

    // The count is what the header claims; callers may write fewer tokens than that on purpose.
    static void PutHeader(TokenStream* s, uint32_t count) {
        const TokenMsgHeaderRecord header{9, 0, 1, count};
        TokenRecordPut(s, kTokenMsgHeaderItems, &header);
    }
    static void PutInt(TokenStream* s) {
        const Token t{kTokenInt, {77, nullptr}};
        TokenIntPut(s, &t);
    }

    TokenCtx* ctx = nullptr;
};

// A type record whose MStr item travels as an odd number of bytes.
const KdatItem kOddMStrItems[] = {
    {0x33, kKdatU16, 2, 0, 0, 0, 0, nullptr},
    {0x32, kKdatBytes, 1, 3, 2, 0, kKdatFlagCounted | kKdatFlagLast, nullptr},
};
// An MStr record of more units than the reader's table holds.
const KdatItem kLongMStrItems[] = {
    {0x33, kKdatU16, 2, 0, 0, 0, 0, nullptr},
    {0x32, kKdatMStr, 2, 1100, 2, 0, kKdatFlagCounted | kKdatFlagLast, nullptr},
};

TEST_F(Damage, CraftedRecords) {
    auto lengthOnly = [](uint32_t length) {
        // The returned writer holds its own copy of the length, since it runs after this call has
        // ended. It writes a length and no record behind it.
        return [length](TokenStream* s) { TokenStreamPutU32(s, length); };
    };
    const std::vector<uint8_t> good = Bytes([](TokenStream* s) {
        PutHeader(s, 2);
        PutInt(s);
        PutInt(s);
    });
    std::vector<uint8_t> changed = good;
    changed[30] ^= 0x40;  // inside the header record's KDAT bytes
    std::vector<uint8_t> cutValue = good;
    // The header and first token stay whole while the second loses its end, so one token is
    // expected.
    cutValue.resize(good.size() - 3);
    std::vector<uint8_t> longer = good;
    PutLe32(longer.data(), 0, static_cast<uint32_t>(good.size()));  // beyond the file

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<int32_t> counts;
    };
    // An empty list means that no message came, {0} a message whose first token was unusable, and
    // {1} a message that kept the token before the damage.
    const Case cases[] = {
        {"good", good, {2}},
        {"length 0", Bytes(lengthOnly(0)), {}},
        {"length 0xFFFFFFFF", Bytes(lengthOnly(0xFFFFFFFF)), {}},
        {"length 4865", Bytes(lengthOnly(kTokenRecordMaxBytes + 1)), {}},
        {"longer than the file", longer, {}},
        {"KDAT bytes changed", changed, {}},
        {"last value cut", cutValue, {1}},
        {"type 0", Bytes([](TokenStream* s) { PutHeader(s, 1); TokenTypePut(s, 0); PutInt(s); }),
         {0}},
        {"type 6", Bytes([](TokenStream* s) { PutHeader(s, 1); TokenTypePut(s, 6); PutInt(s); }),
         {0}},
        {"second type 9",
         Bytes([](TokenStream* s) {
             // The header promises two tokens, but the second has type 9, so reading ends after
             // the first.
             PutHeader(s, 2);
             PutInt(s);
             TokenTypePut(s, 9);
             PutInt(s);
         }),
         {1}},
        {"odd MStr bytes",
         Bytes([](TokenStream* s) {
             PutHeader(s, 1);
             TokenTypePut(s, kTokenMStr);
             // The leading count of 3 covers the three letters, which cannot be split into whole
             // 2-byte units.
             const uint8_t record[5] = {3, 0, 'a', 'b', 'c'};
             TokenRecordPut(s, kOddMStrItems, record);
         }),
         {0}},
        {"MStr of 1100 units",
         Bytes([](TokenStream* s) {
             PutHeader(s, 1);
             TokenTypePut(s, kTokenMStr);
             // One element holds the count and the other 1100 the units, so the record itself is
             // complete and only its size is at issue.
             std::vector<uint16_t> record(1101, 'u');
             record[0] = 1100;
             TokenRecordPut(s, kLongMStrItems, record.data());
         }),
         {0}},
        {"header count 0xFFFFFFFF",
         Bytes([](TokenStream* s) {
             // The claimed count far exceeds the single token that follows; the message must end
             // with the stream and keep that token.
             PutHeader(s, 0xFFFFFFFF);
             PutInt(s);
         }),
         {1}},
        {"value record of another table",
         Bytes([](TokenStream* s) {
             PutHeader(s, 1);
             TokenTypePut(s, kTokenDate);
             PutInt(s);
         }),
         {0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadAll(c.bytes), c.counts) << c.what;
}

// A few thousand seeded variations of a stream of real messages: cut,
// bytes changed, bytes inserted, or noise behind a plausible length.
TEST_F(Damage, SeededRandomAndCutStreams) {
    const GlossaDateTime date{1700000000, 5, 0};
    TokenNumber number{-3, 0, {}};
    // Token values are non-const pointers, hence the casts; the tokens refer to the locals above,
    // which must outlive the writing.
    const Token tokens[] = {{kTokenDate, {0, const_cast<GlossaDateTime*>(&date)}},
                            {kTokenMStr, {0, const_cast<MChar*>(u"System|File Drawers")}},
                            {kTokenNumber, {0, &number}},
                            {kTokenHex, {0xFACE, nullptr}}};
    const std::vector<uint8_t> good = Bytes([&](TokenStream* s) {
        for (int i = 0; i < 4; ++i) {
            TokenMsg* m = TokenMsgCreate(ctx, 49161, 940617, 0x10003, 4, tokens);
            TokenMsgWrite(s, m);
            TokenMsgDestroy(m);
        }
    });
    // The undamaged stream must read back as four messages of four tokens, or the limits checked
    // below would mean nothing.
    ASSERT_EQ(ReadAll(good), (std::vector<int32_t>{4, 4, 4, 4}));

    // A fixed seed makes a failing round repeatable with the same standard library; the round
    // number is printed with the failure.
    std::mt19937 rng(20260611);
    // Yields 0 to n - 1, so n must be at least 1, or n - 1 would wrap.
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes = good;
        // The four kinds of damage take turns, which gives each 750 of the 3000 rounds.
        switch (round % 4) {
            case 0:
                // The cut always removes at least one byte and may leave none, a case for which
                // ReadAll skips its write.
                bytes.resize(pick(good.size()));
                break;
            case 1:
                // Between 1 and 8 changes are made; positions can repeat and a byte can receive
                // its old value, so a round may change less than that.
                for (size_t k = 1 + pick(8); k > 0; --k)
                    bytes[pick(bytes.size())] = static_cast<uint8_t>(rng());
                break;
            case 2:
                // One random byte value is inserted 1 to 4 times, which shifts everything behind
                // it out of step with the lengths before it.
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(pick(bytes.size())),
                             1 + pick(4), static_cast<uint8_t>(rng()));
                break;
            default: {
                // The size is 4 to 3003 bytes, so there is always space for the length field that
                // is written after the noise.
                bytes.resize(4 + pick(3000));
                for (size_t i = 4; i < bytes.size(); ++i)
                    bytes[i] = static_cast<uint8_t>(rng());
                // The length is below the total size, which lets some rounds get past a check
                // against the stream's end and reach the noise.
                PutLe32(bytes.data(), 0, static_cast<uint32_t>(pick(bytes.size())));
                break;
            }
        }
        const std::vector<int32_t> counts = ReadAll(bytes);
        // Damage may lose messages or tokens but must not add any beyond the four by four of the
        // original stream.
        ASSERT_LE(counts.size(), 4u) << round;
        for (int32_t n : counts)
            ASSERT_LE(n, 4) << round;
    }
}

}  // namespace
