// Token messages in a file of a running node, through token streams over
// the disk-service client library: written, read back equal after the node
// was stopped and started again; a file the reader may not read is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diskserver/logs/tokenrecord.h"
#include "platform/kernel/kernel.h"
#include "diskserver/logs/test_tokentext.h"
#include "tests/nodeclient.h"
#include "tests/nodeprocess.h"

namespace {

constexpr int kStartMs = 90000;
constexpr int kStopMs = 30000;
constexpr char kAnswers[] = "the file service answers";
constexpr char kPath[] = "System|File Drawers|tokens";
constexpr int kRounds = 40;  // enough messages for several 8192-byte buffers

// One message of each token type (a number with a custom format and
// extras), and one of all types at once.
std::vector<TokenMsg*> Messages(TokenCtx* ctx) {
    static const GlossaDateTime date{1700000000, 123, 7200};
    TokenNumber number;
    number.value = 1234567;
    int32_t error = 0;
    number.format = NFGetCustomFormat(kNfFixed, ',', '.', 3, kNfNegParentheses, 0, 2, 8, '0',
                                      &error);
    std::copy_n(u"EUR", 4, number.extras.text);
    number.extras.word = 42;
    const Token all[] = {
        {kTokenDate, {0, const_cast<GlossaDateTime*>(&date)}},
        {kTokenInt, {static_cast<uint32_t>(-7), nullptr}},
        {kTokenMStr, {0, const_cast<MChar*>(u"Desktops and File Drawers")}},
        {kTokenNumber, {0, &number}},
        {kTokenHex, {0xC009, nullptr}},
    };
    std::vector<TokenMsg*> out = {
        TokenDateMsg(ctx, &date),      TokenIntMsg(ctx, 1234),
        TokenTextMsg(ctx, u"Files"),   TokenNumberMsg(ctx, &number),
        TokenHexMsg(ctx, 255),         TokenMsgCreate(ctx, 49161, 940617, 0x50016, 5, all),
    };
    NFDestroyFormat(number.format);
    return out;
}

TEST(TokenStreamOnANode, MessagesSurviveARestartAndReadingNeedsTheReadRight) {
    TestNode node;
    TokenCtx* ctx = TokenCtxCreate(Alloc, TvFree, nullptr);
    const std::vector<TokenMsg*> sent = Messages(ctx);
    uint32_t fileBytes = 0;
    {
        NodeProcess vdnode({BinPath("vdnode"), "--data", node.data()}, node.root() + "/a.log");
        ASSERT_TRUE(vdnode.WaitFor(kAnswers, kStartMs)) << vdnode.Output();
        const FileId root = ConnectAsAdministrator();
        ASSERT_NE(root, 0u);
        const int32_t drawer = VdMMapName(root, "System|File Drawers");
        ASSERT_GT(drawer, 0);
        const int32_t fid = VdMCreate(static_cast<FileId>(drawer), "tokens", nullptr, 0);
        ASSERT_GT(fid, 0);
        uint32_t access = 0;
        TokenStream* w = TokenStreamCreate(ctx, static_cast<FileId>(fid), &access, true);
        ASSERT_NE(w, nullptr);
        // A count in front, patched once the messages are written.
        ASSERT_EQ(TokenStreamPutU32(w, 0), 4);
        for (int round = 0; round < kRounds; ++round) {
            for (TokenMsg* m : sent)
                ASSERT_GT(TokenMsgWrite(w, m), 0);
        }
        const int64_t end = TokenStreamTell(w, nullptr);
        ASSERT_GT(end, 3 * 8192);
        ASSERT_TRUE(TokenStreamSeek(w, 0, nullptr));
        ASSERT_EQ(TokenStreamPutU32(w, kRounds), 4);
        ASSERT_TRUE(TokenStreamSeek(w, end, nullptr));
        ASSERT_EQ(TokenStreamClose(w), 1);
        TokenStreamFree(w);
        FileStatus st;
        ASSERT_EQ(VdGetFileStatus(static_cast<FileId>(fid), &st), 0);
        fileBytes = st.size;
        EXPECT_EQ(fileBytes, static_cast<uint32_t>(end));
        EXPECT_EQ(vdnode.Stop(kStopMs), kNodeStoppedCode) << vdnode.Output();
    }
    NodeProcess vdnode({BinPath("vdnode"), "--data", node.data()}, node.root() + "/b.log");
    ASSERT_TRUE(vdnode.WaitFor(kAnswers, kStartMs)) << vdnode.Output();
    const FileId root = ConnectAsAdministrator();
    const int32_t fid = VdMMapName(root, kPath);
    ASSERT_GT(fid, 0);
    uint32_t access = 0;
    TokenStream* r = TokenStreamCreate(ctx, static_cast<FileId>(fid), &access, false);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(access & kTokenAccessRead, kTokenAccessRead);
    int32_t error = 0;
    EXPECT_EQ(TokenStreamGetU32(r, &error), static_cast<uint32_t>(kRounds));
    for (int round = 0; round < kRounds; ++round) {
        for (TokenMsg* m : sent) {
            TokenMsg* back = TokenMsgRead(r);
            ASSERT_NE(back, nullptr) << round;
            EXPECT_EQ(TokenMsgCompare(m, back, nullptr), 0);
            EXPECT_EQ(TestMsgText(back), TestMsgText(m));
            TokenMsgDestroy(back);
        }
    }
    EXPECT_EQ(TokenMsgRead(r), nullptr);
    EXPECT_TRUE(TokenStreamAtEnd(r));
    EXPECT_EQ(TokenStreamTell(r, nullptr), static_cast<int64_t>(fileBytes));
    // Back to the first message, at an offset inside a block of the file.
    ASSERT_TRUE(TokenStreamSeek(r, 4, nullptr));
    TokenMsg* first = TokenMsgRead(r);
    EXPECT_EQ(TokenMsgCompare(first, sent[0], nullptr), 0);
    TokenMsgDestroy(first);
    EXPECT_EQ(TokenStreamClose(r), 1);
    TokenStreamFree(r);

    // The file kept for its owner alone: another user opens it without the
    // read right, and a reading stream is refused.
    FileStatus st;
    ASSERT_EQ(VdGetFileStatus(static_cast<FileId>(fid), &st), 0);
    st.protection = 0;
    st.rwKeys[0] = st.rwKeys[1] = st.roKeys[0] = st.roKeys[1] = 0;
    ASSERT_EQ(VdSetFileStatus(static_cast<FileId>(fid), &st), 0);
    uint32_t* user = ReturnsysUserPtr();
    const uint32_t saved[3] = {user[0], user[11], user[12]};
    user[0] = 77;
    user[11] = user[12] = 0;
    access = 0xFFFFFFFF;
    EXPECT_EQ(TokenStreamCreate(ctx, static_cast<FileId>(fid), &access, false), nullptr);
    EXPECT_EQ(access & kTokenAccessRead, 0u);
    user[0] = saved[0];
    user[11] = saved[1];
    user[12] = saved[2];

    for (TokenMsg* m : sent)
        TokenMsgDestroy(m);
    TokenCtxDestroy(ctx);
    EXPECT_EQ(vdnode.Stop(kStopMs), kNodeStoppedCode) << vdnode.Output();
}

}  // namespace
