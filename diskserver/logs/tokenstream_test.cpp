// Tests of token streams (buffering, patches, primitives) and of the record
// encodings of tokens and messages, over a file of the test's own that
// counts its calls, and over the memory file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "diskserver/logs/tokenmemfile.h"
#include "diskserver/logs/tokenrecord.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"

namespace {

// A file in memory whose operations count what they are asked.
struct FakeFile {
    std::vector<uint8_t> bytes;
    // Reads and writes share this position and move it by the bytes they transferred, so a
    // positional call also changes where the next sequential one starts.
    size_t at = 0;
    // The stream under test points at this word. The value 3 opens for both reading and writing,
    // while 1 opens for writing only.
    uint32_t access = 3;
    // Counts accepted writes only, because a refused one returns before the increment.
    int writes = 0;
    std::vector<std::pair<size_t, size_t>> written;  // offset, length
    // How many writes succeed before all later ones are refused: 0 refuses the first, 1 lets one
    // through and refuses the second.
    int failWritesAfter = -1;                        // -1: never
    // Stores half of each write and returns that smaller count, which the stream has to treat as a
    // failure.
    bool shortWrite = false;
    int closes = 0;

    // The handle is the address of the FakeFile itself, so a test can still inspect the file after
    // the stream has closed it.
    static FakeFile* Of(TokenFileHandle h) { return reinterpret_cast<FakeFile*>(h); }
};

// `arg` is the file given to TokenStreamSetOps. Its bytes are kept, so a second stream can read
// back what the first one wrote.
TokenFileHandle FakeOpen(uint32_t, void* arg) {
    static_cast<FakeFile*>(arg)->at = 0;  // a new handle starts at the beginning
    return reinterpret_cast<TokenFileHandle>(arg);
}
int32_t FakeClose(TokenFileHandle h) {
    ++FakeFile::Of(h)->closes;
    return 0;
}
int32_t FakeReadAt(TokenFileHandle h, uint32_t position, void* buffer, uint32_t length) {
    FakeFile* f = FakeFile::Of(h);
    f->at = position;
    // A read at or past the end gives 0 rather than an error, and one that crosses the end is cut:
    // 8192 bytes asked for at 8192 of a 10000-byte file give 1808.
    const size_t n = f->at >= f->bytes.size() ? 0 : std::min<size_t>(length, f->bytes.size() - f->at);
    if (n > 0) std::memcpy(buffer, f->bytes.data() + f->at, n);
    f->at += n;
    return static_cast<int32_t>(n);
}
int32_t FakeRead(TokenFileHandle h, void* buffer, uint32_t length) {
    return FakeReadAt(h, static_cast<uint32_t>(FakeFile::Of(h)->at), buffer, length);
}
int32_t FakeWrite(TokenFileHandle h, const void* data, uint32_t length) {
    FakeFile* f = FakeFile::Of(h);
    // A refused write stores nothing and leaves the position alone; the caller sees only the
    // negative status.
    if (f->failWritesAfter >= 0 && f->writes >= f->failWritesAfter) return -109;
    ++f->writes;
    const uint32_t n = f->shortWrite ? length / 2 : length;
    // The file grows only when the write passes its end, so a patch in the middle keeps the bytes
    // behind it.
    if (f->bytes.size() < f->at + n) f->bytes.resize(f->at + n);
    std::memcpy(f->bytes.data() + f->at, data, n);
    // Logged before the position moves, with the length really stored, so the pair tells where the
    // bytes went.
    f->written.emplace_back(f->at, n);
    f->at += n;
    return static_cast<int32_t>(n);
}
int32_t FakeWriteAt(TokenFileHandle h, uint32_t position, const void* data, uint32_t length) {
    // The position is not put back afterwards: a 4-byte patch at 10 leaves it at 14, and a
    // following sequential write would land there.
    FakeFile::Of(h)->at = position;
    return FakeWrite(h, data, length);
}
// The functions are matched by position, so their order must follow the members of TokenFileOps.
const TokenFileOps kFakeOps = {FakeOpen, FakeClose, FakeRead, FakeReadAt, FakeWrite, FakeWriteAt};

// Bytes that step by 7 modulo 256: with seed 0 they run 0, 7, 14, and index 37 gives 259, stored
// as 3. The sequence repeats only after 256 bytes, so data shifted by less than that does not
// compare equal.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 0) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

class Streams : public testing::Test {
  protected:
    void SetUp() override { ctx = TokenCtxCreate(Alloc, TvFree, nullptr); }
    // Runs after the test body, so the body must already have released the streams, messages and
    // strings it took from the context.
    void TearDown() override { TokenCtxDestroy(ctx); }

    // A stream on `file`, opened for writing or reading, with the file's
    // access word checked.
    TokenStream* Open(FakeFile& file, bool write) {
        // The caller owns the returned stream. A refused open frees it here and gives null, so
        // tests can check for the refusal without cleaning up.
        TokenStream* s = TokenStreamAlloc(ctx);
        TokenStreamSetOps(s, kFakeOps, 0, &file);
        // Must be set before the open, which checks it. The stream keeps the address, so `file`
        // has to outlive it.
        s->accessWord = &file.access;
        if (TokenStreamOpen(s, write) != 1) {
            TokenStreamFree(s);
            return nullptr;
        }
        return s;
    }

    TokenCtx* ctx = nullptr;
};

TEST_F(Streams, FullBuffersAreWrittenOnceAndTheRestAtTheClose) {
    struct Case {
        size_t bytes;
        int writesBeforeClose;
    };
    // The buffer holds 8192 bytes and goes out when full. Of 20000 bytes, two buffers (16384) are
    // written at once and 3616 wait for the close; exactly 8192 leave nothing waiting.
    for (const Case& c : {Case{8192, 1}, Case{8193, 1}, Case{100, 0}, Case{20000, 2}}) {
        FakeFile file;
        TokenStream* s = Open(file, true);
        const auto data = Pattern(c.bytes);
        EXPECT_EQ(TokenStreamWrite(s, data.data(), static_cast<uint32_t>(data.size())),
                  static_cast<int32_t>(c.bytes));
        EXPECT_EQ(file.writes, c.writesBeforeClose) << c.bytes;
        // The position includes bytes still in the buffer, not just those that reached the file.
        EXPECT_EQ(TokenStreamTell(s, nullptr), static_cast<int64_t>(c.bytes));
        EXPECT_EQ(TokenStreamClose(s), 1);
        // The size divided by 8192, rounded up: 100 gives 1, 8192 gives 1, 8193 gives 2 and 20000
        // gives 3. An exact multiple must not cause an extra empty write.
        EXPECT_EQ(file.writes, static_cast<int>((c.bytes + 8191) / 8192)) << c.bytes;
        EXPECT_EQ(file.bytes, data);
        TokenStreamFree(s);
    }
}

TEST_F(Streams, PatchesLandInThePendingBufferOrRestartTheData) {
    // A 4-byte patch at 0 while 100 bytes are pending: into the buffer, one
    // write at the close.
    {
        FakeFile file;
        TokenStream* s = Open(file, true);
        const auto data = Pattern(100);
        TokenStreamWrite(s, data.data(), 100);
        // Starts at 1 so that the check for 0 proves that a successful seek sets it.
        int32_t error = 1;
        ASSERT_TRUE(TokenStreamSeek(s, 0, &error));
        EXPECT_EQ(error, 0);
        const uint8_t patch[4] = {0xA0, 0xA1, 0xA2, 0xA3};
        EXPECT_EQ(TokenStreamWrite(s, patch, 4), 4);
        // During a patch the position is that of the patch, 4, not the end of the pending data at
        // 100.
        EXPECT_EQ(TokenStreamTell(s, nullptr), 4);
        EXPECT_EQ(file.writes, 0);
        ASSERT_TRUE(TokenStreamSeek(s, 100, nullptr));  // back to the end: the patch ends
        EXPECT_EQ(TokenStreamTell(s, nullptr), 100);
        EXPECT_EQ(TokenStreamClose(s), 1);
        EXPECT_EQ(file.writes, 1);
        auto want = data;
        std::copy(patch, patch + 4, want.begin());
        EXPECT_EQ(file.bytes, want);
        TokenStreamFree(s);
    }
    // A 20-byte write at 0 on a stream at 100: the buffer is written, the 20
    // bytes go on from 0 and the stream continues at 20.
    {
        FakeFile file;
        TokenStream* s = Open(file, true);
        const auto data = Pattern(100);
        TokenStreamWrite(s, data.data(), 100);
        ASSERT_TRUE(TokenStreamSeek(s, 0, nullptr));
        const auto patch = Pattern(20, 0x80);
        EXPECT_EQ(TokenStreamWrite(s, patch.data(), 20), 20);
        // This one write is the 100 pending bytes; the 20 new ones are still in the buffer and go
        // out at the close.
        EXPECT_EQ(file.writes, 1);
        EXPECT_EQ(TokenStreamTell(s, nullptr), 20);
        EXPECT_EQ(TokenStreamClose(s), 1);
        ASSERT_EQ(file.written.size(), 2u);
        EXPECT_EQ(file.written[1], std::make_pair(size_t{0}, size_t{20}));
        // Bytes 20 to 99 come from the first write, so the file stays 100 bytes long although the
        // stream ended at 20.
        auto want = data;
        std::copy(patch.begin(), patch.end(), want.begin());
        EXPECT_EQ(file.bytes, want);
        TokenStreamFree(s);
    }
    // A patch of bytes already written goes to its place in the file.
    {
        FakeFile file;
        TokenStream* s = Open(file, true);
        const auto data = Pattern(9000);
        TokenStreamWrite(s, data.data(), 9000);  // 8192 written, 808 pending
        ASSERT_TRUE(TokenStreamSeek(s, 10, nullptr));
        const uint8_t length[4] = {1, 2, 3, 4};
        TokenStreamWrite(s, length, 4);
        // Going back to the end completes the patch, which must have reached the file by the next
        // check.
        ASSERT_TRUE(TokenStreamSeek(s, 9000, nullptr));
        EXPECT_EQ(file.written.back(), std::make_pair(size_t{10}, size_t{4}));
        EXPECT_EQ(TokenStreamClose(s), 1);
        // Wherever the patch left the file's position, the last 808 bytes must end up at 8192,
        // directly behind the first buffer.
        auto want = data;
        std::copy(length, length + 4, want.begin() + 10);
        EXPECT_EQ(file.bytes, want);
        TokenStreamFree(s);
    }
}

TEST_F(Streams, ReadsStopAtTheEndAndSeeksInsideTheBuffer) {
    FakeFile file;
    file.bytes = Pattern(10000);
    TokenStream* s = Open(file, false);
    ASSERT_NE(s, nullptr);
    std::vector<uint8_t> got(12000);
    EXPECT_EQ(TokenStreamRead(s, got.data(), 100), 100);
    uint8_t peek[8];
    // Peeking shows the next bytes without using them up: the position is still 100 afterwards,
    // and the next read starts with the same bytes.
    EXPECT_EQ(TokenBufPeek(s, peek, 8), 8);
    EXPECT_EQ(peek[0], file.bytes[100]);
    EXPECT_EQ(TokenStreamTell(s, nullptr), 100);
    // 10000 minus the 100 already read leaves 9900. A short count is not an error, and a further
    // read gives 0.
    EXPECT_EQ(TokenStreamRead(s, got.data(), 12000), 9900);  // what there is
    EXPECT_TRUE(TokenStreamAtEnd(s));
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 9900, file.bytes.begin() + 100));
    EXPECT_EQ(TokenStreamRead(s, got.data(), 10), 0);
    ASSERT_TRUE(TokenStreamSeek(s, 9000, nullptr));  // inside the second fill
    // Seeking back must also clear the end state that the last reads set.
    EXPECT_FALSE(TokenStreamAtEnd(s));
    EXPECT_EQ(TokenStreamRead(s, got.data(), 4), 4);
    EXPECT_EQ(got[0], file.bytes[9000]);
    ASSERT_TRUE(TokenStreamSeek(s, 5, nullptr));  // outside: read from the file
    EXPECT_EQ(TokenStreamRead(s, got.data(), 2), 2);
    // The read started at 5, so the second byte is the file's byte 6; this would fail if stale
    // buffer contents were returned.
    EXPECT_EQ(got[1], file.bytes[6]);
    EXPECT_EQ(TokenStreamClose(s), 1);
    TokenStreamFree(s);

    int32_t error = 0;
    EXPECT_EQ(TokenStreamTell(nullptr, &error), -1);
    EXPECT_EQ(error, kTokenNoStream);
    // Allocated but never opened and given no operations: a seek reports that it is not open, and
    // an open finds no function to call.
    TokenStream* closed = TokenStreamAlloc(ctx);
    EXPECT_FALSE(TokenStreamSeek(closed, 0, &error));
    EXPECT_EQ(error, kTokenNotOpen);
    EXPECT_EQ(TokenStreamOpen(closed, false), kTokenNoOpen);
    TokenStreamFree(closed);
}

TEST_F(Streams, ReadingNeedsTheReadBitAndFailedWritesFailTheClose) {
    FakeFile noRead;
    noRead.access = 1;
    EXPECT_EQ(Open(noRead, false), nullptr);
    EXPECT_EQ(noRead.closes, 1);  // opened, then closed again
    // The same access word that refused reading is enough for writing.
    TokenStream* w = Open(noRead, true);
    ASSERT_NE(w, nullptr);
    TokenStreamDestroy(w);

    struct Case {
        int failAfter;
        bool shortWrite;
    };
    // With 9000 bytes the first write is 8192. The cases refuse it, store only 4096 of it, or
    // accept it and refuse the remaining 808 at the close.
    for (const Case& c : {Case{0, false}, Case{-1, true}, Case{1, false}}) {
        FakeFile file;
        file.failWritesAfter = c.failAfter;
        file.shortWrite = c.shortWrite;
        TokenStream* s = Open(file, true);
        const auto data = Pattern(9000);
        const int32_t rc = TokenStreamWrite(s, data.data(), 9000);
        if (c.failAfter == 0 || c.shortWrite) {
            EXPECT_LT(rc, 0);  // the first buffer could not be written
            // One byte would fit in a buffer, yet it is refused too: a failed write stays with the
            // stream.
            EXPECT_LT(TokenStreamWrite(s, data.data(), 1), 0);
        } else {
            EXPECT_EQ(rc, 9000);  // the first buffer went; the rest fails at the close
        }
        EXPECT_EQ(TokenStreamClose(s), 0);
        // The handle is closed exactly once even when the last write failed, so an error does not
        // leak it.
        EXPECT_EQ(file.closes, 1);
        TokenStreamFree(s);
    }
}

TEST_F(Streams, PrimitivesAreLittleEndianAndStringsAlwaysTerminated) {
    FakeFile file;
    TokenStream* s = Open(file, true);
    // An empty string and a null one both become a bare 2-byte count of 0, so they cannot be told
    // apart when read back.
    EXPECT_EQ(TokenStreamPutCStr(s, ""), 2);
    EXPECT_EQ(TokenStreamPutCStr(s, nullptr), 2);
    // Two bytes of count, two letters and the zero make 5; the count itself is 3, as it includes
    // the zero.
    EXPECT_EQ(TokenStreamPutCStr(s, "ab"), 5);
    // The count of an MStr is in bytes, not units: two units and the zero make 6, plus the count's
    // own 2 bytes.
    EXPECT_EQ(TokenStreamPutMStr(s, u"\u0102z"), 8);
    EXPECT_EQ(TokenStreamPutU8(s, 0x12), 1);
    EXPECT_EQ(TokenStreamPutU16(s, 0x3456), 2);
    EXPECT_EQ(TokenStreamPutU32(s, 0x789ABCDE), 4);
    ASSERT_EQ(TokenStreamClose(s), 1);
    TokenStreamFree(s);
    const std::vector<uint8_t> want = {0, 0, 0, 0, 3, 0, 'a', 'b', 0, 6, 0, 0x02, 0x01,
                                       'z', 0, 0, 0, 0x12, 0x56, 0x34, 0xDE, 0xBC, 0x9A, 0x78};
    EXPECT_EQ(file.bytes, want);

    s = Open(file, false);
    int32_t error = 1;
    // Null with error 0 means an empty string; null with an error means damage. Callers have to
    // look at the error to tell them apart.
    EXPECT_EQ(TokenStreamGetCStr(s, &error), nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(TokenStreamGetCStr(s, &error), nullptr);
    char* ab = TokenStreamGetCStr(s, &error);
    EXPECT_STREQ(ab, "ab");
    // Strings read from a stream belong to the caller and go back through the context.
    TokenFree(ctx, ab);
    MChar* m = TokenStreamGetMStr(s, &error);
    EXPECT_EQ(std::u16string(m), u"\u0102z");
    TokenFree(ctx, m);
    EXPECT_EQ(TokenStreamGetU8(s), 0x12);
    EXPECT_EQ(TokenStreamGetU16(s), 0x3456);
    EXPECT_EQ(TokenStreamGetU32(s), 0x789ABCDEu);
    // At the end of the data the value is 0, which could also be a real value, so only the error
    // shows that nothing was read.
    EXPECT_EQ(TokenStreamGetU32(s, &error), 0u);
    EXPECT_EQ(error, kTokenBadRecord);
    TokenStreamDestroy(s);

    // Damaged counts: the text is terminated whatever its last byte; an odd
    // MStr count and a count past the end are damage.
    struct Bad {
        std::vector<uint8_t> bytes;
        bool mstr;
        int32_t error;
        std::string text;
    };
    // The damaged rows are an MStr count of 3, which is no whole number of units; a count of 9
    // with one byte behind it; and a count cut in half itself.
    const Bad bad[] = {
        {{3, 0, 'x', 'y', 'z'}, false, 0, "xyz"},
        {{3, 0, 'a', 0, 0}, true, kTokenBadRecord, ""},
        {{9, 0, 'a'}, false, kTokenBadRecord, ""},
        {{1}, false, kTokenBadRecord, ""},
    };
    for (const Bad& b : bad) {
        FakeFile f;
        f.bytes = b.bytes;
        TokenStream* r = Open(f, false);
        error = 1;
        void* got = b.mstr ? static_cast<void*>(TokenStreamGetMStr(r, &error))
                           : static_cast<void*>(TokenStreamGetCStr(r, &error));
        EXPECT_EQ(error, b.error);
        if (b.error == 0) {
            EXPECT_EQ(std::string(static_cast<char*>(got)), b.text);
        } else {
            EXPECT_EQ(got, nullptr);
        }
        TokenFree(ctx, got);
        TokenStreamDestroy(r);
    }
}

// The value record of a 2000-unit string: length 1024, 1023 units, then 0.
TEST_F(Streams, LongStringsAreCutTo1023UnitsAndAZero) {
    TokenStream* s = TokenMemStreamCreate(ctx);
    ASSERT_NE(s, nullptr);
    std::u16string text(2000, u'q');
    const Token token{kTokenMStr, {0, text.data()}};
    // The result is the length of everything put, type record and value record together, and so
    // the number of bytes to read back.
    const int32_t n = TokenMStrPut(s, &token);
    ASSERT_GT(n, 0);
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    ASSERT_TRUE(TokenStreamSeek(s, 0, nullptr));
    ASSERT_EQ(TokenStreamRead(s, bytes.data(), static_cast<uint32_t>(n)), n);
    TokenStreamDestroy(s);
    // Skip the type record, then parse the value record by its table.
    const uint32_t typeLength = GetLe32(bytes.data(), 0);
    const uint8_t* value = bytes.data() + 4 + typeLength;
    struct {
        uint16_t length;
        char16_t units[1024];
    } record{};
    ASSERT_GE(KDATParseStream(value + 4, GetLe32(value, 0), kTokenMStrItems, &record,
                              sizeof record, nullptr),
              0);
    // The length counts the closing zero: 1023 units of text and one more.
    EXPECT_EQ(record.length, 1024);
    EXPECT_EQ(std::u16string(record.units, 1023), std::u16string(1023, u'q'));
    EXPECT_EQ(record.units[1023], 0);
}

// Tokens of every type, the messages of the log columns among them, read
// back from a memory stream equal and with the same text.
TEST_F(Streams, MessagesOfEveryTypeRoundTrip) {
    GlossaDateTime date{1700000000, 999, -18000};
    TokenNumber number;
    number.value = -98765;
    int32_t error = 0;
    // The test owns this format handle and destroys it below, once the messages have been made.
    number.format = NFGetCustomFormat(kNfGeneral, ',', ' ', 2, kNfNegTrailingMinus, 1, 4, 9, '*',
                                      &error);
    // Five units are the four characters and their closing zero.
    std::copy_n(u"km/h", 5, number.extras.text);
    number.extras.word = 0xDEADBEEF;
    number.extras.byte1 = 7;
    number.extras.byte2 = 9;
    const Token tokens[] = {
        {kTokenDate, {0, &date}},
        {kTokenInt, {static_cast<uint32_t>(INT32_MIN), nullptr}},
        {kTokenMStr, {0, const_cast<MChar*>(u"Bl\u00E5 \u03A9")}},
        {kTokenNumber, {0, &number}},
        {kTokenHex, {0x1F, nullptr}},
        {kTokenMStr, {0, const_cast<MChar*>(u"")}},
    };
    std::vector<TokenMsg*> sent = {
        TokenMsgCreate(ctx, 49161, 940617, 0x10004, 6, tokens),
        TokenDateMsg(ctx, &date),
        TokenIntMsg(ctx, 1234),
        TokenNumberMsg(ctx, &number),
        TokenHexMsg(ctx, 0),
        TokenEmptyTextMsg(ctx),
        // A header that says more than the list holds: its reading takes the
        // next record as a type record, so it comes last.
        TokenMsgCreate(ctx, 5, 6, 7, 3, {tokens + 1, 1}),
    };
    // The messages hold formats of their own, so this must not affect them. From here on the
    // handle in `number` is stale, and the checks below use only the messages' copies.
    NFDestroyFormat(number.format);
    TokenStream* s = TokenMemStreamCreate(ctx);
    for (TokenMsg* m : sent)
        ASSERT_GT(TokenMsgWrite(s, m), 0);
    ASSERT_TRUE(TokenStreamSeek(s, 0, nullptr));
    // Messages are read back in the order they were written, one after another, so a misread
    // length in one would spoil those behind it.
    for (TokenMsg* m : sent) {
        TokenMsg* back = TokenMsgRead(s);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(TokenMsgCompare(m, back, nullptr), 0);
        // The header's count is kept as written, even for the last message, whose header says 3
        // while its list holds one token.
        EXPECT_EQ(back->count, m->count);
        EXPECT_EQ(back->variant, m->variant);
        MChar* a = TokenMsgTextDefault(m);
        MChar* b = TokenMsgTextDefault(back);
        EXPECT_EQ(a == nullptr, b == nullptr);
        if (a != nullptr && b != nullptr) {
            EXPECT_EQ(std::u16string(a), std::u16string(b));
        }
        TokenMsgFreeText(m, a);
        TokenMsgFreeText(back, b);
        // Token by token, the number's format and extras too.
        std::vector<Token> x(static_cast<size_t>(TokenMsgCount(m))), y(x.size());
        // The arrays are sized by TokenMsgCount, the tokens really held; the header's count could
        // be larger.
        TokenMsgGet(m, nullptr, nullptr, nullptr, nullptr, x.data());
        TokenMsgGet(back, nullptr, nullptr, nullptr, nullptr, y.data());
        for (size_t i = 0; i < x.size(); ++i) {
            // Comparing messages is not enough for numbers, because TokenNumberCompare looks at
            // the value alone; format and extras are checked here.
            if (x[i].type != kTokenNumber) continue;
            const auto* p = static_cast<const TokenNumber*>(x[i].value.ptr);
            const auto* q = static_cast<const TokenNumber*>(y[i].value.ptr);
            EXPECT_EQ(std::u16string(q->extras.text), u"km/h");
            EXPECT_EQ(q->extras.word, p->extras.word);
            EXPECT_EQ(q->extras.byte2, 9);
            EXPECT_EQ(NFGetIntFiller(q->format), '*');
            EXPECT_EQ(NFGetNumOfIntDigits(q->format), 9);
            EXPECT_EQ(NFGetRoundRule(q->format), 1);
        }
        TokenMsgDestroy(back);
    }
    EXPECT_EQ(TokenMsgRead(s), nullptr);  // the end
    TokenStreamDestroy(s);
    for (TokenMsg* m : sent)
        TokenMsgDestroy(m);
}

TEST_F(Streams, ReadingStopsAtTheFirstTokenThatIsNotThere) {
    // A header of three tokens, an integer, then a type record of type 9.
    TokenStream* s = TokenMemStreamCreate(ctx);
    const TokenMsgHeaderRecord header{9, 0, 1, 3};
    ASSERT_GT(TokenRecordPut(s, kTokenMsgHeaderItems, &header), 0);
    const Token one{kTokenInt, {5, nullptr}};
    ASSERT_GT(TokenIntPut(s, &one), 0);
    ASSERT_GT(TokenTypePut(s, 9), 0);
    // A good value behind the unknown type, which must not be picked up as a second token.
    ASSERT_GT(TokenIntPut(s, &one), 0);
    ASSERT_TRUE(TokenStreamSeek(s, 0, nullptr));
    TokenMsg* msg = TokenMsgRead(s);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(TokenMsgCount(msg), 1);
    // The header's own count survives, so a reader can see that fewer tokens arrived than were
    // announced.
    EXPECT_EQ(msg->count, 3u);
    TokenMsgDestroy(msg);
    TokenStreamDestroy(s);

    // Writers refuse dates and numbers without a value, and bad arguments.
    TokenStream* w = TokenMemStreamCreate(ctx);
    // An empty value has a null pointer, which for these types means that there is no value to
    // encode.
    const Token noDate{kTokenDate, {}};
    const Token noNumber{kTokenNumber, {}};
    EXPECT_EQ(TokenDatePut(w, &noDate), kTokenNoValue);
    EXPECT_EQ(TokenNumberPut(w, &noNumber), kTokenNoValue);
    EXPECT_EQ(TokenRecordPut(w, nullptr, &header), kTokenBadRecord);
    EXPECT_EQ(TokenRecordPut(nullptr, kTokenMsgHeaderItems, &header), kTokenNoStream);
    EXPECT_EQ(TokenMsgWrite(w, nullptr), kTokenNoMsg);
    TokenStreamDestroy(w);
}

}  // namespace
