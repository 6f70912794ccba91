/*
 * Exercises the tables through their public calls, with real kernel semaphores and, where a
 * channel is needed, a real XTI end point. The fixture makes the tables before each of its tests
 * and empties them afterwards, so ids and lists start afresh. Entries are handed to the control
 * list and then used through borrowed pointers, while searches and channels come back as CatRef
 * holders that outlive an unlink. The last test runs without the fixture to see what the calls
 * answer when no tables exist.
 */
#include "conduit/cattables.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <vector>

#include "platform/kernel/test_process.h"
#include "platform/net/ca/camsg.h"
#include "platform/net/transport/xti.h"

namespace {

SvcInfo Svc(const char16_t* name, int32_t task) {
    SvcInfo s;
    for (size_t i = 0; i < kSvcNameChars && name[i] != 0; ++i)
        s.name[i] = name[i];
    s.taskId = task;
    return s;
}

class Tables : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(CatTblInit(), kCaOk); }
    void TearDown() override {
        // Everything the test left goes, so that no record outlives the tables.
        for (const CatRef<CAConnCtrl>& c : CatListCtrls()) {
            // The listings hand out references to a snapshot, so unlinking inside the loops
            // neither skips a record nor frees the one in use. Connections go before their entry
            // because each holds it and its channel.
            for (const CatRef<CAConnObj>& conn : CatListConnsOfCtrl(c.get()))
                CatDeleteConn(conn.get(), nullptr);
            CatDeleteCtrl(c.get());
        }
        for (const CatRef<CAClntEntry>& c : CatListClnts())
            CatDeleteClnt(c.get());
        for (const CatRef<CAXtiFd>& ch : CatListChannels())
            CatEndChannel(ch.get());
        CatTblExit();
    }

    // A registered entry, entered into the main list or hung behind `first`.
    static CAConnCtrl* Registered(const SvcInfo& svc, uint32_t ctrlID, uint32_t mAccess,
                                  CAConnCtrl* first = nullptr) {
        // The allocation's single reference goes to the list, so the returned pointer is borrowed:
        // it is good only until the entry is deleted, unless the test takes a reference of its
        // own.
        CAConnCtrl* c = CatAllocCAConnCtrl();
        c->ctrlID = ctrlID;
        c->svcInfo = svc;
        c->mAccess = mAccess;
        // Entry 3 gets pid 103, which lets a test tell a search by pid from one by id.
        c->pid = 100 + ctrlID;
        c->clntType = kCatRegistered;
        if (first == nullptr) {
            CatAddCtrl(c);
        } else {
            int32_t count = 0;
            EXPECT_EQ(CatAddSubCtrl(first, c, &count), kCaOk);
        }
        return c;
    }
    // A channel on a real end point (its descriptor goes with the record).
    static CatRef<CAXtiFd> Channel() {
        CAXtiFd* ch = CatAllocCAXtiFd(t_open(TvXTIGetConnTransportName(), O_RDWR, nullptr));
        CatAddChannel(ch);
        // The list took its own reference, so the allocation's passes to the test and keeps the
        // record readable after the channel has ended.
        return CatRef<CAXtiFd>::Adopt(ch);
    }
    static std::vector<uint32_t> WalkIds() {
        std::vector<uint32_t> ids;
        for (const CatRef<CAConnCtrl>& c : CatListCtrls())
            ids.push_back(c->ctrlID);
        return ids;
    }

    // Built before SetUp and destroyed after TearDown, so the directory is there for the whole
    // life of the semaphore.
    TempRuntimeDir dir;  // "CAGlblSem" is a process semaphore
};

TEST_F(Tables, WalkOrderIsNewestFirstEachEntryThenItsSubChain) {
    CAConnCtrl* a = Registered(Svc(u"A", 0), 1, 3);
    Registered(Svc(u"A", 0), 2, 3, a);
    Registered(Svc(u"A", 0), 3, 3, a);
    Registered(Svc(u"B", 0), 4, 1);
    // Entry 4 came last and stands in front; 2 and 3 hang behind 1 in the order they were added,
    // so they are walked after it although they are newer.
    EXPECT_EQ(WalkIds(), (std::vector<uint32_t>{4, 1, 2, 3}));
    EXPECT_EQ(CatFindCtrlBySvcInfo(Svc(u"a", 0), kCatRegistered)->ctrlID, 1u)
        << "names compare ignoring case; the first of the identity is met first";
    EXPECT_FALSE(CatFindCtrlBySvcInfo(Svc(u"A", 1), kCatRegistered)) << "the task id counts";
    EXPECT_FALSE(CatFindCtrlBySvcInfo(Svc(u"A", 0), kCatOutgoing)) << "the type mask counts";
    EXPECT_EQ(CatFindCtrlByPID(103, kCatRegistered)->ctrlID, 3u);
    EXPECT_EQ(CatFindCtrlByCtrlID(2, kCatRegistered | kCatOutgoing)->ctrlID, 2u);
}

TEST_F(Tables, DeletingTheFirstRegistrationPromotesTheNext) {
    CAConnCtrl* a1 = Registered(Svc(u"A", 0), 1, 3);
    Registered(Svc(u"A", 0), 2, 3, a1);
    CAConnCtrl* a3 = Registered(Svc(u"A", 0), 3, 3, a1);
    Registered(Svc(u"B", 0), 4, 1);
    // Nothing else holds a1, so it must not be touched after this call. Entry 2 moves into its
    // main-list place and keeps 3 as its sub-chain, which turns 4, 1, 2, 3 into 4, 2, 3.
    CatDeleteCtrl(a1);
    EXPECT_EQ(WalkIds(), (std::vector<uint32_t>{4, 2, 3}));
    EXPECT_EQ(CatFindCtrlBySvcInfo(Svc(u"A", 0), kCatRegistered)->ctrlID, 2u);
    CatDeleteCtrl(a3);  // from the sub-chain
    EXPECT_EQ(WalkIds(), (std::vector<uint32_t>{4, 2}));
    EXPECT_EQ(CatFindCtrlByCtrlID(3, kCatRegistered).get(), nullptr);
}

TEST_F(Tables, RegistrationLimitCountsTheFirstAndItsChain) {
    CAConnCtrl* first = Registered(Svc(u"A", 0), 1, 2);
    // With mAccess 2 the identity has 1 registration when 2 arrives and 2 when 3 arrives, neither
    // above the limit; when 4 arrives it has 3, and 2 < 3 refuses it. A limit of 2 thus admits
    // three entries in all.
    for (uint32_t id : {2u, 3u, 4u}) {
        CAConnCtrl* c = CatAllocCAConnCtrl();
        c->ctrlID = id;
        c->mAccess = 2;
        c->clntType = kCatRegistered;
        int32_t count = 0;
        const int32_t rc = CatAddSubCtrl(first, c, &count);
        EXPECT_EQ(rc, id < 4 ? kCaOk : kCaRegisterLimit) << id;
        EXPECT_EQ(count, int32_t(id - 1));
        if (rc != kCaOk) CatFreeCAConnCtrl(c);
    }
}

TEST_F(Tables, AccessRuleOfOneOrUnlimited) {
    CAConnCtrl* one = Registered(Svc(u"One", 0), 1, 1);
    CAConnCtrl* many = Registered(Svc(u"Many", 0), 2, 255);
    struct Case {
        const char16_t* name;
        uint32_t mask;
        bool granted;
        int32_t busy;
    };
    // The rows share the two entries and run in order: the first grant fills One, so the second
    // row finds it busy, while a wrong mask or name leaves busy at 0.
    const Case cases[] = {
        {u"One", kCatRegistered, true, 0},  {u"One", kCatRegistered, false, 1},
        {u"One", kCatOutgoing, false, 0},   {u"Many", kCatRegistered, true, 0},
        {u"Many", kCatRegistered, true, 0}, {u"Nobody", kCatRegistered, false, 0},
    };
    for (const Case& c : cases) {
        int32_t busy = 0;
        CAConnCtrl* e = c.name[0] == u'O' ? one : many;
        EXPECT_EQ(CaIfOkAccess(e, Svc(c.name, 0), c.mask, &busy), c.granted) << int(&c - cases);
        EXPECT_EQ(busy, c.busy) << int(&c - cases);
    }
    EXPECT_EQ(many->currAccess, 2);
    EXPECT_FALSE(CatFindFreeCtrlBySvcInfo(Svc(u"One", 0), kCatRegistered));
    CatGiveBackAccess(one);
    // ONE matches and takes the access just given back; dropping the returned reference frees no
    // access.
    EXPECT_TRUE(CatFindFreeCtrlBySvcInfo(Svc(u"ONE", 0), kCatRegistered));
}

TEST_F(Tables, AttentionTaskIsFoundByTheExactName) {
    Registered(Svc(u"Svc", 3), 1, 255);
    Registered(Svc(u"Svc", kAttentionTaskId), 2, 255);
    EXPECT_EQ(CatFindAttnTaskCtrl(Svc(u"Svc", 3), kCatRegistered)->ctrlID, 2u);
    EXPECT_FALSE(CatFindAttnTaskCtrl(Svc(u"SVC", 3), kCatRegistered));
}

TEST_F(Tables, ConnectionIdsStartAtOneAndAreNeverReused) {
    std::vector<int32_t> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(CatNewConnID());
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5}));
    CAConnCtrl* e = Registered(Svc(u"A", 0), 1, 255);
    CatRef<CAXtiFd> ch = Channel();
    // Taking 6 and then deleting its connection shows that a free id is not handed out again: the
    // next is 7.
    CatRef<CAConnObj> conn =
        CatAddConn(CatNewConnID(), ch.get(), 0, 0, nullptr, e, kCatConnAccepted);
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->connID, 6);
    CatDeleteConn(conn.get(), nullptr);
    EXPECT_EQ(CatNewConnID(), 7);
}

TEST_F(Tables, LastConnectionOnAChannelEndsIt) {
    CAConnCtrl* e = Registered(Svc(u"A", 0), 1, 255);
    // Set by hand because adding a connection takes no access, while deleting one gives one back:
    // 2, then 1, then 0.
    e->currAccess = 2;
    CatRef<CAXtiFd> ch = Channel();
    CatRef<CAConnObj> c1 = CatAddConn(1, ch.get(), 11, 0, nullptr, e, kCatConnAccepted);
    CatRef<CAConnObj> c2 = CatAddConn(2, ch.get(), 12, 0, nullptr, e, kCatConnAccepted);
    ASSERT_TRUE(c1 && c2);
    EXPECT_FALSE(CatFindLastConnBySrcFdConnID(ch.get(), 1)) << "two connections share it";
    EXPECT_EQ(CatListConnsOfCtrl(e).size(), 2u);
    int32_t last = -1;
    ASSERT_EQ(CatDeleteConn(c1.get(), &last), kCaOk);
    EXPECT_EQ(last, 0);
    EXPECT_FALSE(ch->ended.load());
    EXPECT_EQ(e->currAccess, 1);
    EXPECT_EQ(CatFindLastConnBySrcFdConnID(ch.get(), 2).get(), c2.get());
    EXPECT_EQ(CatFindChannel(ch->fd, ch->xtiSem).get(), ch.get());
    ASSERT_EQ(CatDeleteConn(c2.get(), &last), kCaOk);
    EXPECT_EQ(last, 1);
    EXPECT_TRUE(ch->ended.load());
    EXPECT_FALSE(CatFindChannel(ch->fd, ch->xtiSem)) << "an ended channel takes no answers";
    EXPECT_EQ(e->currAccess, 0);
    // A second delete does nothing; an unknown id counts as the last.
    ASSERT_EQ(CatDeleteConn(c2.get(), &last), kCaOk);
    EXPECT_EQ(last, 0);
    ASSERT_EQ(CatDeleteConnByConnID(99, &last), kCaOk);
    EXPECT_EQ(last, 1);
}

TEST_F(Tables, ConnectionsAreFoundOnTheirOwnChannelOnly) {
    CAConnCtrl* e = Registered(Svc(u"A", 0), 1, 255);
    CatRef<CAXtiFd> ch1 = Channel(), ch2 = Channel();
    CatRef<CAConnObj> c1 = CatAddConn(1, ch1.get(), 7, 0, nullptr, e, kCatConnAccepted);
    CatRef<CAConnObj> c2 = CatAddConn(2, ch2.get(), 7, 0, nullptr, e, kCatConnAccepted);
    EXPECT_EQ(CatFindConnOnChannel(1, ch1.get(), false).get(), c1.get());
    EXPECT_FALSE(CatFindConnOnChannel(1, ch2.get(), false));
    // The peers' own id 7 collides: each channel finds its own.
    EXPECT_EQ(CatFindConnByDstConnIDSvcInfo(7, Svc(u"a", 0), kCatRegistered, ch2.get()).get(),
              c2.get());
    EXPECT_FALSE(CatFindConnByDstConnIDSvcInfo(7, Svc(u"B", 0), kCatRegistered, ch2.get()));
    c1->flags.fetch_or(kCatConnClosing);
    EXPECT_FALSE(CatFindConnByConnID(1, false));
    EXPECT_TRUE(CatFindConnByConnID(1, true));
}

TEST_F(Tables, DeletedEntryTakesNoConnection) {
    CAConnCtrl* e = Registered(Svc(u"A", 0), 1, 255);
    // The deletion drops the list's reference, so this one keeps the record alive for CatAddConn
    // to see its deleted mark.
    CatRef<CAConnCtrl> held = CatRef<CAConnCtrl>::Share(e);
    CatRef<CAXtiFd> ch = Channel();
    CatDeleteCtrl(e);
    EXPECT_FALSE(CatAddConn(1, ch.get(), 0, 0, nullptr, e, kCatConnAccepted));
    EXPECT_FALSE(CatFindConnBySrcFd(ch.get())) << "nothing stays linked";
}

TEST_F(Tables, RecordFoundStaysValidAfterItsDeletion) {
    ASSERT_EQ(CatAddClnt(5, 0, 0, 55), kCaOk);
    CatRef<CAClntEntry> found = CatFindClntByClntID(5);
    ASSERT_TRUE(found);
    CatDeleteClnt(found.get());
    EXPECT_FALSE(CatFindClntByClntID(5));
    EXPECT_EQ(found->pid, 55) << "the holder's reference keeps it";
}

TEST(TablesNotMade, SearchesAnswerAsNotInitialised) {
    EXPECT_FALSE(CatFindCtrlByCtrlID(1, kCatRegistered));
    EXPECT_EQ(CatNewConnID(), kCaNotInitialised);
    EXPECT_EQ(CatAddClnt(1, 0, 0, 1), kCaNotInitialised);
    int32_t last = 0;
    // Lives on the stack, which works only because the call answers before it touches the record's
    // references.
    CAConnObj conn;
    EXPECT_EQ(CatDeleteConn(&conn, &last), kCaNotInitialised);
}

}  // namespace
