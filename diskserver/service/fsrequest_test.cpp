// The request switch, OpenValidate and Replace on fixture volumes: request
// packets in wire form go through VdFsRunRequest, and the replies are
// decoded as a client would.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "diskserver/service/fileservice.h"
#include "diskserver/service/svcport.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/dircopy.h"
#include "diskserver/store/dircreate.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/fsopsfixture.h"
#include "diskserver/store/pathmap.h"
#include "diskserver/store/volumerecord.h"
#include "platform/vove/wire/fswire.h"

namespace {

constexpr UserAccess kOwner = kLocalUser;  // owner of what MakeFile makes
constexpr UserAccess kStranger{500000002, {0, 0}};

class SwitchTest : public TwoVolumeTest {
  protected:
    void SetUp() override {
        TwoVolumeTest::SetUp();
        Vol().diskState = kDiskOnline;
        Other().diskState = kDiskOnline;
        pkt = GetEmptyFsBuffer();
        home = MakeFile(root, "Home", 1);
        file = MakeFile(home, "f");
        ASSERT_GT(WriteBytes(file, kForkData, 0, Pattern(3000, 1)), 0);
        ASSERT_GT(WriteBytes(file, kForkOptions, 0, Pattern(700, 2)), 0);
    }
    void TearDown() override {
        PutEmptyFsBuffer(pkt);
        TwoVolumeTest::TearDown();
    }

    static FsMessage Request(int8_t type, FileId word8) {
        FsMessage m;
        m.hdr.transactionType = type;
        m.hdr.transactionId = 0x40;
        m.hdr.streamNumber = 3;
        m.hdr.status = static_cast<int32_t>(word8);
        m.user = kOwner;
        return m;
    }
    // Runs `m` as a received packet: the status; the decoded reply in *reply.
    int32_t Run(const FsMessage& m, FsMessage* reply) {
        const int32_t len = FsEncodePacket(m, pkt->packet + kFsPacketHeaderBytes, kFsMaxL2Len);
        EXPECT_GT(len, 0);
        pkt->packetLength = static_cast<uint32_t>(len);
        const int32_t rc = VdFsRunRequest(pkt);
        EXPECT_EQ(FsDecodePacket(pkt->packet + kFsPacketHeaderBytes, pkt->packetLength, reply), 0);
        EXPECT_EQ(reply->hdr.transactionType, m.hdr.transactionType + 1);
        EXPECT_EQ(reply->hdr.status, rc);
        return rc;
    }
    int32_t Run(const FsMessage& m) {
        FsMessage reply;
        return Run(m, &reply);
    }
    void SetName(FsMessage& m, const char16_t* name) {
        for (size_t i = 0; name[i] != 0; ++i)
            m.name[i] = name[i];
    }

    FsBuffer* pkt = nullptr;
    FileId home = 0;  // a container of the local user
    FileId file = 0;
};

TEST_F(SwitchTest, RepliesHaveTheLengthOfTheirType) {
    struct Case {
        int8_t type;
        FileId word8;
        uint32_t l2len;
    };
    const FileId bad = file + 40;  // an index not in use
    const Case cases[] = {
        {VD_GETFILESTATUS_REQUEST, file, 76},
        {VD_GETFILESTATUS_REQUEST, bad, 76},  // also when the status is negative
        {VD_GETICONINFO_REQUEST, home, 56},
        {VD_OPENVALIDATE_REQUEST, file, 92},
        {VD_GETTREESIZE_REQUEST, home, 20},
        {VD_DELETE_REQUEST, bad, 12},
        {VD_DEREFFILE_REQUEST, file, 12},
        {VD_RMTCOPY_REQUEST, file, 12},
    };
    for (const Case& c : cases) {
        FsMessage m = Request(c.type, c.word8);
        m.target = file;
        FsMessage reply;
        Run(m, &reply);
        EXPECT_EQ(pkt->packetLength, c.l2len) << int(c.type);
    }
}

TEST_F(SwitchTest, StatusesOfTheProtocolItself) {
    // Deref is not served on the network; remote copies to an address that
    // is no server of the realm are refused as unreachable (-1), a reverse
    // copy whose destination does not map before any connection; a volume
    // offline answers -105 with the status alone.
    EXPECT_EQ(Run(Request(VD_DEREFFILE_REQUEST, file)), kFsBadArgument);
    for (int8_t t : {VD_RMTCOPY_REQUEST, VD_RMTCOPY_CMPT_REQUEST}) {
        FsMessage m = Request(t, file);
        ASSERT_EQ(StrToTvNetAddr("127.0.0.9:29409", &m.addr), 0);
        m.rawAddr[0] = 0x73;
        m.rawAddr[2] = 127;
        m.rawAddr[5] = 9;
        SetName(m, u"System");
        std::strcpy(m.name8, "System");
        EXPECT_EQ(Run(m), -1) << int(t);
        EXPECT_EQ(pkt->packetLength, kFsStatusReplyL2Len) << int(t);
    }
    // (This fixture has no System volume, so no destination maps.)
    for (int8_t t : {VD_RMT_REVERSE_CMPT_REQUEST, VD_RMT_REVERSE_REQUEST})
        EXPECT_EQ(Run(Request(t, file)), kFsVolumeOffline) << int(t);
    Vol().diskState = kDiskOffline;
    for (int8_t t : {VD_GETFILESTATUS_REQUEST, VD_CREATE_REQUEST, VD_MAPNAME_REQUEST,
                     VD_OPENVALIDATE_REQUEST, VD_REPLACE_REQUEST, VD_TRUNCATE_REQUEST}) {
        EXPECT_EQ(Run(Request(t, file)), kFsVolumeOffline) << int(t);
        EXPECT_EQ(pkt->packetLength, kFsStatusReplyL2Len) << int(t);
    }
    Vol().diskState = kDiskOnline;
    EXPECT_EQ(ReadBytes(file, kForkData, 0, 3000), Pattern(3000, 1));
}

TEST_F(SwitchTest, CreateMapRenameAndDeleteRoundTrip) {
    FsMessage create = Request(VD_CREATE_WITH_DATE_REQUEST, home);
    create.kind = 1;
    create.date = 777;
    SetName(create, u"Box");
    const int32_t box = Run(create);
    ASSERT_GT(box, 0);
    EXPECT_EQ(StatusOf(static_cast<FileId>(box)).created, 777u);

    FsMessage map = Request(VD_MAPNAME_REQUEST, home);
    SetName(map, u"Box");
    EXPECT_EQ(Run(map), box);

    FsMessage rename = Request(VD_RENAME_REQUEST, static_cast<FileId>(box));
    SetName(rename, u"Crate");
    EXPECT_GT(Run(rename), 0);
    SetName(map, u"Crate");
    EXPECT_EQ(Run(map), box);

    // A stranger may not delete it; the owner may.
    FsMessage del = Request(VD_DELETE_REQUEST, static_cast<FileId>(box));
    del.user = kStranger;
    EXPECT_EQ(Run(del), -103);
    del.user = kOwner;
    EXPECT_EQ(Run(del), 0);
    EXPECT_EQ(Run(map), -102);
}

// A client's empty name is refused before anything is made; the server's
// own entry under the empty name (the drawer template) is still made by the
// store and copied like any other.
TEST_F(SwitchTest, EmptyNamesOfClientsAreRefused) {
    const Usage before = UsageOf(Vol());
    for (const int8_t type : {VD_CREATE_REQUEST, VD_CREATE_WITH_DATE_REQUEST}) {
        for (const uint16_t kind : {0, 1}) {
            FsMessage create = Request(type, home);
            create.kind = kind;
            EXPECT_EQ(Run(create), kFsBadArgument) << int{type} << " kind " << kind;
        }
    }
    EXPECT_EQ(Run(Request(VD_RENAME_REQUEST, file)), kFsBadArgument);
    EXPECT_EQ(UsageOf(Vol()), before);
    EXPECT_EQ(DirMapName(home, u"f", kOwner), static_cast<int32_t>(file));

    const int32_t templ = DirCreate(home, 1, IconInfo{}, u"", kOwner);
    ASSERT_GT(templ, 0);
    EXPECT_EQ(DirMapName(root, u"Home|", kOwner), templ);  // a path ending in '|' names it
    EXPECT_GT(DirCopy(static_cast<FileId>(templ), home, kOwner, false), 0);
}

TEST_F(SwitchTest, StatusIconAndOpenValidateRepliesCarryTheirRecords) {
    FsMessage reply;
    FsMessage get = Request(VD_GETFILESTATUS_REQUEST, file);
    get.user.userId = 0x1234;  // word 72 comes back as received
    ASSERT_EQ(Run(get, &reply), 0);
    EXPECT_EQ(reply.fileStatus.size, 3000u);
    EXPECT_EQ(reply.fileStatus.optionsSize, 700u);
    EXPECT_EQ(reply.user.userId, 0x1234u);

    FsMessage open = Request(VD_OPENVALIDATE_REQUEST, file);
    ASSERT_EQ(Run(open, &reply), 0);
    EXPECT_EQ(reply.accessWord, static_cast<uint32_t>(kRightsReadWrite));
    EXPECT_EQ(reply.size, 3000u);
    EXPECT_EQ(reply.fileStatus.size, 3000u);
    EXPECT_EQ(reply.user.userId, kOwner.userId);

    FsMessage icon = Request(VD_SETICONINFO_REQUEST, home);
    icon.target = file;
    icon.icon.type = 33;
    icon.icon.color = 5;
    ASSERT_EQ(Run(icon), 0);
    icon.hdr.transactionType = VD_GETICONINFO_REQUEST;
    icon.icon = IconInfo{};
    ASSERT_EQ(Run(icon, &reply), 0);
    EXPECT_EQ(reply.icon.type, 33u);
    EXPECT_EQ(reply.icon.color, 5);
    EXPECT_EQ(reply.target, file);
}

TEST_F(SwitchTest, MoveToThisServersPipeAddressIsLocal) {
    ASSERT_EQ(StrToTvNetAddr("127.0.0.1:29409", &myAddrs[3]), 0);
    const FileId dest = MakeFile(home, "Dest", 1);
    FsMessage move = Request(VD_MOVE_REQUEST, file);
    move.target = dest;
    ASSERT_EQ(StrToTvNetAddr("127.0.0.1:29409", &move.addr), 0);
    EXPECT_EQ(Run(move), static_cast<int32_t>(file));
    FsMessage map = Request(VD_MAPNAME_REQUEST, home);
    SetName(map, u"Dest|f");
    EXPECT_EQ(Run(map), static_cast<int32_t>(file));
    // A copy to another host goes to the remote path, which refuses a host
    // that is no server of the realm like an unreachable one.
    FsMessage copy = Request(VD_COPY_REQUEST, file);
    copy.target = dest;
    ASSERT_EQ(StrToTvNetAddr("127.0.0.9:29409", &copy.addr), 0);
    EXPECT_EQ(Run(copy), kFsVolumeOffline);
    // A local target offline is refused.
    const FileId away = MakeFile(otherRoot, "Away", 1);
    Other().diskState = kDiskOffline;
    move.target = away;
    EXPECT_EQ(Run(move), kFsVolumeOffline);
}

TEST_F(SwitchTest, TruncateAndTreeSize) {
    FsMessage size = Request(VD_GETTREESIZE_REQUEST, home);
    FsMessage reply;
    Run(size, &reply);
    EXPECT_EQ(reply.files, 2u);  // "Home" and f
    FsMessage trunc = Request(VD_TRUNCATE_REQUEST, file);
    trunc.forks = 1;
    EXPECT_EQ(Run(trunc), 0);
    EXPECT_EQ(StatusOf(file).size, 0u);
    EXPECT_EQ(StatusOf(file).optionsSize, 700u);
}

TEST_F(SwitchTest, ReplaceReplyCarriesTheNewFileAndItsAccessWord) {
    FsMessage replace = Request(VD_REPLACE_REQUEST, file);
    FsMessage reply;
    const int32_t fresh = Run(replace, &reply);
    ASSERT_GT(fresh, 0);
    EXPECT_EQ(pkt->packetLength, 32u);
    EXPECT_EQ(reply.accessWord, static_cast<uint32_t>(kRightsReadWrite));
    EXPECT_EQ(reply.target, 0u);
}

// --- OpenValidate and Replace

using OpenReplaceTest = SwitchTest;

TEST_F(OpenReplaceTest, OpenValidateOfTheRawVolumeIdIsForPrivilegedUsersAndFillsNothing) {
    const FileId raw = FileIdRawVolume(Vol().dcb.fidFormat, 2);
    uint32_t word = 0;
    FileStatus st;
    st.size = 0xDEAD;
    EXPECT_EQ(OpenValidate(raw, &word, kStranger, &st), kFsNoAccess);
    EXPECT_EQ(word, 0u);
    ASSERT_EQ(OpenValidate(raw, &word, UserAccess{kSuperUserId, {0, 0}}, &st), 0);
    EXPECT_EQ(word, kRawVolumeAccess);
    EXPECT_EQ(st.size, 0xDEADu);
    EXPECT_EQ(OpenValidate(file + 40, &word, kOwner, &st), -102);
    EXPECT_LT(OpenValidate(0x001F0001, &word, kOwner, &st), 0);  // no such volume
}

TEST_F(OpenReplaceTest, ReplaceDeletesTheOldFileAndKeepsItsOptions) {
    const FileStatus old = StatusOf(file);
    uint32_t word = 0;
    const int32_t fresh = Replace(file, 0, kOwner, &word);
    ASSERT_GT(fresh, 0);
    const FileId f = static_cast<FileId>(fresh);
    EXPECT_EQ(DirMapName(home, u"f", kOwner), fresh);
    EXPECT_EQ(StatusOf(f).size, 0u);
    EXPECT_EQ(StatusOf(f).owner, old.owner);
    EXPECT_EQ(StatusOf(f).created, old.created);
    EXPECT_EQ(ReadBytes(f, kForkOptions, 0, 700), Pattern(700, 2));
    FsBuffer* fd = nullptr;
    EXPECT_LT(FsGetFdBuffer(file, &fd), 0);  // the old file is gone
}

TEST_F(OpenReplaceTest, ReplaceMovesTheOldFileIntoAContainerOfItsVolume) {
    const FileId keep = MakeFile(home, "Keep", 1);
    uint32_t word = 0;
    constexpr UserAccess kRequester{42, {1, 0}};
    const int32_t fresh = Replace(file, keep, kRequester, &word);
    ASSERT_GT(fresh, 0);
    EXPECT_EQ(DirMapName(home, u"f", kOwner), fresh);
    EXPECT_EQ(DirMapName(home, u"Keep|f", kOwner), static_cast<int32_t>(file));
    EXPECT_EQ(ReadBytes(file, kForkData, 0, 3000), Pattern(3000, 1));
    EXPECT_EQ(StatusOf(file).owner, kRequester.userId);
}

// A container on another volume does not take the old file: the old file is
// deleted, the fresh one takes its entry, and nothing lands on the other
// volume.
TEST_F(OpenReplaceTest, ReplaceWithAContainerOnAnotherVolumeDeletesTheOldFile) {
    const FileId away = MakeFile(otherRoot, "Away", 1);
    const Usage before = UsageOf(Vol());
    const Usage otherBefore = UsageOf(Other());
    uint32_t word = 0;
    const int32_t fresh = Replace(file, away, kOwner, &word);
    ASSERT_GT(fresh, 0);
    EXPECT_EQ(word, static_cast<uint32_t>(kRightsReadWrite));
    EXPECT_EQ(DirMapName(home, u"f", kOwner), fresh);
    EXPECT_EQ(StatusOf(static_cast<FileId>(fresh)).size, 0u);
    FsBuffer* fd = nullptr;
    EXPECT_LT(FsGetFdBuffer(file, &fd), 0);  // the old file is gone
    EXPECT_EQ(UsageOf(Vol()).descriptors, before.descriptors);  // one freed, one made
    EXPECT_EQ(UsageOf(Other()), otherBefore);
    EXPECT_EQ(DirMapName(otherRoot, u"Away|f", kOwner), kFsNotFound);
}

TEST_F(OpenReplaceTest, ReplaceChecksTargetAndRights) {
    uint32_t word = 0;
    const FileId plain = MakeFile(home, "plain");
    const Usage before = UsageOf(Vol());
    EXPECT_EQ(Replace(file, plain, kOwner, &word), -113);
    EXPECT_EQ(Replace(file, 0, kStranger, &word), -103);
    const FileId theirs = MakeFile(home, "Theirs", 1, 7);
    EXPECT_EQ(Replace(file, theirs, kOwner, &word), -103);
    EXPECT_EQ(UsageOf(Vol()).descriptors, before.descriptors + 1);  // only "Theirs" was made
    EXPECT_EQ(DirMapName(home, u"f", kOwner), static_cast<int32_t>(file));
}

TEST(FileServiceWorkers, CountFromTheEnvironment) {
    struct Case {
        const char* value;
        int32_t workers;
    };
    const Case cases[] = {{nullptr, 6}, {"6", 6},   {"7", 7},  {"999", 999},
                          {"1000", 6},  {"abc", 6}, {"-8", 6}, {"", 6}};
    for (const Case& c : cases)
        EXPECT_EQ(VdFsWorkerCount(c.value), c.workers) << (c.value ? c.value : "unset");
}

}  // namespace
