// Directory handlers through the real S411 stand-in on loopback: each test
// is a node of its own (runtime and realm folder, port base, system area).
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "diskserver/service/desktops.h"
#include "diskserver/service/dirhandlers.h"
#include "diskserver/service/dirlookup.h"
#include "diskserver/service/pfsinfo.h"
#include "diskserver/service/security.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/podentry.h"
#include "diskserver/store/podfixture.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/servertable.h"
#include "diskserver/store/volfixture.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/test_ports.h"
#include "platform/net/addr/netsettings.h"
#include "platform/net/s411/s411.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/net/transport/endpoint.h"
#include "platform/net/transport/xti.h"

namespace {

constexpr uint16_t kRealm = 1;
constexpr FileId kRootFid = 0x00010000;
constexpr uint32_t kLoopback2 = (127u << 24) | 2;

// What the fixture's hooks answer, set per test.
// Read by the directory's workers while a test changes them.
std::atomic<bool> portsUp{true};
// While this is false FindDiskHook answers -105 even for System.
std::atomic<bool> systemMounted{true};

struct World {
    // Filled by SetUp with ports 1000 + i, so a port in a reply tells which entry it was copied
    // from.
    TvNetAddr addrs[kServerAddrCount];
};
World world;

// The log file the hooks write, filled by the directory's worker while a
// test waits for it: guarded, and waited on with a deadline.
class LogFile {
  public:
    // Replaces the content without waking a waiter, so call it before the request whose write is
    // awaited.
    void Reset(std::vector<uint8_t> bytes = {}, int32_t writeLimit = -1) {
        std::lock_guard<std::mutex> hold(lock_);
        bytes_ = std::move(bytes);
        writeLimit_ = writeLimit;
    }
    // Bytes a write stores (-1: all).
    void SetWriteLimit(int32_t limit) {
        std::lock_guard<std::mutex> hold(lock_);
        writeLimit_ = limit;
    }
    std::vector<uint8_t> Bytes() {
        std::lock_guard<std::mutex> hold(lock_);
        return bytes_;
    }
    size_t Size() {
        std::lock_guard<std::mutex> hold(lock_);
        return bytes_.size();
    }
    uint32_t Write(uint32_t offset, const void* data, uint32_t length) {
        std::lock_guard<std::mutex> hold(lock_);
        // A limit replaces the length instead of capping it, so it must not exceed the length
        // written: 4 is used for an entry of 10 bytes. The count returned is what the caller sees
        // as stored.
        const uint32_t n = writeLimit_ < 0 ? length : static_cast<uint32_t>(writeLimit_);
        // The file only grows here: a write inside it keeps the size, and one that starts past the
        // end leaves zero bytes in the gap.
        if (bytes_.size() < offset + n) bytes_.resize(offset + n);
        std::memcpy(bytes_.data() + offset, data, n);
        changed_.notify_all();
        return n;
    }
    // True once the file is no longer `size` bytes, false after `ms`.
    bool WaitNotSize(size_t size, int ms) {
        std::unique_lock<std::mutex> hold(lock_);
        // The predicate is tested before the first wait, so a write that landed earlier is not
        // lost, and again after each wake-up, so a spurious one does not end the wait.
        return changed_.wait_for(hold, std::chrono::milliseconds(ms),
                                 [&] { return bytes_.size() != size; });
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<uint8_t> bytes_;
    int32_t writeLimit_ = -1;
};
LogFile logFile;

int32_t PortsUp() {
    return portsUp.load() ? 0 : -1;
}
// Does nothing: readiness in these tests comes from portsUp alone.
void MarkUp(uint16_t) {}
TvNetAddr* Addrs() {
    return world.addrs;
}
// Knows one disk, by the name System in either case or by number 1. Success is the root's file id
// as a positive number, with entry 1 (port 1001) and entry 3 (port 1003) as the two addresses;
// other disks, or System when unmounted, give -105.
int32_t FindDiskHook(bool byName, const MChar* name, int32_t number, TvNetAddr out[2]) {
    const bool system = byName ? MStrICmp(name, u"System") == 0 : number == 1;
    if (!system || !systemMounted.load()) return -105;
    out[0] = world.addrs[1];
    out[1] = world.addrs[3];
    return static_cast<int32_t>(kRootFid);
}
uint32_t StartTime() {
    return 12345;
}
// Accepts file 77 alone and reports its current size, which is where an append has to start. Other
// ids give -102, which the log test expects to get back unchanged.
int32_t LogOpen(FileId file, uint32_t* size) {
    if (file != 77) return -102;
    *size = static_cast<uint32_t>(logFile.Size());
    return 5;
}
// Passes on the number of bytes stored, which is below `length` when a write limit is set.
int32_t LogWrite(int32_t, uint32_t offset, const void* data, uint32_t length) {
    return static_cast<int32_t>(logFile.Write(offset, data, length));
}
int32_t LogClose(int32_t) {
    return 0;
}

class DirSvcTest : public ::testing::Test {
  protected:
    // Builds the node from the bottom up: folder and environment, network settings, shared system
    // area, hooks and tables, and last the directory itself. S411ClassInit must stay at the end,
    // because from then on a worker may call the hooks and read what was set before.
    void SetUp() override {
        char pattern[] = "/tmp/dirsvc-test-XXXXXX";
        // mkdtemp gives each test a new folder, so runtime and realm files of one test are not
        // seen by another.
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
        setenv("ZORLO_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("ZORLO_REALM_DIR", dir_.c_str(), 1);
        TestReservePortBase();
        setenv("ZORLO_HOST_ADDR", "127.0.0.1", 1);
        setenv("ZORLO_REALM_HOSTS", "127.0.0.1,127.0.0.2", 1);
        // The host addresses are put in the environment before this call so that the reload picks
        // them up.
        NetSettingsReload();
        // Several tests expect no answer at all; a short timeout keeps those from slowing the run.
        setenv("ZORLO_S411_TIMEOUT_MS", "150", 1);
        ASSERT_EQ(0, CoreCreateShm(nullptr));
        RealmId realm;
        realm.number = kRealm;
        CoreSetSysLocalRealmID(realm);
        CoreSetSysLocalRealmName(u"Solo");
        CoreSetSysCompatVersion(7);
        // The id that the built-in user SYSTEM is expected to return in the FindUser test.
        CoreSetSysAdminUserId(42);
        TvNetInit();

        world = World{};
        portsUp.store(true);
        systemMounted.store(true);
        logFile.Reset();
        for (size_t i = 0; i < kServerAddrCount; ++i) {
            world.addrs[i] = TvNetAddrFromIPv4((127u << 24) | 1, static_cast<uint16_t>(1000 + i));
        }
        // Starting from the defaults keeps a working function in the hooks that the fixture does
        // not replace.
        DirSvcHooks hooks = DirSvcDefaultHooks();
        hooks.allPortsUp = PortsUp;
        hooks.markPortUp = MarkUp;
        hooks.serverAddrs = Addrs;
        hooks.findDisk = FindDiskHook;
        hooks.startTime = StartTime;
        hooks.logOpen = LogOpen;
        hooks.logWrite = LogWrite;
        hooks.logClose = LogClose;
        DirSvcSetHooks(&hooks);
        // The server table outlives a single test, so records registered by an earlier one have to
        // go before this one counts free records.
        ServerTableReset();
        SetPtrSDTvNetAddrTbl(GetPtrSDTvNetAddrTbl());
        systemRootFid.store(kRootFid);
        ASSERT_EQ(0, S411ClassInit());
    }

    void TearDown() override {
        // Comes first: once the directory has stopped, no handler can use the hooks, the shared
        // area or the folder that the next lines take away.
        S411Shutdown();
        DeskListClear();
        DirSvcSetHooks(nullptr);
        CoreGlobalDataDetach();
        std::filesystem::remove_all(dir_);
    }

    // Sends `code` to this node's file-server directory end point; the reply
    // status, or kS411NoAnswer.
    static int32_t Ask(uint16_t code, const KdatItem* items, void* data, uint32_t size,
                       const KdatItem* replyItems = nullptr, void* replyData = nullptr,
                       uint32_t replySize = 0, uint16_t* replyCode = nullptr) {
        S411Msg request;
        request.code = code;
        request.dest.realm = kRealm;
        // An EXPECT, since gtest's ASSERT macros can be used only in functions that return void.
        EXPECT_EQ(0, GetMySvcEndPoint(3, &request.dest.addr));
        request.data = data;
        request.dataSize = size;
        request.items = items;
        S411Msg reply;
        reply.items = replyItems;
        reply.data = replyData;
        reply.dataSize = replySize;
        const int32_t rc = S411RpcSendRequest(&request, &reply, kS411WantReply);
        if (replyCode != nullptr) *replyCode = reply.code;
        return rc;
    }

    // Calls a handler as if `host` had sent the request.
    static int32_t CallFrom(S411Handler handler, uint32_t host, void* data, int32_t* status) {
        S411Msg request;
        // In a request handed to a handler, `dest.addr` holds the sender's address, and this is
        // what the host checks look at.
        request.dest.addr = TvNetAddrFromIPv4(host, 5000);
        request.data = data;
        S411Msg reply;
        return handler(&request, &reply, status);
    }

    std::string dir_;
};

// The same node with the password and security record of a real System
// volume (volume 1, the volume of systemRootFid) loaded, so that changes
// reach block 3.
class DirSvcRecordTest : public DirSvcTest {
  protected:
    // The order matters: the pod must be open and its System volume formatted before
    // SecurityRecordLoad can read a record from it.
    void SetUp() override {
        DirSvcTest::SetUp();
        ResetLocalSlots();
        ASSERT_EQ(0, CacheInit());
        pod_ = OpenPod(3000, 1, 0, "System");
        FormatSlot(0, "System", 1);
        ASSERT_EQ(0, SecurityRecordLoad());
    }
    void TearDown() override {
        DirSvcTest::TearDown();  // no handler runs from here on
        // The pod goes while the cache still exists, the reverse of the order in SetUp.
        pod_.reset();
        CacheShutdown();
    }
    std::unique_ptr<TestPod> pod_;
};

// Clears the whole record before setting the realm, so callers may pass an uninitialised buffer.
// It returns the buffer so that the call can stand as an argument of Ask.
uint8_t* AskRealm(uint8_t* record, uint16_t realm) {
    std::memset(record, 0, kFindRootFsBytes);
    RecStore16(record, kFrRealm, realm);
    return record;
}

// A server that is not ready, or is asked for another realm, stays silent rather than sending an
// error, so the client sees kS411NoAnswer after its timeout.
TEST_F(DirSvcTest, FindRootFsAnswersOnlyWhenReadyAndInRealm) {
    struct Case {
        bool portsUp;
        bool mounted;
        uint16_t realm;
        bool answered;
    };
    const Case cases[] = {
        {false, true, 0, false},  // a port still down
        {true, false, 0, false},  // System not mounted
        {true, true, 2, false},   // another realm
        {true, true, 0, true},    // no realm asked
        {true, true, kRealm, true},
    };
    for (const Case& c : cases) {
        // Both switches are set for every case, so no case depends on the one before it.
        portsUp.store(c.portsUp);
        systemMounted.store(c.mounted);
        uint8_t ask[kFindRootFsBytes];
        uint8_t root[kFindRootFsBytes] = {};
        uint16_t code = 0;
        const int32_t rc = Ask(kS411FindRootFsReq, FindRootFsItems, AskRealm(ask, c.realm),
                               kFindRootFsBytes, FindRootFsItems, root, kFindRootFsBytes, &code);
        SCOPED_TRACE(testing::Message()
                     << "ports " << c.portsUp << " mounted " << c.mounted << " realm " << c.realm);
        if (!c.answered) {
            EXPECT_EQ(kS411NoAnswer, rc);
            continue;
        }
        ASSERT_EQ(0, rc);
        EXPECT_EQ(kS411FindRootFsReply, code);
        EXPECT_EQ(kRootFid, RecLoad32(root, kFrRoot));
        EXPECT_EQ(kRealm, RecLoad16(root, kFrRealm));
        EXPECT_EQ(7, RecLoad16(root, kFrCompat));
        MChar name[65];
        RecGetName(root, kFrRealmName, 64, name);
        EXPECT_EQ(0, MStrCmp(u"Solo", name));
        // The directory record is the end point S411ClassInit opened.
        TvNetAddr directory;
        ASSERT_EQ(0, GetMySvcEndPoint(3, &directory));
        for (size_t i = 0; i < kServerAddrCount; ++i) {
            const TvNetAddr a = RecGetAddr(root, kFrAddrs + i * kTvNetAddrBytes);
            // Entries 0 to 3 come back as set in SetUp, ports 1000 to 1003. Entry 4 shows the port
            // of the open directory end point, not 1004.
            EXPECT_EQ(i < 4 ? 1000 + i : TvNetAddrPort(directory), TvNetAddrPort(a));
        }
    }
}

TEST_F(DirSvcTest, NetworkLibraryFindsTheRoot) {
    uint8_t root[kS411RootRecordBytes] = {};
    // Realm 0 asks for no particular realm, as in the fourth case of the test above. The root's
    // file id is at the start of the record.
    ASSERT_EQ(0, S411FindRootFS(0, root));
    EXPECT_EQ(kRootFid, RecLoad32(root, 0));
}

// "Operators" begins with the built-in name "operator"; a comparison that stopped at the shorter
// name would wrongly answer 9 for it.
TEST_F(DirSvcTest, FindUserBuiltInsIgnoreCaseOverTheWholeName) {
    struct Case {
        const char16_t* name;
        int32_t status;
        uint32_t userId;
    };
    const Case cases[] = {
        {u"oPeRaToR", 0, 9},     {u"SYSTEM", 0, 42},
        {u"superuser", 0, 3853}, {u"Operators", kS411NoAnswer, 0},  // no disk online, no built-in
        {u"", kS411NoAnswer, 0},
    };
    for (const Case& c : cases) {
        uint8_t req[128] = {};
        RecPutName(req, 0, 64, c.name);
        uint8_t user[kUserRecordBytes] = {};
        uint16_t code = 0;
        const int32_t rc = Ask(kS411FindUser, FindUserReqItems, req, sizeof req, FindUserReplyItems,
                               user, sizeof user, &code);
        SCOPED_TRACE(MStrToUtf8(c.name));
        EXPECT_EQ(c.status, rc);
        // Without an answer there is no user record to check.
        if (rc != 0) continue;
        EXPECT_EQ(kS411FindUserReply, code);
        EXPECT_EQ(c.userId, RecLoad32(user, kUrUserId));
        EXPECT_EQ(kRootFid, RecLoad32(user, kUrDesktop));
        MChar disk[33];
        RecGetName(user, kUrDiskName, 32, disk);
        EXPECT_EQ(0, MStrCmp(u"System", disk));
    }
}

// A disk that cannot be found is still answered: the request itself succeeds, and the first field
// of the reply holds either the root's file id or a negative status.
TEST_F(DirSvcTest, FindDiskAndVolumeAnswerRootOrStatus) {
    uint8_t req[128] = {};
    RecPutName(req, 0, 64, u"system");
    uint8_t reply[kDiskReplyBytes] = {};
    ASSERT_EQ(0, Ask(kS411FindDisk, FindDiskReqItems, req, sizeof req, FindDiskReplyItems, reply,
                     sizeof reply));
    EXPECT_EQ(kRootFid, RecLoad32(reply, 0));
    EXPECT_EQ(1001, TvNetAddrPort(RecGetAddr(reply, 4)));
    // The second address begins 30 bytes after the first, at 4 + 30 = 34. Port 1003 shows that it
    // is entry 3 of the server's addresses.
    EXPECT_EQ(1003, TvNetAddrPort(RecGetAddr(reply, 34)));

    uint8_t number[4] = {};
    // The hook knows volume 1 only, so 9 brings its -105 into the reply.
    RecStore32(number, 0, 9);
    ASSERT_EQ(0, Ask(kS411FindVolume, FindVolumeReqItems, number, sizeof number,
                     FindVolumeReplyItems, reply, sizeof reply));
    EXPECT_EQ(-105, static_cast<int32_t>(RecLoad32(reply, 0)));
}

TEST_F(DirSvcTest, DesktopLogonsFromOneHostBothSucceedAndOtherHostsCannotLogOff) {
    uint8_t desk[kDesktopRecordBytes] = {};
    RecStore32(desk, kDeskUserId, 500);
    RecPutName(desk, kDeskName, kDeskNameUnits, u"Anna's Desk");
    uint16_t code = 0;
    EXPECT_EQ(0,
              Ask(kS411DesktopLogon, DesktopItems, desk, sizeof desk, nullptr, nullptr, 0, &code));
    EXPECT_EQ(kS411DesktopLogonReply, code);
    RecPutName(desk, kDeskName, kDeskNameUnits, u"ANNA'S DESK");
    // Same user, same host, and a name that differs only in case: this renews the session instead
    // of adding one, so the count stays 1.
    EXPECT_EQ(0, Ask(kS411DesktopLogon, DesktopItems, desk, sizeof desk));
    EXPECT_EQ(1u, DeskSessionCount());

    int32_t status = 0;
    // A logoff is never answered here, whether it is obeyed or not, so the session count is what
    // tells the two apart.
    EXPECT_EQ(kS411NoReply, CallFrom(DesktopLogoff, kLoopback2, desk, &status));
    EXPECT_EQ(1u, DeskSessionCount());  // not that host's session

    // The logoff from the session's own host removes it (and sends nothing
    // back: the request times out).
    EXPECT_EQ(kS411NoAnswer, Ask(kS411DesktopLogoff, DesktopItems, desk, sizeof desk));
    EXPECT_EQ(0u, DeskSessionCount());
}

TEST_F(DirSvcTest, LogonFromSecondHostTakesOverWhenOldHostIsGone) {
    uint8_t desk[kDesktopRecordBytes] = {};
    RecStore32(desk, kDeskUserId, 7);
    RecPutName(desk, kDeskName, kDeskNameUnits, u"Desk");
    ASSERT_EQ(0, Ask(kS411DesktopLogon, DesktopItems, desk, sizeof desk));
    // Nothing listens on this node's shared directory port: the forced
    // logoff gets no answer, so the second host gets the desktop.
    int32_t status = 1;
    // `status` starts at 1, so the 0 below must have been written by the handler.
    EXPECT_EQ(kS411SendReply, CallFrom(DesktopLogon, kLoopback2, desk, &status));
    EXPECT_EQ(0, status);
    EXPECT_EQ(1u, DeskSessionCount());
    TvNetAddr holder;
    ASSERT_EQ(0, DeskListInit());
    EXPECT_EQ(kDeskInUse, DeskFind(u"desk", 7, &holder));
    EXPECT_EQ(kLoopback2, TvNetAddrHost(holder));
}

// The request is answered normally; the refusal is in its result field. The flag values try two
// bits apart and together (0x44 = 0x40 + 0x04), each time with a wrong current password and a new
// one to store.
TEST_F(DirSvcTest, PasswordTestNeverChangesOnClientFlagsOrWrongPassword) {
    struct Case {
        uint32_t flags;
    };
    for (const Case c : {Case{0x40}, Case{0x44}, Case{0x04}}) {
        uint8_t rec[kPasswdTestBytes] = {};
        RecStore32(rec, kPtFlags, c.flags);
        std::memcpy(rec + kPtForm, "wrong-password-form-xxxxxxx", 27);
        std::memcpy(rec + kPtNewForm, "attacker-form", 13);
        RecStore32(rec, kPtLevel, 3);
        // A copy by value, so it keeps the state before the request for the comparison below.
        const SecurityRecord before = SecurityRecordGet();
        uint8_t reply[kPasswdTestBytes] = {};
        ASSERT_EQ(0, Ask(kS411PasswdTest, PasswdTestItems, rec, sizeof rec, PasswdTestItems, reply,
                         sizeof reply));
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(kPasswordMismatch, static_cast<int32_t>(RecLoad32(reply, kPtResult)));
        // Flags sent by the client must not come back as granted: the admin bit is clear whichever
        // value was sent.
        EXPECT_EQ(0u, RecLoad32(reply, kPtFlags) & kPasswordAdminFlag);
        const SecurityRecord after = SecurityRecordGet();
        EXPECT_EQ(0, std::memcmp(before.passwords, after.passwords, sizeof before.passwords));
    }
}

TEST_F(DirSvcRecordTest, SetSecurityOnlyFromThisNodeOrKnownServers) {
    SecurityPolicy policy;
    for (size_t i = 0; i < sizeof policy.bytes; ++i)
        policy.bytes[i] = static_cast<uint8_t>(i + 1);
    SecurityPolicy before;
    SecurityGetPolicy(&before);

    int32_t status = 0;
    // Silence alone would not prove that nothing happened, so the policy in force is compared as
    // well.
    EXPECT_EQ(kS411NoReply, CallFrom(SetSecurity, kLoopback2, policy.bytes, &status));
    SecurityPolicy now;
    SecurityGetPolicy(&now);
    EXPECT_EQ(0, std::memcmp(before.bytes, now.bytes, sizeof now.bytes));

    uint8_t echoed[kSecurityPolicyBytes] = {};
    uint16_t code = 0;
    ASSERT_EQ(0, Ask(kS411SetSecurity, SecurityPolicyItems, policy.bytes, sizeof policy.bytes,
                     SecurityPolicyItems, echoed, sizeof echoed, &code));
    EXPECT_EQ(kS411SetSecurityReply, code);
    EXPECT_EQ(0, std::memcmp(policy.bytes, echoed, sizeof echoed));
    SecurityGetPolicy(&now);
    EXPECT_EQ(0, std::memcmp(policy.bytes, now.bytes, sizeof now.bytes));

    uint8_t got[kSecurityPolicyBytes] = {};
    ASSERT_EQ(0, Ask(kS411GetSecurity, nullptr, nullptr, 0, SecurityPolicyItems, got, sizeof got));
    EXPECT_EQ(0, std::memcmp(policy.bytes, got, sizeof got));

    // Once 127.0.0.2 has registered as an auxiliary file server, it is known.
    uint8_t aux[kAuxInfoBytes] = {};
    RecPutName(aux, 0, 64, u"Aux One");
    for (size_t i = 0; i < kServerAddrCount; ++i) {
        // The name of 64 units takes 2 * 64 = 128 bytes, so the addresses start at 128. They carry
        // the host that must later be recognised as a known server.
        RecPutAddr(aux, 128 + i * kTvNetAddrBytes, TvNetAddrFromIPv4(kLoopback2, 2000));
    }
    EXPECT_EQ(kS411SendReply, CallFrom(AuxInfo, kLoopback2, aux, &status));
    EXPECT_EQ(0, status);
    // The same call as the refused one above, now answered because of the registration between
    // them.
    EXPECT_EQ(kS411SendReply, CallFrom(SetSecurity, kLoopback2, before.bytes, &status));
}

// A policy or password change that does not reach block 3 is in force in
// memory, and its reply says the write failed.
TEST_F(DirSvcRecordTest, ChangesThatMissBlockThreeCarryTheWriteStatus) {
    SecurityPolicy policy;
    for (size_t i = 0; i < sizeof policy.bytes; ++i)
        policy.bytes[i] = static_cast<uint8_t>(0x30 + i);
    uint8_t change[kPasswdTestBytes] = {};
    RecStore32(change, kPtFlags, kPtChangeFlag);
    // The current password has to be right, or the request would end as a mismatch and never reach
    // the write.
    std::memcpy(change + kPtForm, SecurityDefaultPasswordForm(), 26);
    std::memcpy(change + kPtNewForm, "xyCDEFGHIJKLMabNOPQRSTUVWX", 26);
    RecStore32(change, kPtLevel, 3);
    const std::vector<uint8_t> before = ReadBlock(0, 3);
    {
        // The spy lives to the end of this block, so the writes after it go through again.
        PodFileSpy spy;
        spy.failWrites = 2;
        uint8_t echoed[kSecurityPolicyBytes] = {};
        uint16_t code = 0;
        const int32_t set =
            Ask(kS411SetSecurity, SecurityPolicyItems, policy.bytes, sizeof policy.bytes,
                SecurityPolicyItems, echoed, sizeof echoed, &code);
        EXPECT_EQ(kS411SetSecurityReply, code);
        EXPECT_LT(set, 0);
        // A timeout would also be a failure; this rules it out, so the negative value is the
        // status carried by the reply.
        EXPECT_NE(kS411NoAnswer, set);
        EXPECT_EQ(0, std::memcmp(policy.bytes, echoed, sizeof echoed));

        uint8_t reply[kPasswdTestBytes] = {};
        const int32_t changed = Ask(kS411PasswdTest, PasswdTestItems, change, sizeof change,
                                    PasswdTestItems, reply, sizeof reply, &code);
        EXPECT_EQ(kS411PasswdTestReply, code);
        EXPECT_LT(changed, 0);
        EXPECT_NE(kS411NoAnswer, changed);
        // The result reports the change as made, since it holds in memory; the failed write shows
        // only in the reply's status.
        EXPECT_EQ(kPasswordChanged, static_cast<int32_t>(RecLoad32(reply, kPtResult)));
    }
    Take911Reports();
    // The two checks here show the split: block 3 still has its old bytes while the policy in
    // memory is the new one.
    EXPECT_EQ(before, ReadBlock(0, 3));
    SecurityPolicy now;
    SecurityGetPolicy(&now);
    EXPECT_EQ(0, std::memcmp(policy.bytes, now.bytes, sizeof now.bytes));

    // Writable again: the next change is stored and answered with status 0.
    std::memcpy(change + kPtForm, "xyCDEFGHIJKLMabNOPQRSTUVWX", 26);
    // The current password in this request is the one set while writes were failing. Its
    // acceptance proves that the unsaved change was in force.
    std::memcpy(change + kPtNewForm, "abCDEFGHIJKLMabNOPQRSTUVWX", 26);
    uint8_t reply[kPasswdTestBytes] = {};
    ASSERT_EQ(0, Ask(kS411PasswdTest, PasswdTestItems, change, sizeof change, PasswdTestItems,
                     reply, sizeof reply));
    EXPECT_EQ(kPasswordChanged, static_cast<int32_t>(RecLoad32(reply, kPtResult)));
    EXPECT_NE(before, ReadBlock(0, 3));
}

TEST_F(DirSvcTest, LogEntriesAppendWholeAndOnlyFromTrustedSenders) {
    // Filler of 100 bytes, so an entry written at the start instead of the end would be noticed.
    logFile.Reset(std::vector<uint8_t>(100, 0xEE));
    uint8_t entry[kLogEntryBytes] = {};
    RecStore32(entry, 0, 77);
    // An entry is the file id at 0, the length at 4 and the bytes from 8. kS411LogBytes is the
    // largest length accepted: one more gives -110 below.
    RecStore32(entry, 4, kS411LogBytes);
    for (size_t i = 0; i < kS411LogBytes; ++i)
        entry[8 + i] = static_cast<uint8_t>(i);
    // Sent once, as the network library's log call does; no reply comes.
    S411Msg request;
    request.code = kS411Log;
    ASSERT_EQ(0, GetMySvcEndPoint(3, &request.dest.addr));
    request.data = entry;
    request.dataSize = sizeof entry;
    request.items = LogItems;
    ASSERT_EQ(0, S411RpcSendRequest(&request, nullptr, 0));
    // The send returns before the worker has written, so the test waits for the size to change.
    // Bytes are stored under the file's lock, so the copy taken next cannot catch a write halfway.
    ASSERT_TRUE(logFile.WaitNotSize(100, 2000));
    const std::vector<uint8_t> appended = logFile.Bytes();
    ASSERT_EQ(100 + kS411LogBytes, appended.size());
    EXPECT_EQ(0, std::memcmp(appended.data() + 100, entry + 8, kS411LogBytes));

    int32_t status = 0;
    EXPECT_EQ(kS411NoReply, CallFrom(S411Log, kLoopback2, entry, &status));
    // The handler ran on this thread, so the unchanged size can be checked at once.
    EXPECT_EQ(100 + kS411LogBytes, logFile.Size());

    RecStore32(entry, 4, kS411LogBytes + 1);
    EXPECT_EQ(-110, S411LogAppend(entry));
    RecStore32(entry, 4, 10);
    logFile.SetWriteLimit(4);
    // Four of the ten bytes are stored, and the short count is turned into a negative result.
    EXPECT_LT(S411LogAppend(entry), 0);  // a short write is no append
    RecStore32(entry, 0, 78);
    EXPECT_EQ(-102, S411LogAppend(entry));
}

TEST_F(DirSvcTest, AuxiliaryServersKeepTheirRecordAndAnEighthIsRefused) {
    auto aux = [](const char16_t* name, uint32_t host) {
        std::vector<uint8_t> rec(kAuxInfoBytes, 0);
        RecPutName(rec.data(), 0, 64, name);
        for (size_t i = 0; i < kServerAddrCount; ++i) {
            RecPutAddr(rec.data(), 128 + i * kTvNetAddrBytes,
                       TvNetAddrFromIPv4(host, static_cast<uint16_t>(3000 + i)));
        }
        return rec;
    };
    // Record 2 carries a directory address of its own already.
    serverTable[2].dirAddr = TvNetAddrFromIPv4(kLoopback2, 4444);
    for (int i = 1; i <= 7; ++i) {
        std::u16string name = u"Aux ";
        name += static_cast<char16_t>(u'0' + i);
        auto rec = aux(name.c_str(), kLoopback2);
        uint16_t code = 0;
        ASSERT_EQ(0, Ask(kS411AuxInfo, AuxInfoItems, rec.data(), kAuxInfoBytes, nullptr, nullptr, 0,
                         &code));
        EXPECT_EQ(kS411AuxInfoReply, code);
    }
    auto again = aux(u"Aux 3", kLoopback2);
    // A name already in the table reuses its record. With seven records taken, needing a new one
    // would fail, as it does for the eighth name.
    EXPECT_EQ(0, Ask(kS411AuxInfo, AuxInfoItems, again.data(), kAuxInfoBytes));
    auto eighth = aux(u"Aux 8", kLoopback2);
    EXPECT_EQ(-1, Ask(kS411AuxInfo, AuxInfoItems, eighth.data(), kAuxInfoBytes));
    for (int r = 1; r <= 7; ++r) {
        const ServerEntry& e = serverTable[r];
        std::u16string name = u"Aux ";
        name += static_cast<char16_t>(u'0' + r);
        EXPECT_EQ(0, MStrCmp(name.c_str(), e.name)) << r;
        EXPECT_EQ(kServerMarkDirectory, e.mark);
        // The first four addresses in the order of the request; the
        // directory address is the record's own.
        EXPECT_EQ(3000, TvNetAddrPort(e.podAddr));
        EXPECT_EQ(3001, TvNetAddrPort(e.fileAddr));
        EXPECT_EQ(3002, TvNetAddrPort(e.saAddr));
        EXPECT_EQ(3003, TvNetAddrPort(e.pipeAddr));
        // The request's fifth address, port 3004, is not taken over: record 2 keeps its 4444 and
        // the others stay at 0.
        EXPECT_EQ(r == 2 ? 4444 : 0, TvNetAddrPort(e.dirAddr));
    }
}

TEST_F(DirSvcTest, SVolInfoOnlyForAStreamerSlotOfAKnownServer) {
    uint8_t aux[kAuxInfoBytes] = {};
    RecPutName(aux, 0, 64, u"Tape Server");
    for (size_t i = 0; i < kServerAddrCount; ++i) {
        RecPutAddr(aux, 128 + i * kTvNetAddrBytes, TvNetAddrFromIPv4(kLoopback2, 2000));
    }
    int32_t status = 0;
    // With record 1 in use the new server lands in record 2, so the slot lookup below has to go by
    // the server's own record.
    serverTable[1].mark = 1;  // record 1 is taken by another slave
    MStrCpy(serverTable[1].name, u"Other");
    ASSERT_EQ(kS411SendReply, CallFrom(AuxInfo, kLoopback2, aux, &status));
    ASSERT_EQ(0, MStrCmp(serverTable[2].name, u"Tape Server"));

    uint8_t vol[kSvolInfoBytes] = {};
    RecStore32(vol, 0, 1);
    RecPutName(vol, 4, 64, u"Tape Server");
    // The slot number is at 0 and the server's name at 4. Its 64 units end at 4 + 128 = 132, where
    // the tape values begin.
    RecStore16(vol, 132, 2);
    RecStore16(vol, 134, 6);
    RecStore32(vol, 136, 99999);
    RecStore16(vol, 140, 3);
    RecPutName(vol, 142, 100, u"Monday");
    // With four slots to a record, record 2 and slot 1 give 2 * 4 + 1 = 9. The valid numbers are
    // then 0 to 3, which is why 4 is ignored below.
    PodEntry& slot = podTable[9];  // record 2, slot number 1
    slot.kind.store(kSlotDisk);
    EXPECT_EQ(kS411NoReply, CallFrom(SVolInfo, kLoopback2, vol, &status));
    EXPECT_EQ(0, slot.tape.type);

    slot.kind.store(kSlotStreamer);
    EXPECT_EQ(kS411NoReply, CallFrom(SVolInfo, (10u << 24) | 9, vol, &status));  // a stranger
    RecStore32(vol, 0, 4);
    EXPECT_EQ(kS411NoReply, CallFrom(SVolInfo, kLoopback2, vol, &status));  // no slot 4
    EXPECT_EQ(0, slot.tape.type);
    RecStore32(vol, 0, 1);
    // Known sender, existing slot, streamer kind: with these three conditions met the record is
    // stored and answered.
    EXPECT_EQ(kS411SendReply, CallFrom(SVolInfo, kLoopback2, vol, &status));
    // The five values at their places in the tape volume header.
    uint8_t image[kTapeVolumeHeaderBytes];
    TapeVolumeHeaderEncode(slot.tape, image);
    EXPECT_EQ(2, GetLe16(image, 0));
    EXPECT_EQ(6, GetLe16(image, 2));
    EXPECT_EQ(99999u, GetLe32(image, 4));
    EXPECT_EQ(3, GetLe16(image, 8));
    EXPECT_EQ(0, MStrCmp(u"Monday", slot.tape.name));
    // The table is shared by the whole program and the fixture does not clear it, so the test
    // empties the slot it used.
    PodSlotClear(slot);
}

// Waits up to 2 s for one datagram on `fd` (non-blocking).
bool ReceiveOne(int fd, std::vector<uint8_t>* out) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    uint8_t buf[kS411MaxDatagram];
    while (std::chrono::steady_clock::now() < end) {
        // Set up afresh for each try, so the buffer size and address are right whatever the last
        // call left in them.
        TUnitData ud;
        TvNetAddrPrepare(&ud.addr);
        ud.udata.maxlen = sizeof buf;
        ud.udata.buf = buf;
        int flags = 0;
        if (t_rcvudata(fd, &ud, &flags) == 0) {
            out->assign(buf, buf + ud.udata.len);
            return true;
        }
        Dawdle(20);
    }
    return false;
}

TEST_F(DirSvcTest, PfsInfoGoesToTheSharedDirectoryEndPointWithTheAddresses) {
    const int fd = t_open(TvXTIGetCnlsTransportName(), O_RDWR | O_NONBLOCK, nullptr);
    ASSERT_GE(fd, 0);
    TBind bind;
    ASSERT_EQ(0, FindSvcEndPoint(kSharedDirPortType, &bind.addr));
    // The test takes the shared directory's end point itself. It must be bound before PFSInfo
    // sends, or the datagram would have no receiver.
    ASSERT_EQ(0, t_bind(fd, &bind, nullptr));
    ASSERT_EQ(0, PFSInfo(nullptr));
    std::vector<uint8_t> got;
    ASSERT_TRUE(ReceiveOne(fd, &got));
    S411Header h;
    ASSERT_EQ(0, S411DecodeHeader(got.data(), got.size(), &h));
    EXPECT_EQ(kS411PfsInfo, h.code);
    EXPECT_EQ(kRealm, h.dstRealm);
    uint8_t rec[kPfsInfoBytes] = {};
    // The body starts right after the fixed header; a negative result would mean that it does not
    // match PfsInfoItems.
    ASSERT_GE(KDATParseStream(got.data() + kS411HeaderBytes,
                              static_cast<uint32_t>(got.size() - kS411HeaderBytes), PfsInfoItems,
                              rec, sizeof rec, nullptr),
              0);
    EXPECT_EQ(12345u, RecLoad32(rec, 0));
    // The start time fills the first 4 bytes and the addresses follow, so entry 1 is at 4 +
    // kTvNetAddrBytes.
    EXPECT_EQ(1001, TvNetAddrPort(RecGetAddr(rec, 4 + 1 * kTvNetAddrBytes)));
    TvNetAddr directory;
    ASSERT_EQ(0, GetMySvcEndPoint(3, &directory));
    EXPECT_EQ(TvNetAddrPort(directory), TvNetAddrPort(RecGetAddr(rec, 4 + 4 * kTvNetAddrBytes)));

    // The announcement: three requests, then no wait while the node has a
    // server (the mark is clear).
    AnnounceFileServer(10, 10);
    int count = 0;
    // The loop ends when nothing arrives for 2 s, which shows that no fourth request followed. The
    // limit of 5 stops it if the announcements went on.
    while (ReceiveOne(fd, &got) && count < 5)
        ++count;
    EXPECT_EQ(3, count);
    t_close(fd);
}

}  // namespace
