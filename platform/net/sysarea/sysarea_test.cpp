/*
 * Exercises the system area, its service table and the entry codecs, partly in this process and
 * partly through child programs. Codec tests work on plain byte arrays and need no area; the table
 * and value tests get a fresh area from the fixture, created under a temporary runtime folder and
 * detached at the end. Attachment belongs to the whole process, so a detach on one thread is seen
 * by the others, which the two threaded tests rely on. Child programs report by printing lines,
 * which the tests read to keep in step with them.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/test_process.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/net/sysarea/svctable.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

// Helper program whose first argument picks its role: attach-read, lock-die or create-shm.
const std::string kChild = std::string(ZORLO_TEST_BIN_DIR) + "/node_test_child";

// A node of its own for each test: runtime folder and system area.
class NodeTest : public ::testing::Test {
  protected:
    // A fatal failure here makes gtest skip the test body, so no test runs without an area.
    void SetUp() override { ASSERT_EQ(CoreCreateShm(nullptr), kCoreOk); }
    void TearDown() override { CoreGlobalDataDetach(); }
    // Built before SetUp and destroyed after TearDown, so the folder exists for as long as the
    // area is attached.
    TempRuntimeDir dir_;
};

// Builds an entry in local memory only; nothing reaches the table until it is entered. The type
// follows from the id, so id 1 gets 0xD101, which lets a later read prove it found the right
// entry.
SvcEntry MakeEntry(uint32_t id, const char* name) {
    SvcEntry e;
    e.id = id;
    SetSvcEntryName(e, name);
    e.type = 0xD100 + id;
    return e;
}

// ---------------------------------------------------------------------------
// Codecs.

TEST(SvcEntryCodec, FullEntryMatchesHandMadeImage) {
    std::array<uint8_t, kSvcEntryBytes> image{};
    // Writes the low byte first by shifting, whatever the host's byte order: 0x01020304 becomes 04
    // 03 02 01. The expected image thus owes nothing to the encoder under test.
    auto le32 = [&](size_t off, uint32_t v) {
        image[off] = v & 0xFF;
        image[off + 1] = (v >> 8) & 0xFF;
        image[off + 2] = (v >> 16) & 0xFF;
        image[off + 3] = v >> 24;
    };
    le32(0, 0x01020304);
    const char16_t name[] = u"Primary File Svc\u00e9";
    for (size_t i = 0; name[i] != 0; ++i) {
        image[4 + 2 * i] = name[i] & 0xFF;
        image[5 + 2 * i] = name[i] >> 8;
    }
    // Twelve words follow the name field, from offset 132 (4 for the id plus 64 characters of 2
    // bytes) to 179: the pid sits at 132, the count of abnormal ends at 176.
    const uint32_t words[] = {4242,   0xD005, 2,        4096,       1,  7,
                              0x1000, 0x2000, 0x200039, 0x9C100000, 11, 3};
    for (size_t i = 0; i < std::size(words); ++i)
        le32(132 + 4 * i, words[i]);

    const SvcEntry e = DecodeSvcEntry(image);
    EXPECT_EQ(e.id, 0x01020304u);
    EXPECT_EQ(std::u16string(e.name), std::u16string(name));
    EXPECT_EQ(e.pid, 4242u);
    EXPECT_EQ(e.type, 0xD005u);
    EXPECT_EQ(e.state, 2u);
    EXPECT_EQ(e.memory, 4096u);
    EXPECT_EQ(e.reserved1, 1u);
    EXPECT_EQ(e.reserved2, 7u);
    EXPECT_EQ(e.parmOffset, 0x1000u);
    EXPECT_EQ(e.mlParmOffset, 0x2000u);
    EXPECT_EQ(e.assetId, 0x200039u);
    EXPECT_EQ(e.flags, 0x9C100000u);
    EXPECT_EQ(e.starts, 11u);
    EXPECT_EQ(e.abnormalEnds, 3u);

    // Procedures and the environment block never reach the bytes.
    SvcEntry withPointers = e;
    withPointers.startProc = [](SvcEntry*) { return int32_t{0}; };
    char env[] = "A=1\0";
    withPointers.envBlock = env;
    std::array<uint8_t, kSvcEntryBytes> out;
    // A nonzero fill shows up bytes the encoder leaves unwritten: the unused tail of the name and
    // the bytes behind the last word must come out as zero to match the image.
    out.fill(0xEE);
    EncodeSvcEntry(withPointers, out);
    EXPECT_EQ(out, image);
}

TEST(SvcInfoCodec, FieldsSitAtTheirOffsets) {
    SvcInfo info;
    info.realm.number = 0x0102;
    info.name[0] = u'V';
    // The last of the 64 characters lands at 32 + 2 * 63 = 158, directly before the task id at
    // 160. Its two bytes, AC then 20, also show the byte order.
    info.name[63] = u'\u20ac';
    info.taskId = kAttentionTaskId;
    std::array<uint8_t, kSvcInfoBytes> out{};
    EncodeSvcInfo(info, out);
    EXPECT_EQ(out[30], 0x02);
    EXPECT_EQ(out[31], 0x01);
    EXPECT_EQ(out[32], 'V');
    EXPECT_EQ(out[32 + 126], 0xAC);
    EXPECT_EQ(out[32 + 127], 0x20);
    EXPECT_EQ(out[160], 255);
    const SvcInfo back = DecodeSvcInfo(out);
    EXPECT_EQ(back.realm.number, 0x0102);
    EXPECT_EQ(back.name[63], u'\u20ac');
    EXPECT_EQ(back.taskId, kAttentionTaskId);
}

TEST(SvcParms, ChildCommandLine) {
    std::string a0 = "vd", a1 = "4", a2 = "512", a3 = "alpha", a4 = std::string(200, 'x');
    // Laid out like the argv of main: writable strings with a closing nullptr. The order is
    // program, id, memory, then the parameter strings.
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
    int32_t id = 0;
    SvcParms parms;
    ASSERT_EQ(CoreGetSvcParms(argv, &id, &parms), kCoreOk);
    EXPECT_EQ(id, 4);
    EXPECT_EQ(parms.memory, 512u);
    EXPECT_STREQ(parms.strings.s[0], "alpha");
    EXPECT_EQ(std::strlen(parms.strings.s[1]), kParmStringBytes - 1);  // cut, terminated
    EXPECT_STREQ(parms.strings.s[2], "");
    std::string bad = "x4";
    char* badArgv[] = {a0.data(), bad.data(), nullptr};
    EXPECT_EQ(CoreGetSvcParms(badArgv, &id, nullptr), kCoreBadArg);
}

// ---------------------------------------------------------------------------
// The table.

TEST_F(NodeTest, EnterGivesItsCodes) {
    ASSERT_EQ(CoreEnterSvcEntry(MakeEntry(1, "Core Svc"), -1), kCoreOk);
    EXPECT_EQ(CoreEnterSvcEntry(MakeEntry(1, "Other"), -1), kCoreIdTaken);
    EXPECT_EQ(CoreEnterSvcEntry(MakeEntry(2, "Core Svc"), -1), kCoreNameTaken);
    // Id 0 marks a free slot, so an entry carrying it could not be told from an empty one.
    EXPECT_EQ(CoreEnterSvcEntry(MakeEntry(0, "No id"), -1), kCoreFailed);
    // Id 1 already holds a slot, so ids 2 to 64 take the remaining 63 and the next entry finds
    // none.
    for (uint32_t id = 2; id <= kSvcTableSlots; ++id) {
        ASSERT_EQ(CoreEnterSvcEntry(MakeEntry(id, ("svc " + std::to_string(id)).c_str()), -1),
                  kCoreOk);
    }
    EXPECT_EQ(CoreEnterSvcEntry(MakeEntry(999, "one too many"), -1), kCoreTableFull);
    EXPECT_EQ(CoreGetNumOfSvcEntries(), static_cast<int32_t>(kSvcTableSlots));
}

TEST_F(NodeTest, WalkByIdFromZeroAndWriteBack) {
    // Entered out of numeric order, so the walk below can show that it follows the slots and does
    // not sort by id.
    for (uint32_t id : {7u, 3u, 9u}) {
        ASSERT_EQ(CoreEnterSvcEntry(MakeEntry(id, ("s" + std::to_string(id)).c_str()), -1),
                  kCoreOk);
    }
    std::vector<uint32_t> seen;
    uint32_t id = 0;
    do {
        SvcEntry e;
        uint32_t next = 0;
        // Id 0 asks for the first entry in use; next receives the id of the one after it, and 0
        // behind the last, which ends the loop.
        ASSERT_EQ(CoreGetSvcEntryById(id, &e, &next, 3000, 1), kCoreOk);
        seen.push_back(e.id);
        id = next;
    } while (id != 0);
    EXPECT_EQ(seen, (std::vector<uint32_t>{7, 3, 9}));

    SvcEntry e;
    ASSERT_EQ(CoreGetSvcEntryById(3, &e, nullptr, -1, 1), kCoreOk);
    e.state = kSvcStateRunning;
    e.pid = 555;
    e.startProc = [](SvcEntry*) { return int32_t{8}; };
    ASSERT_EQ(CoreSetSvcEntryById(3, e, -1, 1), kCoreOk);
    SvcEntry key;
    // Only the pid is filled in, because the comparison function passed to the search decides
    // which field of the key counts.
    key.pid = 555;
    SvcEntry found;
    ASSERT_EQ(CoreGetSvcEntry(CoreSvcEntryPidCmp, key, &found, 3000, 1), kCoreOk);
    EXPECT_EQ(found.id, 3u);
    EXPECT_EQ(found.state, kSvcStateRunning);
    ASSERT_NE(found.startProc, nullptr);  // kept for the program that set it
    EXPECT_EQ(found.startProc(&found), 8);

    EXPECT_EQ(CoreGetSvcEntryById(4, &e, nullptr, -1, 1), kCoreNotFound);
    // Writing back replaces an existing entry and does not insert: id 4 was never entered, so it
    // is reported as not found.
    EXPECT_EQ(CoreSetSvcEntryById(4, MakeEntry(4, "s4"), -1, 1), kCoreNotFound);
    // Names stay unique on write-back too: "s7" still belongs to entry 7, so entry 9 may not take
    // it.
    EXPECT_EQ(CoreSetSvcEntryById(9, MakeEntry(9, "s7"), -1, 1), kCoreNameTaken);
    // The empty name does not matter, as this comparison matches by id. With entry 7 gone, the
    // walk starts at 3 and goes on to 9.
    ASSERT_EQ(CoreRemoveSvcEntry(CoreSvcEntrySvcIdCmp, MakeEntry(7, ""), -1, 1), kCoreOk);
    uint32_t next = 0;
    ASSERT_EQ(CoreGetSvcEntryById(0, &e, &next, -1, 1), kCoreOk);
    EXPECT_EQ(e.id, 3u);
    EXPECT_EQ(next, 9u);
    ASSERT_EQ(CoreGetSvcEntryByName(u"s9", &e, -1, 1), kCoreOk);
    EXPECT_EQ(e.id, 9u);
}

TEST_F(NodeTest, ParameterBlockIsFourBoundedStrings) {
    SvcEntry e = MakeEntry(4, "Primary File Svc");
    std::string text(130, 'a');
    text += "tail";
    ASSERT_EQ(CoreSubAllocAsciiParm(text.c_str(), e), kCoreOk);
    ASSERT_NE(e.parmOffset, 0u);
    ParmBlock block;
    ASSERT_EQ(CoreGetParmBlock(e, &block), kCoreOk);
    // The 134 characters run on across the 128-byte strings. The first is full, and reading it
    // puts a terminator over its last byte, so 127 characters remain; the second starts at
    // character 128 with the last two of the 130 a's, then "tail".
    EXPECT_EQ(std::string(block.s[0]), std::string(127, 'a'));  // no terminator in the block
    EXPECT_EQ(std::string(block.s[1]), "aatail");

    SvcEntry bogus = e;
    // So close to the top of the 32-bit range that adding 16 already wraps to 0; a bounds check on
    // a wrapped sum would let it through.
    bogus.parmOffset = 0xFFFFFFF0;  // an offset outside the area is refused, not read
    EXPECT_EQ(CoreGetParmBlock(bogus, &block), kCoreFailed);
    ASSERT_EQ(CoreDeleteParms(e), kCoreOk);
    EXPECT_EQ(CoreGetParmBlock(e, &block), kCoreNotFound);

    // Freed blocks are reused: the heap does not run out after many cycles.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(CoreSubAllocAsciiParm("x", e), kCoreOk) << i;
        ASSERT_EQ(CoreSubAllocMlParm(u"y", e), kCoreOk) << i;
        // One call has to give back both blocks of the round, the ASCII one and the ML one.
        CoreDeleteParms(e);
    }
}

TEST_F(NodeTest, SystemValuesAndReservedIds) {
    EXPECT_EQ(CoreGetReservedId(kSvcTypeCore), 1u);
    EXPECT_NE(CoreGetReservedId(kSvcTypeConsoleAgent), 0u);
    EXPECT_NE(CoreGetReservedId(kSvcTypePrimaryFile), CoreGetReservedId(kSvcTypeConsoleAgent));
    EXPECT_EQ(CoreGetReservedId(0x1234), 0u);

    EXPECT_EQ(CoreIsServerLess(), 0u);
    ASSERT_EQ(CoreSetSysServerLess(1), kCoreOk);
    // Only the low byte carries the mark, so the other bits are masked off.
    EXPECT_NE(CoreIsServerLess() & 0xFF, 0u);
    ASSERT_EQ(CoreSetSysTod(1000000), kCoreOk);
    uint32_t tod = 0;
    ASSERT_EQ(CoreGetSysTod(&tod), kCoreOk);
    EXPECT_GE(tod, 1000000u);
    // The clock runs on from the value set, so the test allows a minute of delay instead of asking
    // for equality.
    EXPECT_LT(tod, 1000000u + 60);
    const std::u16string longName(80, u'r');
    // Set before the overlong name, so that a name written past its 64 characters would show as a
    // changed version.
    ASSERT_EQ(CoreSetSysCompatVersion(7), kCoreOk);
    ASSERT_EQ(CoreSetSysLocalRealmName(longName.c_str()), kCoreOk);
    char16_t name[kSysNameChars];
    ASSERT_EQ(CoreGetSysLocalRealmName(name), kCoreOk);
    // A name that fills all 64 characters has no terminator, so the length must be passed
    // explicitly.
    EXPECT_EQ(std::u16string(name, kSysNameChars), longName.substr(0, kSysNameChars));
    uint16_t compat = 0;
    ASSERT_EQ(CoreGetSysCompatVersion(&compat), kCoreOk);
    EXPECT_EQ(compat, 7);  // the value behind the name is untouched
    RealmId realm;
    realm.addr = TvNetAddrFromIPv4(0x7F000001, 29401);
    realm.number = 9;
    ASSERT_EQ(CoreSetSysLocalRealmID(realm), kCoreOk);
    RealmId back;
    ASSERT_EQ(CoreGetSysLocalRealmID(&back), kCoreOk);
    // Nonzero means equal here, the reverse of memcmp.
    EXPECT_NE(CmpTvNetAddrs(&back.addr, &realm.addr), 0);
    EXPECT_EQ(back.number, 9);
    uint16_t transport = 0;
    ASSERT_EQ(CoreSetSysTransportType(2), kCoreOk);
    ASSERT_EQ(CoreGetSysTransportType(&transport), kCoreOk);
    EXPECT_EQ(transport, 2);
    char text[kSysTextBytes];
    ASSERT_EQ(CoreSetSysBCastAddr(std::string(100, '9').c_str()), kCoreOk);
    ASSERT_EQ(CoreGetSysBCastAddr(text), kCoreOk);
    EXPECT_EQ(std::strlen(text), kSysTextBytes - 1);

    ASSERT_EQ(CoreSetSysAdminUserId(42), kCoreOk);
    // With 1 the process's user id is taken from the admin id in the area, with 0 it is cleared.
    // That is why the same call with 1 fails after the detach below.
    ASSERT_EQ(CoreSetGlobalSysUserId(1), 0);
    EXPECT_EQ(ReturnsysUserPtr()[0], 42u);
    ASSERT_EQ(CoreSetGlobalSysUserId(0), 0);
    EXPECT_EQ(ReturnsysUserPtr()[0], 0u);

    // TearDown detaches once more, so detaching twice has to be harmless.
    CoreGlobalDataDetach();
    EXPECT_EQ(CoreGetSysTransportType(&transport), kCoreFailed);
    EXPECT_EQ(CoreEnterSvcEntry(MakeEntry(1, "x"), -1), kCoreFailed);
    EXPECT_EQ(CoreSetGlobalSysUserId(1), kCoreFailed);
}

// ---------------------------------------------------------------------------
// Across programs.

TEST_F(NodeTest, SecondProgramAttachesReadsAndWrites) {
    SvcEntry e = MakeEntry(CoreGetReservedId(kSvcTypePrimaryFile), "Primary File Svc");
    ASSERT_EQ(CoreEnterSvcEntry(e, -1), kCoreOk);
    ASSERT_EQ(CoreSetSysAdminUserId(42), kCoreOk);
    TestChild child({kChild, "attach-read", std::to_string(e.id)});
    EXPECT_EQ(child.ReadLine(), "Primary File Svc 42");
    EXPECT_EQ(child.Wait(), 0);
    uint32_t rootFid = 0;
    ASSERT_EQ(CoreGetSysRootFileId(&rootFid), kCoreOk);
    // This process never sets the root file id; the value comes from the child and shows that
    // writes cross between programs.
    EXPECT_EQ(rootFid, 0x1234u);
}

TEST_F(NodeTest, HolderThatDiesDoesNotWedgeTheArea) {
    TestChild child({kChild, "lock-die"});
    ASSERT_EQ(child.ReadLine(), "locked");
    child.Wait();
    SvcEntry e;
    // The table is empty, so "not found" proves the lock was obtained. The 3-second limit turns a
    // wedged lock into a failed check instead of a hang.
    EXPECT_EQ(CoreGetSvcEntryById(0, &e, nullptr, 3000, 1), kCoreNotFound);  // not kCoreFailed
    EXPECT_EQ(CoreEnterSvcEntry(MakeEntry(1, "Core Svc"), 3000), kCoreOk);
}

// A process that detaches while its other threads still read and write
// system values (Core's exit, with its monitor tracing): each call either
// works on the area or answers kCoreFailed; none touches the unmapped area.
TEST_F(NodeTest, DetachWhileOtherThreadsUseTheValues) {
    std::atomic<bool> stop{false};
    std::atomic<int> worked{0}, failed{0};
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t) {
        users.emplace_back([&] {
            for (uint32_t tod = 0; !stop; ++tod) {
                uint32_t read = 0;
                // A detach may fall between the two calls; the pair then counts as failed, since
                // both must succeed to count as worked.
                const bool ok = CoreSetSysTod(tod) == kCoreOk && CoreGetSysTod(&read) == kCoreOk;
                ++(ok ? worked : failed);
            }
        });
    }
    // Twenty rounds of attached, detached under the users, attached again.
    for (int round = 0; round < 20; ++round) {
        // Waits for 200 more successes, so the detach hits threads that are busy in the area. The
        // loop after it waits for 200 failures, so they have met the detached state before the
        // area returns.
        for (const int at = worked; worked < at + 200;)
            std::this_thread::yield();
        EXPECT_EQ(CoreGlobalDataDetach(), kCoreOk);
        for (const int at = failed; failed < at + 200;)
            std::this_thread::yield();
        // Leaves by break so that the threads are still stopped and joined; returning here would
        // destroy joinable threads, which ends the process.
        if (CoreCreateShm(nullptr) != kCoreOk) break;
    }
    stop = true;
    for (std::thread& t : users)
        t.join();
}

// Core's exit may detach while another thread is inside a table section
// (entering its built-in services): the section goes on in the mapping it
// locked, which stays mapped until the section ends.
TEST_F(NodeTest, TableSectionOutlivesADetachOnAnotherThread) {
    ASSERT_EQ(CoreEnterSvcEntry(MakeEntry(1, "first"), -1), kCoreOk);
    ASSERT_EQ(PCsdSem(-1), kCoreOk);
    std::thread detach([] { EXPECT_EQ(CoreGlobalDataDetach(), kCoreOk); });
    // The base turns null while this thread still holds the lock, so from here on the process
    // counts as detached although the section is open.
    while (CoreGlobalDataPtrGet() != nullptr)
        std::this_thread::yield();
    // Works only because this thread holds the table lock: its calls go to the mapping it locked.
    // The same call after VCsdSem fails, as checked at the end.
    EXPECT_EQ(CoreEnterSvcEntry(MakeEntry(2, "second"), -1), kCoreOk);
    EXPECT_EQ(CoreGetNumOfSvcEntries(), 2);
    SvcEntry found;
    EXPECT_EQ(CoreGetSvcEntryById(1, &found, nullptr, -1, 0), kCoreOk);
    EXPECT_EQ(found.type, 0xD101u);
    EXPECT_EQ(VCsdSem(), kCoreOk);
    // Joined only after the lock is given back, so that a detach waiting for the section to end
    // can finish.
    detach.join();
    EXPECT_EQ(CoreGetNumOfSvcEntries(), 0);  // no longer attached
    EXPECT_EQ(CoreEnterSvcEntry(MakeEntry(3, "third"), -1), kCoreFailed);
}

// Uses no fixture, because the area must not exist at first and this process must not be its
// creator.
TEST(SystemArea, SecondCreatorRefusedUntilTheFirstIsKilled) {
    TempRuntimeDir dir;
    TestChild attacher({kChild, "attach-read", "1"});
    EXPECT_EQ(attacher.ReadLine(), "no area");

    // Stays alive after printing its result and so keeps its ownership until it is killed.
    TestChild first({kChild, "create-shm"});
    ASSERT_EQ(first.ReadLine(), "0");
    TestChild second({kChild, "create-shm"});
    EXPECT_EQ(second.ReadLine(), std::to_string(kCoreAlreadyRunning));
    EXPECT_EQ(CoreCreateShm(nullptr), kCoreAlreadyRunning);

    first.Kill();
    // Ownership lasts as long as the process, so its end must be awaited before the area can be
    // taken over.
    first.Wait();
    ASSERT_EQ(CoreCreateShm(nullptr), kCoreOk);  // the dead creator's area is taken over
    EXPECT_EQ(CoreGetNumOfSvcEntries(), 0);
    // This process is now the live creator, so a newcomer is refused just as the second child was.
    TestChild third({kChild, "create-shm"});
    EXPECT_EQ(third.ReadLine(), std::to_string(kCoreAlreadyRunning));
    CoreGlobalDataDetach();
}

}  // namespace
