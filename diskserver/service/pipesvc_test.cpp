// The pipe service in this test program, on loopback: its listener on the
// pipe port, the sink's answers, the peer check, and the requests against a
// fixture volume, with this program as the requester.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "diskserver/service/backup.h"
#include "diskserver/service/pipeclient.h"
#include "diskserver/service/pipesvc.h"
#include "diskserver/service/remotemove.h"
#include "diskserver/service/reqstubs.h"
#include "diskserver/service/restore.h"
#include "diskserver/service/svcport.h"
#include "diskserver/service/xferdevice.h"
#include "diskserver/service/xferrecord.h"
#include "diskserver/service/xferstatus.h"
#include "diskserver/service/xfertestkit.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/fschain.h"
#include "diskserver/store/fsread.h"
#include "diskserver/store/iconinfo.h"
#include "diskserver/store/podfixture.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/streamer.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/test_env.h"
#include "platform/kernel/test_ports.h"
#include "platform/net/addr/netsettings.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/net/transport/endpoint.h"
#include "platform/net/transport/xti.h"
#include "platform/vove/vove.h"
#include "platform/vove/vovelocal.h"

namespace {

constexpr UserAccess kRequester{4711, {0, 0}};

// The node's settings and its pipe service, started once for the program
// (the listener and its sinks live as long as the program, so the settings
// they read are not changed afterwards).
TvNetAddr PipeAddress() {
    static TvNetAddr pipe = [] {
        setenv("ZORLO_PIPE_TIMEOUT_MS", "1000", 1);
        setenv("ZORLO_HOST_ADDR", "127.0.0.1", 1);
        setenv("ZORLO_REALM_HOSTS", "127.0.0.1,127.0.0.2", 1);
        NetSettingsReload();
        TestReservePortBase();
        TvNetInit();
        FsInitSvcPorts();
        EXPECT_EQ(PipeServiceInit(), 0);
        TvNetAddr a;
        FsGetMySvcAddr(kPortPipe, &a);
        return a;
    }();
    return pipe;
}

// Every volume is this node's: the client library runs in process.
int32_t OwnDisks(bool, const MChar*, int32_t, TvNetAddr addresses[2]) {
    GetMySvcEndPoint(kPortFileService, &addresses[0]);
    addresses[1] = PipeAddress();
    return 0;
}

struct Message {
    int32_t rc = 0;
    uint8_t flag = 0;
    int32_t word = 0;
};

Message Receive(XConn* x, int32_t waitMs = 5000) {
    Message m;
    uint8_t buf[kPipeMaxPayload];
    uint32_t length = sizeof buf;
    m.rc = PipeRcvWithin(x, buf, &length, &m.flag, waitMs);
    if (m.rc == 0 && length >= 4) m.word = static_cast<int32_t>(GetBe32(buf, 0));
    return m;
}

// A raw connection to the pipe service from `from` (0: this node's host).
XConn* Connect(uint32_t from = 0) {
    const int ep = t_open(TvXTIGetConnTransportName(), O_RDWR, nullptr);
    TBind req;
    req.addr = TvNetAddrFromIPv4(from, 0);
    if (t_bind(ep, from != 0 ? &req : nullptr, nullptr) != 0) return nullptr;
    TCall call;
    call.addr = PipeAddress();
    if (t_connect(ep, &call, nullptr) != 0) {
        t_close(ep);
        return nullptr;
    }
    return PipeNewXtiConn(ep, call.addr);
}

int32_t SendRaw(XConn* x, uint8_t flag, const uint8_t* data, uint32_t length) {
    int32_t pushed = 0;
    return PipeSnd(x, data, &length, &flag, &pushed);
}

// The bytes of a request as PipeOpen would send them.
std::vector<uint8_t> Wire(PipeRequest r) {
    std::vector<uint8_t> w(kPipeRequestBytes);
    EXPECT_EQ(PipeRequestEncode(r, w.data(), w.size()), 420);
    return w;
}

class PipeServiceTest : public TransferTest {
  protected:
    void SetUp() override {
        TransferTest::SetUp();
        pipe = PipeAddress();
        Vol().diskState = kDiskOnline;
        // The fixture's disk slot gets its lock, as a slot opened at start-up has.
        ReadySlotLock(podTable[0]);
    }
    static void ReadySlotLock(PodEntry& slot) {
        if (!slot.freeSemReady) {
            ASSERT_EQ(CreateFastSem(slot.freeSem, "pod Free Sem"), 0);
            slot.freeSemReady = true;
        }
        slot.busy = -1;
    }
    TvNetAddr pipe;
};

TEST_F(PipeServiceTest, SinkAnswersBadFirstMessagesAndCloses) {
    PipeRequest good;
    good.code = kPipeReceiveTree;
    good.deviceType = kXferPipeLocal;
    std::vector<uint8_t> class5 = Wire(good);
    PutBe16(class5.data(), 0, 5);
    std::vector<uint8_t> code9 = Wire(good);
    PutBe16(code9.data(), 2, 9);
    std::vector<uint8_t> host = Wire(good);
    PutBe16(host.data(), 4, kXferHostFile);  // a stream device the peer may not name
    std::vector<uint8_t> cut = Wire(good);
    cut.resize(20);  // request 3 needs 28 bytes
    const std::vector<uint8_t> attention = {0xFB, 0, 0, 0};
    struct Case {
        const char* what;
        uint8_t flag;
        std::vector<uint8_t> message;
        uint8_t replyFlag;
        int32_t status;
    };
    const std::vector<Case> cases = {
        {"class 5", kPipeStatusMsg, class5, kPipeErrorStatus, kPipeBadRequest},
        {"code 9", kPipeStatusMsg, code9, kPipeErrorStatus, kPipeUnknownRequest},
        {"short", kPipeStatusMsg, cut, kPipeErrorStatus, kPipeBadRequest},
        {"device 4", kPipeStatusMsg, host, kPipeErrorStatus, kPipeBadRequest},
        {"flagged 0x40", kPipeErrorStatus, attention, kPipeErrorStatus, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XConn* x = Connect();
        ASSERT_NE(x, nullptr);
        ASSERT_EQ(SendRaw(x, c.flag, c.message.data(), static_cast<uint32_t>(c.message.size())), 0);
        const Message reply = Receive(x);
        EXPECT_EQ(reply.rc, 0);
        EXPECT_EQ(reply.flag, c.replyFlag);
        EXPECT_EQ(reply.word, c.status);
        EXPECT_EQ(Receive(x, 10000).rc, kXferDeviceFailed) << "closed";
        PipeClose(x);
    }
    // A caller that sends nothing is closed once the first message's bound
    // has passed.
    XConn* silent = Connect();
    ASSERT_NE(silent, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Receive(silent, 10000).rc, kXferDeviceFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    PipeClose(silent);
}

// Only servers of the realm: a caller from 127.0.0.3 is closed before
// anything is read; from this node the same request runs (a listing, whose
// log does not exist yet: -105 at the first line).
TEST_F(PipeServiceTest, CallersOutsideTheRealmAreRefusedWithNothingRead) {
    PipeRequest listing;
    listing.code = kPipeListing;
    listing.kind = 1;
    const std::vector<uint8_t> wire = Wire(listing);
    const uint8_t line[] = "a listing line";
    for (const uint32_t from : {0x7F000003u, 0x7F000001u}) {
        XConn* x = Connect(from);
        ASSERT_NE(x, nullptr);
        SendRaw(x, kPipeStatusMsg, wire.data(), static_cast<uint32_t>(wire.size()));
        SendRaw(x, kPipeData, line, sizeof line);
        const Message reply = Receive(x);
        if (from == 0x7F000003u) {
            EXPECT_EQ(reply.rc, kXferDeviceFailed) << "refused";
        } else {
            EXPECT_EQ(reply.flag, kPipeErrorStatus);
            EXPECT_EQ(reply.word, kFsVolumeOffline);
        }
        PipeClose(x);
    }
    TvNetAddr outside = TvNetAddrFromIPv4(0x7F000003, 1);
    TvNetAddr realm = TvNetAddrFromIPv4(0x7F000002, 1);
    EXPECT_FALSE(PipePeerIsRealmServer(outside));
    EXPECT_TRUE(PipePeerIsRealmServer(realm));
}

// Request 2: onto a streamer slot only; 116 while it runs, 117 at the end,
// the records and the end marker last.
TEST_F(PipeServiceTest, StreamerRequestWritesTheRecordsAndTheEndMarker) {
    PipeRequest r;
    r.code = kPipeToStreamer;
    r.deviceType = kXferPipeLocal;
    r.kind = 3;
    r.slot = 0;  // the fixture's disk
    r.statusArg = 7;
    r.reqClass = 5;  // the open sends class 6 whatever the caller set
    XConn* x = nullptr;
    ASSERT_EQ(PipeOpen(pipe, r, &x), 0);
    EXPECT_EQ(PipeEndStream(x), kStNotStreamer);

    TapeDouble tape(1);
    PodEntry& slot = *tape.slot();
    ReadySlotLock(slot);
    slot.tape.type = kTapeBackup;  // a tape that holds a backup is not erased
    r.slot = 1;
    r.appendFlag = 0;
    ASSERT_EQ(PipeOpen(pipe, r, &x), 0);
    EXPECT_EQ(PipeEndStream(x), kStNotErased);
    EXPECT_EQ(slot.status.code, kStNotErased);

    slot.tape.type = kTapeBlank;
    for (size_t i = 0; i < sizeof r.tapeHeader; ++i)
        r.tapeHeader[i] = static_cast<uint8_t>(i);
    std::vector<int32_t> during;
    tape.onWrite = [&](size_t) { during.push_back(slot.status.code); };
    ASSERT_EQ(PipeOpen(pipe, r, &x), 0);
    std::vector<uint8_t> record(kXferRecordBytes);
    for (uint8_t n = 1; n <= 3; ++n) {
        std::memset(record.data(), n, record.size());
        ASSERT_EQ(SendRaw(x, kPipeData, record.data(), kXferRecordBytes), 0);
    }
    uint8_t end[4] = {};
    ASSERT_EQ(SendRaw(x, kPipeAbortAnswer, end, sizeof end), 0);
    EXPECT_EQ(PipeEndStream(x), 0);
    ASSERT_EQ(tape.written.size(), 4u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(tape.written[i].data[0], i + 1);
    EXPECT_EQ(tape.written[3].flags & kXferLastBufferFlags, kXferLastBufferFlags)
        << "end marker last";
    EXPECT_EQ(during, (std::vector<int32_t>(4, kSlotBackingUp)));
    EXPECT_EQ(slot.status.code, kSlotBackupComplete);
    EXPECT_EQ(slot.status.args[0], 0);
    EXPECT_EQ(slot.busy, -1);

    // A requester that pushes a status ends it without a final slot status.
    slot.status = StatusRecord{};
    ASSERT_EQ(PipeOpen(pipe, r, &x), 0);
    ASSERT_EQ(PipeSendStatus(x, kXferCanceled), 0);
    EXPECT_EQ(PipeEndStream(x), kXferCanceled);
    EXPECT_EQ(slot.status.code, kSlotBackingUp);
}

// Request 2 with the administration layer's tape procedures: a used tape
// goes to the wait for a blank tape, whose refusal ends the request, and
// the slot holds the tape-change routine only while the records are
// written.
int32_t blankWaits = 0;
int32_t blankAnswer = 0;
int32_t WaitForBlank(PodEntry* slot) {
    ++blankWaits;
    slot->tape.type = kTapeBlank;
    return blankAnswer;
}
int32_t NextTape(PodEntry*) {
    return 0;
}

TEST_F(PipeServiceTest, StreamerRequestRunsTheInstalledTapeProcedures) {
    static const PipeStreamerHooks hooks{WaitForBlank, NextTape};
    PipeSetStreamerHooks(&hooks);
    TapeDouble tape(1);
    PodEntry& slot = *tape.slot();
    ReadySlotLock(slot);
    PipeRequest r;
    r.code = kPipeToStreamer;
    r.deviceType = kXferPipeLocal;
    r.kind = 3;
    r.slot = 1;
    XConn* x = nullptr;
    blankAnswer = kXferCanceled;
    slot.tape.type = kTapeBackup;
    ASSERT_EQ(PipeOpen(pipe, r, &x), 0);
    EXPECT_EQ(PipeEndStream(x), kXferCanceled);
    EXPECT_EQ(blankWaits, 1);
    EXPECT_TRUE(tape.written.empty());

    blankAnswer = 0;
    slot.tape.type = kTapeBackup;
    std::vector<bool> routine;
    tape.onWrite = [&](size_t) { routine.push_back(slot.tapeChange.load() == NextTape); };
    ASSERT_EQ(PipeOpen(pipe, r, &x), 0);
    std::vector<uint8_t> record(kXferRecordBytes, 5);
    ASSERT_EQ(SendRaw(x, kPipeData, record.data(), kXferRecordBytes), 0);
    uint8_t end[4] = {};
    ASSERT_EQ(SendRaw(x, kPipeAbortAnswer, end, sizeof end), 0);
    EXPECT_EQ(PipeEndStream(x), 0);
    PipeSetStreamerHooks(nullptr);
    EXPECT_EQ(blankWaits, 2);
    EXPECT_EQ(routine, (std::vector<bool>{true, true}));
    EXPECT_EQ(slot.tapeChange.load(), nullptr);
    EXPECT_EQ(slot.status.code, kSlotBackupComplete);
}

// Request 1: a stream restored into a container of the fixture's disk, the
// slot's statuses, and a busy slot.
TEST_F(PipeServiceTest, RestoreRequestIntoADisk) {
    const FileId tree = PutDir(root, "Tree");
    PutFile(tree, "a", Pattern(3000, 1));
    PutFile(PutDir(tree, "sub"), "b", Pattern(10, 2));
    const FileId into = PutDir(root, "Into");
    PipeRequest r;
    r.code = kPipeRestore;
    r.deviceType = kXferPipeLocal;
    r.kind = kPipeKindRestore;
    r.mode = kRestoreNew;
    r.fid = into;
    XConn* x = nullptr;
    ASSERT_EQ(PipeOpen(pipe, r, &x), 0);
    ASSERT_EQ(StBackup(kBackupItem, tree, nullptr, kXferPipeLocal, x, 0, kXferFlagFormat32), 0);
    const int32_t item = PipeEndStream(x);
    ASSERT_GT(item, 0);
    EXPECT_EQ(TreeImage(static_cast<FileId>(item)), TreeImage(tree));
    EXPECT_EQ(podTable[0].status.code, kSlotRestoreComplete);

    ASSERT_EQ(PodLockSlot(podTable[0]), 0);
    ASSERT_EQ(PipeOpen(pipe, r, &x), 0);
    const int32_t sent = StBackup(kBackupItem, tree, nullptr, kXferPipeLocal, x, 0, 1);
    EXPECT_TRUE(sent == 0 || sent == kXferSlotInUse) << sent;
    EXPECT_EQ(PipeEndStream(x), kXferSlotInUse);
    podTable[0].busy = -1;
    EXPECT_EQ(Lookup(into, "Tree"), static_cast<FileId>(item)) << "nothing more was made";
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
}

// Requests 5 and 7: this program receives the stream and ends it as the
// receiving end; a backup that fails pushes its status.
TEST_F(PipeServiceTest, BackupRequestsSendAStreamToTheRequester) {
    const FileId tree = PutDir(root, "Tree");
    PutFile(tree, "a", Pattern(5000, 3));
    const FileId file = PutFile(root, "plain", Pattern(10, 4));
    const FileId into = PutDir(root, "Into");
    for (const uint16_t code : {kPipeSendBackup32, kPipeSendBackup16}) {
        PipeRequest r;
        r.code = code;
        r.deviceType = kXferPipeLocal;
        r.mode = kBackupItem;
        r.fid = tree;
        XConn* x = nullptr;
        ASSERT_EQ(PipeOpen(pipe, r, &x), 0);
        const int32_t item = StRestore(kRestoreNew, into, nullptr, kXferPipeLocal, x, 0, 1);
        ASSERT_GT(item, 0) << code;
        int32_t count = -1;
        EXPECT_EQ(PipeFinishReceive(x, item, &count), 0);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(TreeImage(static_cast<FileId>(item)), TreeImage(tree));
    }
    // A file that cannot be read: the sender tells the count before its end.
    const FileId bad = PutFile(tree, "bad", Pattern(100, 5));
    FsBuffer* chain = nullptr;
    ASSERT_GT(FsRead(kReadToChain, ReadTarget{.fileId = bad}, 0, 1, 0, &chain), 0);
    PodFileSpy spy;
    spy.failBlocks = {chain->block};
    FsFreeChain(chain);
    PurgeVolume(Vol().header.volumeNumber);
    {
        PipeRequest r;
        r.code = kPipeSendBackup32;
        r.deviceType = kXferPipeLocal;
        r.mode = kBackupItem;
        r.fid = tree;
        XConn* x = nullptr;
        ASSERT_EQ(PipeOpen(pipe, r, &x), 0);
        const int32_t item = StRestore(kRestoreNew, into, nullptr, kXferPipeLocal, x, 0, 1);
        int32_t count = 0;
        EXPECT_EQ(PipeFinishReceive(x, item, &count), 0);
        EXPECT_EQ(count, 1);
    }
    spy.failBlocks.clear();

    PipeRequest r;
    r.code = kPipeSendBackup32;
    r.deviceType = kXferPipeLocal;
    r.mode = kBackupContents;
    r.fid = file;  // not a container
    XConn* x = nullptr;
    ASSERT_EQ(PipeOpen(pipe, r, &x), 0);
    EXPECT_EQ(StRestore(kRestoreVerify, into, nullptr, kXferPipeLocal, x, 0, 1), kFsNotContainer);
    EXPECT_EQ(PipeFinishReceive(x, kFsNotContainer, nullptr), 0);
}

// Request 3 through the cross-host copy and move, here against this
// server's own pipe service: the copy is the requester's; the moved source
// goes only after the answer.
TEST_F(PipeServiceTest, CopyAndMoveThroughThePipe) {
    const FileId tree = PutDir(root, "Tree");
    PutFile(tree, "a", Pattern(2000, 5));
    SetDates(tree, 1000, 1000);
    const FileId into = PutDir(root, "Into");
    const UserAccess me = kSuperUser;
    const int32_t copy = FsRemoteMoveCopy(tree, into, pipe, kRequester, false);
    EXPECT_EQ(copy, kFsNoAccess) << "the requester may not write there";
    SetOwner(into, kRequester.userId);
    SetOwner(tree, kRequester.userId);
    const int32_t copied = FsRemoteMoveCopy(tree, into, pipe, kRequester, false);
    ASSERT_GT(copied, 0);
    EXPECT_EQ(TreeImage(static_cast<FileId>(copied)), TreeImage(tree));
    EXPECT_EQ(StatusOf(static_cast<FileId>(copied)).owner, kRequester.userId);
    EXPECT_GT(StatusOf(static_cast<FileId>(copied)).modified, 1000u) << "dated now";

    const auto image = TreeImage(tree);
    const int32_t moved = FsRemoteMoveCopy(tree, into, pipe, me, true);
    ASSERT_GT(moved, 0);
    EXPECT_EQ(TreeImage(static_cast<FileId>(moved)), image);
    EXPECT_EQ(StatusOf(static_cast<FileId>(moved)).modified, 1000u) << "dates kept";
    EXPECT_EQ(Lookup(root, "Tree"), 0u) << "the source went";
    const TvNetAddr outside = TvNetAddrFromIPv4(0x7F000003, TvNetAddrPort(pipe));
    EXPECT_EQ(FsRemoteMoveCopy(static_cast<FileId>(moved), root, outside, me, true),
              kFsVolumeOffline);
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
}

// Request 6: mail at a path below a base container, owned by the request's
// owner; the base's entry of the path's first component becomes "mail2".
TEST_F(PipeServiceTest, MailRestoresAtAPathAndMarksTheEntry) {
    SetPodFindDisk(OwnDisks);
    VdSetLocalOps(VdStubLocalOps());
    ReturnsysUserPtr()[0] = kSuperUser.userId;
    const FileId inbox = PutDir(root, "Inbox");
    PutDir(inbox, "Ann");
    const FileId letter = PutFile(root, "Letter", Pattern(700, 6));
    PipeRequest r;
    r.code = kPipeMail;
    r.deviceType = kXferPipeLocal;
    r.kind = 3;
    r.owner = 77;
    r.fid = root;
    std::u16string path = u"|Inbox|Ann";
    std::memcpy(r.path, path.c_str(), (path.size() + 1) * sizeof(MChar));
    XConn* x = nullptr;
    ASSERT_EQ(PipeOpen(pipe, r, &x), 0);
    ASSERT_EQ(StBackup(kBackupItem, letter, nullptr, kXferPipeLocal, x, 0, 1), 0);
    const int32_t item = PipeEndStream(x);
    SetPodFindDisk(nullptr);
    VdSetLocalOps(nullptr);
    ASSERT_GT(item, 0);
    EXPECT_EQ(Lookup(Lookup(inbox, "Ann"), "Letter"), static_cast<FileId>(item));
    EXPECT_EQ(StatusOf(static_cast<FileId>(item)).owner, 77u);
    IconInfo icon;
    ASSERT_EQ(DirGetIconInfo(root, inbox, &icon), 0);
    EXPECT_EQ(icon.type, kMailIconType);
}

}  // namespace
