// The replay of "cabackup.dat" by the real Conduit: files the test writes
// byte for byte into Conduit's folder before it starts; the client the lines
// speak for is the test itself (its mailboxes, its pid).
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/net/ca/caclient.h"
#include "tests/conduitnode.h"

namespace {

constexpr char16_t kService[] = u"Replay Svc";

// One line of the file: N as text, the header from its second word on, the
// data and (unless cut) the newline.
std::string FileLine(const std::string& number, CAMsg m, const std::vector<uint8_t>& data,
                     bool newline = true) {
    m.dataSize = m.dataLen = static_cast<uint32_t>(data.size());
    std::array<uint8_t, kCaHeaderBytes> header;
    EncodeCAMsgHeader(m, header);
    std::string line = number + std::string(header.begin() + 4, header.end());
    line.append(data.begin(), data.end());
    return newline ? line + "\n" : line;
}

// The test as a client of the lines: its two mailboxes under clntID.
struct LineClient {
    explicit LineClient(int32_t id) : clntID(id) {
        CreateProcMbox(CaClientMboxName(id).c_str(), &clnt);
        CreateProcMbox(CaAckMboxName(id).c_str(), &ack);
    }
    ~LineClient() {
        DeleteProcMbox(clnt);
        DeleteProcMbox(ack);
    }
    std::string Init(const std::string& number, int32_t reqID, bool newline = true) const {
        CAMsg m;
        CaMakeMsgHeader(&m, reqID, 0, kCaInit, 0, 0);
        CaInitData d{clntID, static_cast<int32_t>(GetProcPid())};
        std::vector<uint8_t> data(kCaInitBytes);
        EncodeCaInitData(d, std::span<uint8_t, kCaInitBytes>(data.data(), kCaInitBytes));
        return FileLine(number, m, data, newline);
    }
    std::string Register(const std::string& number, int32_t reqID, const char16_t* name) const {
        CAMsg m;
        CaMakeMsgHeader(&m, reqID, 0, kCaRegisterService, 0, 0);
        CaRegisterData d;
        d.svc = Identity(name, 0);
        d.mAccess = 255;
        d.clntID = clntID;
        std::vector<uint8_t> data(kCaRegisterBytes);
        EncodeCaRegisterData(d,
                             std::span<uint8_t, kCaRegisterBytes>(data.data(), kCaRegisterBytes));
        return FileLine(number, m, data);
    }
    // The answers on the ack mailbox, until none came for `quietMs`.
    struct Answer {
        int32_t reqID;
        uint32_t control;
        int32_t value;
    };
    std::vector<Answer> Answers(int quietMs = 1500) const {
        std::vector<Answer> out;
        for (;;) {
            void* block = nullptr;
            uint32_t length = 0;
            if (CaIPCGetMsg(ack, quietMs, &block, &length) != 0) return out;
            CAMsg m;
            int32_t value = 0;
            if (CaDecodeMsg(block, length, &m) == 0 && CaAnswerValue(m, &value))
                out.push_back({m.reqID, m.control, value});
            CaIPCFreeMem(ack, block);
        }
    }

    int32_t clntID;
    ProcMboxId clnt = 0, ack = 0;
};

std::vector<int32_t> ReqIDs(const std::vector<LineClient::Answer>& answers) {
    std::vector<int32_t> ids;
    for (const auto& a : answers)
        ids.push_back(a.reqID);
    return ids;
}

class ReplayTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(node.ready()); }

    // Starts Conduit in a folder of its own that holds `file` (none when
    // null) as "cabackup.dat"; true once the file is gone (the replay runs
    // after the queue exists, so the delete is waited for).
    bool StartWith(const std::string* file) {
        const std::string folder = node.root() + "/case" + std::to_string(++cases_);
        std::filesystem::create_directories(folder);
        if (file != nullptr) std::ofstream(folder + "/cabackup.dat", std::ios::binary) << *file;
        const std::string back = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        const bool started = node.Start();
        std::filesystem::current_path(back);
        EXPECT_TRUE(started) << node.Output();
        return WaitUntil(10000,
                         [&] { return !std::filesystem::exists(folder + "/cabackup.dat"); });
    }

    ConduitNode node;
    int cases_ = 0;
};

TEST_F(ReplayTest, NoFileStartsWithAnEmptyQueue) {
    LineClient client(0x5100);
    EXPECT_TRUE(StartWith(nullptr));
    EXPECT_TRUE(client.Answers(500).empty());
    CASession opener;
    int32_t connID = 0;
    EXPECT_EQ(CAOpenAccess(&opener, ConduitAddress(), kService, 0, 0, &connID), kCaNoService);
}

TEST_F(ReplayTest, LinesAreHandledInFileOrderBeforeAnyRequest) {
    LineClient client(0x5200), other(0x5201);
    const std::string file = client.Init("0", 1) + client.Init("1", 2) +
                             client.Register("1", 3, kService) + other.Init("7", 4);
    EXPECT_TRUE(StartWith(&file)) << "the file is deleted";
    const auto answers = client.Answers();
    ASSERT_EQ(ReqIDs(answers), (std::vector<int32_t>{2, 3})) << "the line with N = 0 is skipped";
    EXPECT_EQ(answers[0].value, 0);
    EXPECT_EQ(answers[1].value, client.clntID) << "registered: the ctrlID";
    const auto seven = other.Answers(500);
    ASSERT_EQ(ReqIDs(seven), (std::vector<int32_t>{4}));
    EXPECT_EQ(seven[0].control, 7u) << "N is the control word";
    // A live client's access to the replayed service is granted at once.
    CASession opener;
    int32_t connID = 0;
    EXPECT_EQ(CAOpenAccess(&opener, ConduitAddress(), kService, 0, 0, &connID), kCaOk);
    EXPECT_GT(connID, 0);
}

TEST_F(ReplayTest, DamagedLinesAreSkippedAndTheLinesAfterThemReplayed) {
    LineClient client(0x5300);
    std::string dataLenBeyond = client.Register("1", 90, u"Bad A");
    dataLenBeyond[1 + 32] = static_cast<char>(kCaRegisterBytes + 3);
    std::string dataLenShort = client.Register("1", 91, u"Bad B");
    dataLenShort[1 + 32] = static_cast<char>(kCaRegisterBytes - 3);
    CAMsg own;
    CaMakeMsgHeader(&own, 93, 0, kCaPasswordAnswer, 1, 0x123);
    const std::string typeThirteen = FileLine("1", own, {'a', 'b'});
    CAMsg huge;
    CaMakeMsgHeader(&huge, 94, 0, kCaSendMsg, 1, 0);
    const std::string overLong = FileLine("1", huge, std::vector<uint8_t>(kCaMaxData + 1, 'x'));

    const std::string file =
        client.Init("1", 1) + "1short\n" + client.Register("1", 2, u"Svc 2") + dataLenBeyond +
        client.Register("1", 3, u"Svc 3") + dataLenShort + client.Register("1", 4, u"Svc 4") +
        overLong + client.Register("1", 5, u"Svc 5") + client.Register("4294967296", 92, u"Bad C") +
        client.Register("1", 6, u"Svc 6") + typeThirteen + client.Register("1", 7, u"Svc 7") +
        client.Init("1", 95, false).substr(0, 30);
    EXPECT_TRUE(StartWith(&file));
    EXPECT_EQ(ReqIDs(client.Answers()), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(node.WaitFor("CaRebuildCATQ: line", 1000));
}

}  // namespace
