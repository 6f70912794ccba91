// A node under vdnode, spoken to from outside as any client of the file
// service may: through the client library and with datagrams built by hand
// (full-length name fields, types of no class, short packets). Each test has
// a node of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "diskserver/service/dirhandlers.h"
#include "diskserver/service/fsservice_testkit.h"
#include "diskserver/store/securityrecord.h"
#include "platform/kernel/byteorder.h"
#include "platform/net/s411/s411.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/net/transport/endpoint.h"
#include "platform/vove/vove.h"
#include "platform/vove/wire/fileid.h"
#include "tests/nodeprocess.h"

namespace {

constexpr int kStartMs = 90000;
constexpr int kStopMs = 30000;
constexpr int kReplyMs = 3000;
constexpr char kAnswers[] = "the file service answers";
constexpr char kDrawer[] = "System|File Drawers";
constexpr char kLogPath[] = "System|File Drawers|Error Logs|Solo 911 Log";
constexpr uint32_t kAdministrator = 42;
constexpr uint32_t kSuperUser = 3853;
constexpr uint32_t kPlainUser = 500;
constexpr uint16_t kSystemFidFormat = 65;  // volprep's System volume
constexpr uint32_t kSystemVolume = 1;
constexpr uint64_t kBlockThree = 3 * 1024;  // of the pod's first data file

// A user record of the client library: word 0 the id, words 11 and 12 the
// group masks.
struct User {
    uint32_t words[13] = {};
    explicit User(uint32_t id, uint32_t masks = 0) {
        words[0] = id;
        words[11] = words[12] = masks;
    }
};

// vdnode on a node folder of its own, with the client library and a raw
// datagram client pointed at it.
class OutsideTest : public ::testing::Test {
  protected:
    void StartNode(const char* log) {
        vdnode_ = std::make_unique<NodeProcess>(
            std::vector<std::string>{BinPath("vdnode"), "--data", node_.data()},
            node_.root() + "/" + log);
        ASSERT_TRUE(vdnode_->WaitFor(kAnswers, kStartMs)) << vdnode_->Output();
        ReturnsysUserPtr()[0] = kAdministrator;
        VdSetServer(nullptr);
        VdSetTimeouts(100, 4000);
        ASSERT_EQ(VdUserInitialize(), 0);
        uint8_t root[kS411RootRecordBytes];
        ASSERT_EQ(S411FindRootFS(0, root), 0);
        std::memcpy(&top_, root, sizeof top_);
        ASSERT_NE(top_, 0u);
        TvNetAddr server;
        ASSERT_EQ(GetMySvcEndPoint(8, &server), 0);
        raw_ = std::make_unique<fstest::Client>(&server);
    }
    int32_t StopNode() {
        vdnode_->Signal(SIGTERM);
        int32_t code = -1;
        EXPECT_TRUE(vdnode_->WaitExit(kStopMs, &code)) << vdnode_->Output();
        return code;
    }
    void TearDown() override {
        raw_.reset();
        if (vdnode_ && vdnode_->running()) StopNode();
    }

    FileId Map(const char* path) const {
        const int32_t fid = VdMMapName(top_, path);
        EXPECT_GT(fid, 0) << path;
        return fid > 0 ? static_cast<FileId>(fid) : 0;
    }

    // A request as a client builds it: the administrator, transaction ids of
    // its own.
    FsMessage Request(int8_t type, FileId first) {
        FsMessage m = fstest::Request(type, nextId_, first, 3);
        nextId_ = static_cast<uint16_t>(nextId_ + 2);
        m.user = UserAccess{kAdministrator, {0xFFFFFFFF, 0xFFFFFFFF}};
        return m;
    }
    // Sends one datagram and waits for the reply of its transaction.
    std::optional<std::vector<uint8_t>> Call(const std::vector<uint8_t>& datagram) {
        const int id = (datagram[8] << 8) | (datagram[9] & ~1);
        raw_->Send(datagram);
        return raw_->Recv(kReplyMs, id);
    }
    std::optional<FsMessage> Call(const FsMessage& m) {
        const auto reply = Call(fstest::Encode(m));
        if (!reply) return std::nullopt;
        FsMessage r;
        EXPECT_EQ(FsDecodeDatagram(reply->data(), reply->size(), &r), 0);
        return r;
    }

    TestNode node_;
    std::unique_ptr<NodeProcess> vdnode_;
    std::unique_ptr<fstest::Client> raw_;
    FileId top_ = 0;
    uint16_t nextId_ = 0x100;
};

// `n` letters from the alphabet of `base` ('a' or 'A'), starting `shift`
// letters in.
std::u16string Units(size_t n, char16_t base, size_t shift = 0) {
    std::u16string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char16_t>(base + (shift + i) % 26));
    return s;
}

void PutName(FsMessage& m, const std::u16string& name) {
    std::fill(std::begin(m.name), std::end(m.name), MChar{0});
    std::copy(name.begin(), name.end(), m.name);
}

// The 81-unit name field filled to its end is a name cut to 80 units; the
// 481-unit path field filled to its end is a path; a request of a type of
// no class and one shorter than its layout are answered with their status.
TEST_F(OutsideTest, FullLengthNamesAndPathsAndBadRequestsAreAnswered) {
    StartNode("node.log");
    const FileId drawer = Map(kDrawer);

    const std::u16string full = Units(81, u'a');
    FsMessage create = Request(VD_CREATE_REQUEST, drawer);
    PutName(create, full);
    const auto made = Call(create);
    ASSERT_TRUE(made) << "an 81-unit name got no reply";
    EXPECT_EQ(made->hdr.transactionType, VD_CREATE_RESPONSE);
    ASSERT_GT(made->hdr.status, 0);
    const FileId file = static_cast<FileId>(made->hdr.status);
    EXPECT_EQ(VdMMapName(drawer, full.substr(0, 80).c_str()), made->hdr.status);

    FsMessage rename = Request(VD_RENAME_REQUEST, file);
    const std::u16string other = Units(81, u'A');
    PutName(rename, other);
    const auto renamed = Call(rename);
    ASSERT_TRUE(renamed) << "an 81-unit new name got no reply";
    EXPECT_EQ(renamed->hdr.status, static_cast<int32_t>(file));
    EXPECT_EQ(VdMMapName(drawer, other.substr(0, 80).c_str()), static_cast<int32_t>(file));

    // A path of exactly 481 units: "System|File Drawers", five containers
    // of 80-unit names, and a file of 56.
    std::u16string path = u"System|File Drawers";
    FileId at = drawer;
    for (int level = 0; level < 5; ++level) {
        const std::u16string name = Units(80, u'a', static_cast<size_t>(level));
        const int32_t c = VdMCreate(at, name.c_str(), nullptr, 1);
        ASSERT_GT(c, 0);
        at = static_cast<FileId>(c);
        path += u"|" + name;
    }
    const std::u16string last = Units(481 - path.size() - 1, u'a', 13);
    const int32_t deep = VdMCreate(at, last.c_str(), nullptr, 0);
    ASSERT_GT(deep, 0);
    path += u"|" + last;
    ASSERT_EQ(path.size(), 481u);
    FsMessage map = Request(VD_MAPNAME_REQUEST, top_);
    PutName(map, path);
    const auto mapped = Call(map);
    ASSERT_TRUE(mapped) << "a 481-unit path got no reply";
    EXPECT_EQ(mapped->hdr.status, deep);

    // Type 50 has no class; a get-file-status of 40 bytes is short of its
    // layout.
    std::vector<uint8_t> type50 = fstest::Encode(Request(VD_GETFILESTATUS_REQUEST, file));
    type50[5] = 50;
    std::vector<uint8_t> shortStatus = fstest::Encode(Request(VD_GETFILESTATUS_REQUEST, file));
    shortStatus.resize(40);
    const struct {
        std::vector<uint8_t> datagram;
        int type;
        int32_t status;
    } bad[] = {{type50, 51, kFsBadArgument},
               {shortStatus, VD_GETFILESTATUS_RESPONSE, kFsBadLength}};
    for (const auto& [datagram, type, status] : bad) {
        const auto reply = Call(datagram);
        ASSERT_TRUE(reply) << "type " << type - 1 << " got no reply";
        const LevelTwoHeader h = fstest::ReplyHeader(*reply);
        EXPECT_EQ(h.transactionType, type);
        EXPECT_EQ(h.status, status);
    }
}

// Truncating a container's data fork would cut every file below it off; an
// empty name would make an entry no path reaches.
TEST_F(OutsideTest, ContainersKeepTheirEntriesAndEmptyNamesAreRefused) {
    StartNode("node.log");
    const FileId drawer = Map(kDrawer);
    const User admin(kAdministrator, 0xFFFFFFFF);
    EXPECT_EQ(VdUTruncate(admin.words, drawer, 1), kFsNoAccess);
    EXPECT_EQ(VdUTruncate(admin.words, drawer, 3), kFsNoAccess);
    EXPECT_GT(VdMMapName(top_, kLogPath), 0) << "the drawer lost its entries";
    EXPECT_EQ(VdUTruncate(admin.words, drawer, 2), 0);  // its options fork may go

    EXPECT_EQ(VdMCreate(drawer, "", nullptr, 0), kFsBadArgument);
    EXPECT_EQ(VdMCreate(drawer, "", nullptr, 1), kFsBadArgument);
    const int32_t named = VdMCreate(drawer, "named", nullptr, 0);
    ASSERT_GT(named, 0);
    EXPECT_EQ(VdMRename(static_cast<FileId>(named), ""), kFsBadArgument);
    EXPECT_EQ(VdMMapName(drawer, "named"), named);
}

// The replace of a file whose backup container lies on another volume (here
// one that is not mounted) still saves: the old file is deleted and the
// fresh one takes its entry.
TEST_F(OutsideTest, ReplaceWithAContainerOnAnotherVolumeDeletesTheOldFile) {
    StartNode("node.log");
    const FileId drawer = Map(kDrawer);
    const int32_t old = VdMCreate(drawer, "report", nullptr, 0);
    ASSERT_GT(old, 0);
    const int32_t h = VdOpen(static_cast<FileId>(old), nullptr);
    ASSERT_GT(h, 0);
    ASSERT_EQ(VdWrite(h, "draft", 5), 5);
    ASSERT_EQ(VdClose(h), 0);

    FsMessage replace = Request(VD_REPLACE_REQUEST, static_cast<FileId>(old));
    replace.target = FileIdEncode(kSystemFidFormat, 2, 1, 1);
    const auto reply = Call(replace);
    ASSERT_TRUE(reply);
    ASSERT_GT(reply->hdr.status, 0) << reply->hdr.status;
    EXPECT_EQ(reply->accessWord, 3u);
    EXPECT_EQ(VdMMapName(drawer, "report"), reply->hdr.status);
    FileStatus st;
    ASSERT_EQ(VdGetFileStatus(static_cast<FileId>(reply->hdr.status), &st), 0);
    EXPECT_EQ(st.size, 0u);
    EXPECT_LT(VdGetFileStatus(static_cast<FileId>(old), &st), 0);  // the old file is gone
}

// The volume's own blocks are for the privileged users, and a raw read only
// for the client that opened them; block 3 is never sent.
TEST_F(OutsideTest, TheRawVolumeIsReadOnlyByAPrivilegedClient) {
    StartNode("node.log");
    const FileId raw = FileIdRawVolume(kSystemFidFormat, kSystemVolume);
    const User plain(kPlainUser);
    uint32_t word = 0;
    EXPECT_EQ(VdUOpen(plain.words, raw, &word), kFsNoAccess);

    // A read from a client that opened nothing.
    FsMessage read = Request(VD_READ_REQUEST, raw);
    read.count = 1024;
    read.offset = 0;
    const auto refused = Call(read);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->hdr.status, kFsNoAccess);
    EXPECT_EQ(refused->count, 0u);

    // The administrator opens and reads: the pod header's block, and zeros in
    // place of the security record.
    const int32_t h = VdOpen(raw, &word);
    ASSERT_GT(h, 0);
    EXPECT_EQ(word, 0x10002u);
    std::vector<uint8_t> blocks(4 * 1024);
    ASSERT_EQ(VdRRead(h, 0, blocks.data(), static_cast<uint32_t>(blocks.size())),
              static_cast<int32_t>(blocks.size()));
    EXPECT_NE(std::vector<uint8_t>(blocks.begin(), blocks.begin() + 1024),
              std::vector<uint8_t>(1024, 0));
    EXPECT_EQ(std::vector<uint8_t>(blocks.begin() + 3 * 1024, blocks.end()),
              std::vector<uint8_t>(1024, 0));
    EXPECT_EQ(VdClose(h), 0);

    // The raw client did not open it: still refused.
    read = Request(VD_READ_REQUEST, raw);
    read.count = 1024;
    const auto again = Call(read);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->hdr.status, kFsNoAccess);
}

// Options of the top container: u16 1; the desktop item (kind 5, 68 bytes)
// with the administrator at its offset 48; the times item (kind 23).
struct TopOptions {
    uint32_t admin = 0;
    uint32_t times[3] = {};
    uint16_t counter = 0;
};
TopOptions ReadTopOptions(FileId top) {
    uint8_t b[512] = {};
    TopOptions t;
    const int32_t n = VdMGetOptions(top, b, sizeof b);
    EXPECT_EQ(n, 90);
    if (n < 90) return t;
    EXPECT_EQ(GetLe16(b, 2), 5);
    EXPECT_EQ(GetLe16(b, 4), 68);
    EXPECT_STREQ(reinterpret_cast<const char*>(b + 6), "System");
    t.admin = GetLe32(b, 2 + 48);
    EXPECT_EQ(GetLe16(b, 70), 23);
    EXPECT_EQ(GetLe16(b, 72), 18);
    for (int i = 0; i < 3; ++i)
        t.times[i] = GetLe32(b, 74 + 4 * i);
    t.counter = GetLe16(b, 86);
    return t;
}

// The top container's options are built from the security record, and a
// kind-23 item stores new times that the next start still has.
TEST_F(OutsideTest, TopContainerOptionsComeFromTheSecurityRecord) {
    StartNode("first.log");
    const TopOptions before = ReadTopOptions(top_);
    EXPECT_EQ(before.admin, kAdministrator);
    EXPECT_NE(before.times[0], 0u);

    uint8_t set[2 + 18 + 2] = {1, 0, 23, 18};
    for (int i = 0; i < 3; ++i)
        PutLe32(set, 6 + 4 * i, 1000000 + i);
    PutLe16(set, 18, 7);
    const User super(kSuperUser);
    EXPECT_EQ(VdMUSetOptions(super.words, top_, set, sizeof set), 0);
    const TopOptions after = ReadTopOptions(top_);
    EXPECT_EQ(after.times[0], 1000000u);
    EXPECT_EQ(after.times[2], 1000002u);
    EXPECT_EQ(after.counter, 7);
    EXPECT_EQ(StopNode(), kNodeStoppedCode);

    StartNode("second.log");
    const TopOptions kept = ReadTopOptions(top_);
    EXPECT_EQ(kept.times[0], 1000000u);
    EXPECT_EQ(kept.times[1], 1000001u);
    EXPECT_EQ(kept.times[2], 1000002u);
    EXPECT_EQ(kept.counter, 7);
}

// A write of the security record (here a new policy from the directory)
// keeps the bytes of block 3 that no field names.
TEST_F(OutsideTest, SecurityRecordWritesKeepItsSpareBytes) {
    NodeProcess volprep({BinPath("volprep"), node_.data() + "/", "64", "System"},
                        node_.root() + "/volprep.log");
    int32_t code = -1;
    ASSERT_TRUE(volprep.WaitExit(60000, &code));
    ASSERT_EQ(code, 0) << volprep.Output();
    const std::string pod = node_.data() + "/System/ZORLO_FS";
    auto block3 = [&] {
        std::ifstream in(pod, std::ios::binary);
        in.seekg(kBlockThree);
        std::vector<uint8_t> block(1024);
        in.read(reinterpret_cast<char*>(block.data()), 1024);
        return block;
    };
    const std::pair<size_t, size_t> spare[] = {{20, 2},  {36, 2},  {40, 85},
                                               {448, 6}, {468, 2}, {484, 2}};
    auto spareBytes = [&](const std::vector<uint8_t>& block) {
        std::vector<uint8_t> out;
        for (auto [off, n] : spare)
            out.insert(out.end(), block.begin() + off, block.begin() + off + n);
        return out;
    };
    {
        std::fstream io(pod, std::ios::binary | std::ios::in | std::ios::out);
        for (auto [off, n] : spare) {
            io.seekp(static_cast<std::streamoff>(kBlockThree + off));
            for (size_t i = 0; i < n; ++i)
                io.put(static_cast<char>(0xA0 + (off + i) % 32));
        }
    }
    const std::vector<uint8_t> planted = spareBytes(block3());
    ASSERT_EQ(planted.size(), 99u);
    ASSERT_NE(planted, std::vector<uint8_t>(99, 0));

    StartNode("node.log");
    uint8_t policy[kSecurityPolicyBytes] = {};
    for (size_t i = 0; i < sizeof policy; ++i)
        policy[i] = static_cast<uint8_t>(0x30 + i);
    S411Msg request;
    request.code = kS411SetSecurity;
    ASSERT_EQ(GetMySvcEndPoint(3, &request.dest.addr), 0);
    request.data = policy;
    request.dataSize = sizeof policy;
    request.items = SecurityPolicyItems;
    uint8_t echoed[kSecurityPolicyBytes] = {};
    S411Msg reply;
    reply.items = SecurityPolicyItems;
    reply.data = echoed;
    reply.dataSize = sizeof echoed;
    ASSERT_EQ(S411RpcSendRequest(&request, &reply, kS411WantReply), 0);
    EXPECT_EQ(reply.code, kS411SetSecurityReply);
    EXPECT_EQ(StopNode(), kNodeStoppedCode);

    const std::vector<uint8_t> after = block3();
    EXPECT_EQ(0, std::memcmp(after.data() + 413, policy, sizeof policy)) << "no policy written";
    EXPECT_EQ(spareBytes(after), planted);
}

}  // namespace
