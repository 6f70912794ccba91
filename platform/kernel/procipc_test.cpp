/*
 * Tests mailboxes, semaphores, shared memory and named events, mostly between this program and a
 * helper child. The child's printed lines are the synchronisation: a test reads "ready", "located"
 * or a result code before it relies on what the child did. Each test first declares a
 * TempRuntimeDir, so it outlives the children and handles that follow it. Kill followed by Wait
 * stands for a crashed holder, after which the name must be free again.
 */
#include "platform/kernel/procipc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/kernel/test_process.h"

namespace {

const std::string kChild = std::string(ZORLO_TEST_BIN_DIR) + "/procipc_test_child";

// Copies the message by its length before releasing the buffer, so NUL bytes inside it survive. An
// empty string can mean failure or an empty message; only *rc tells them apart.
std::string TakeText(ProcMboxId box, int32_t timeoutMs, int32_t* rc) {
    void* msg = nullptr;
    uint32_t bytes = 0;
    *rc = GetProcMsg(box, timeoutMs, &msg, &bytes);
    if (*rc != kKernOk) return "";
    std::string text(static_cast<const char*>(msg), bytes);
    ReleaseMsgProcBuffer(box, msg);
    return text;
}

TEST(ProcMailbox, MessageCrossesTwoPrograms) {
    TempRuntimeDir dir;
    ProcMboxId reply = 0;
    ASSERT_EQ(CreateProcMbox("reply box", &reply), kKernOk);
    // The reply box must already exist here: the child locates it as soon as it has a request, and
    // exits with 3 if it is not there.
    TestChild child({kChild, "mbox-echo", "Local\\request box", "reply box"});
    // Without this wait the locate below could run before the child has created its mailbox and
    // answer kKernNotFound.
    ASSERT_EQ(child.ReadLine(), "ready");

    ProcMboxId request = 0;
    ASSERT_EQ(LocateProcMbox("Local\\request box", &request), kKernOk);
    ASSERT_EQ(PutProcMsg(request, "hello", 5, 0), kKernOk);
    int32_t rc = 0;
    EXPECT_EQ(TakeText(reply, 10000, &rc), "echo:hello");
    EXPECT_EQ(rc, kKernOk);
    // The child's exit code names the step that failed: 1 create, 2 receive, 3 locate, 4 put.
    EXPECT_EQ(child.Wait(), 0);
    DeleteProcMbox(request);
    DeleteProcMbox(reply);
}

TEST(ProcMailbox, NameOfALiveOwnerIsTakenAndOfADeadOneIsFree) {
    TempRuntimeDir dir;
    TestChild owner({kChild, "mbox-hold", "svc"});
    // The line is the child's result from CreateProcMbox; on success it then sleeps up to 30 s,
    // keeping the name owned.
    ASSERT_EQ(owner.ReadLine(), "0");
    ProcMboxId box = 0;
    EXPECT_EQ(CreateProcMbox("svc", &box), kKernExists);
    ProcMboxId located = 0;
    ASSERT_EQ(LocateProcMbox("svc", &located), kKernOk);

    owner.Kill();
    // Until the child has really ended it may still own the name, so the checks below have to come
    // after this.
    owner.Wait();
    EXPECT_EQ(PutProcMsg(located, "x", 1, 0), kKernNotFound);
    ProcMboxId again = 0;
    EXPECT_EQ(LocateProcMbox("svc", &again), kKernNotFound);
    ASSERT_EQ(CreateProcMbox("svc", &box), kKernOk);
    DeleteProcMbox(box);
    DeleteProcMbox(located);
}

TEST(ProcMailbox, LocalErrorsAndCancel) {
    TempRuntimeDir dir;
    ProcMboxId box = 0;
    ASSERT_EQ(CreateProcMbox("mine", &box), kKernOk);
    int32_t rc = 0;
    TakeText(box, 50, &rc);
    EXPECT_EQ(rc, kKernTimeout);

    // One byte over the limit, 65537, is refused before the same buffer, shortened to 65536, goes
    // through.
    std::string big(kProcMsgMaxBytes + 1, 'x');
    EXPECT_EQ(PutProcMsg(box, big.data(), static_cast<uint32_t>(big.size()), 0), kKernBadArg);
    big.pop_back();  // the largest message arrives whole
    ASSERT_EQ(PutProcMsg(box, big.data(), static_cast<uint32_t>(big.size()), 0), kKernOk);
    EXPECT_EQ(TakeText(box, 1000, &rc).size(), kProcMsgMaxBytes);

    // Zero means the thread has not started yet. The waiter writes the plain variable rc, which is
    // safe to read only after the join.
    std::atomic<pid_t> tid{0};
    std::thread waiter([&] {
        tid = gettid();
        TakeText(box, 10000, &rc);
    });
    while (tid.load() == 0)
        std::this_thread::yield();
    // Cancel wakes the receivers that wait: make sure this one does.
    ASSERT_TRUE(ThreadBlocks(tid.load(), 5000));
    EXPECT_EQ(CancelGetProcMsg(box), kKernOk);
    waiter.join();
    EXPECT_EQ(rc, kKernBadId);

    ProcMboxId located = 0;
    ASSERT_EQ(LocateProcMbox("mine", &located), kKernOk);
    EXPECT_EQ(GetProcMsg(located, 0, nullptr, nullptr), kKernBadId);  // not the receiver
    EXPECT_TRUE(ProcMboxHasOwner("mine"));
    EXPECT_FALSE(ProcMboxHasOwner("nobody's"));
    EXPECT_EQ(DeleteProcMbox(box), kKernOk);
    EXPECT_FALSE(ProcMboxHasOwner("mine"));
    // A located handle stays valid after the mailbox is deleted, so the answer is that the
    // receiver is gone; the deleted handle itself gives kKernBadId.
    EXPECT_EQ(PutProcMsg(located, "x", 1, 0), kKernNotFound);
    EXPECT_EQ(DeleteProcMbox(box), kKernBadId);
    DeleteProcMbox(located);
}

TEST(ProcMailbox, TimedPutGivesUpOnAFullQueue) {
    TempRuntimeDir dir;
    ProcMboxId box = 0;
    ASSERT_EQ(CreateProcMbox("full", &box), kKernOk);
    ProcMboxId sender = 0;
    ASSERT_EQ(LocateProcMbox("full", &sender), kKernOk);
    const std::string big(kProcMsgMaxBytes, 'f');
    int32_t rc = kKernOk;
    int queued = 0;
    // With no waiting, the first put that finds the queue full ends the loop. The bound of 1000
    // keeps the test finite: if the queue never filled, rc would still be kKernOk and the next
    // check would fail.
    for (; queued < 1000 && rc == kKernOk; ++queued)
        rc = PutProcMsgTimed(sender, big.data(), uint32_t(big.size()), 0, 0);
    EXPECT_EQ(rc, kKernRefused) << "nobody reads: the queue fills";
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(PutProcMsgTimed(sender, big.data(), uint32_t(big.size()), 0, 200), kKernRefused);
    const auto waited = std::chrono::steady_clock::now() - before;
    // The lower bound leaves 50 ms of slack under the 200 ms asked for; the upper one shows that
    // the 10 s wait of the untimed put was not used.
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    EXPECT_LT(waited, std::chrono::seconds(5));
    int32_t got = 0;
    TakeText(box, 1000, &got);  // room for one more
    EXPECT_EQ(PutProcMsgTimed(sender, "x", 1, 0, 1000), kKernOk);
    DeleteProcMbox(sender);
    DeleteProcMbox(box);
}

TEST(ProcSemaphore, CountCrossesTwoProgramsAndNameIsExclusive) {
    TempRuntimeDir dir;
    ProcSemId sem = 0;
    // Starting at 0 means the child can only take the count that VProcSem gives below.
    ASSERT_EQ(CreateProcSem("Dir Transfer sem", 0, &sem), kKernOk);
    ProcSemId twice = 0;
    EXPECT_EQ(CreateProcSem("Dir Transfer sem", 0, &twice), kKernExists);

    TestChild taker({kChild, "sem-take", "Dir Transfer sem"});
    ASSERT_EQ(taker.ReadLine(), "located");
    EXPECT_EQ(VProcSem(sem), kKernOk);
    // Read before this program tries the semaphore; otherwise it could take the count ahead of the
    // child.
    EXPECT_EQ(taker.ReadLine(), "taken");
    EXPECT_EQ(PProcSemTimer(sem, 20), kKernTimeout);  // the child took the only count

    // A refused create makes the child print the code and exit at once, so nothing has to kill it.
    TestChild rival({kChild, "sem-create", "Dir Transfer sem"});
    EXPECT_EQ(rival.ReadLine(), std::to_string(kKernExists));
    EXPECT_EQ(DeleteProcSem(sem), kKernOk);
    EXPECT_EQ(PProcSemTimer(sem, 0), kKernBadId);
}

TEST(ProcSemaphore, NameOfACrashedCreatorIsMadeAnew) {
    TempRuntimeDir dir;
    TestChild creator({kChild, "sem-create", "held"});
    ASSERT_EQ(creator.ReadLine(), "0");
    ProcSemId sem = 0;
    EXPECT_EQ(CreateProcSem("held", 3, &sem), kKernExists);
    creator.Kill();
    creator.Wait();
    // The count must come from this call alone: with 1, the first take succeeds and the second
    // times out. A count left from the child (0) or from the refused call (3) would break one of
    // the two.
    ASSERT_EQ(CreateProcSem("held", 1, &sem), kKernOk);
    EXPECT_EQ(PProcSemTimer(sem, 0), kKernOk);
    EXPECT_EQ(PProcSemTimer(sem, 0), kKernTimeout);
    DeleteProcSem(sem);
    ProcSemId gone = 0;
    EXPECT_EQ(LocateProcSem("held", &gone), kKernNotFound);
}

TEST(SharedMemory, BlockCrossesTwoProgramsAndAStaleOneIsMadeAnew) {
    TempRuntimeDir dir;
    ShmId shm = 0;
    uint8_t* base = nullptr;
    ASSERT_EQ(CreateShm("SHAREMEM.block", 20, &shm, &base), kKernOk);
    for (uint8_t i = 0; i < 20; ++i)
        base[i] = i;
    ShmId twice = 0;
    uint8_t* other = nullptr;
    EXPECT_EQ(CreateShm("SHAREMEM.block", 20, &twice, &other), kKernExists);

    TestChild adder({kChild, "shm-add", "SHAREMEM.block"});
    EXPECT_EQ(adder.ReadLine(), "20");
    // The child must have let go of the block before FreeShm below, so that this program is the
    // last holder.
    EXPECT_EQ(adder.Wait(), 0);
    for (uint8_t i = 0; i < 20; ++i)
        EXPECT_EQ(base[i], i + 1);

    // Gone with its last holder: a new creator gets a fresh, zeroed block.
    EXPECT_EQ(FreeShm(shm), kKernOk);
    EXPECT_EQ(FreeShm(shm), kKernBadId);
    TestChild missing({kChild, "shm-add", "SHAREMEM.block"});
    EXPECT_EQ(missing.ReadLine(), "missing");
    missing.Wait();
    // These 8 bytes last held 1 to 8, so contents kept from the old block would show.
    ASSERT_EQ(CreateShm("SHAREMEM.block", 8, &shm, &base), kKernOk);
    for (uint8_t i = 0; i < 8; ++i)
        EXPECT_EQ(base[i], 0);
    EXPECT_EQ(CreateShm("other", 0, &twice, &other), kKernBadArg);
    EXPECT_EQ(CreateShm("other", kShmMaxBytes + 1, &twice, &other), kKernBadArg);
    FreeShm(shm);
}

}  // namespace

namespace {

TEST(NamedEvent, SetThenResetStillReleasesTheWaiter) {
    // A set releases every waiter of that moment, even when the event is reset
    // before the waiter runs; a wait that starts after the reset waits again.
    TempRuntimeDir dir;
    NamedEventId ev = 0;
    ASSERT_EQ(CreateNamedEventSem("pulse", false, &ev, nullptr), kKernOk);
    std::atomic<pid_t> tid{0};
    // -100 marks that the wait has not returned yet.
    std::atomic<int32_t> result{-100};
    std::thread waiter([&] {
        tid = gettid();
        result = WaitNamedEventSem(ev, 3000);
    });
    while (tid.load() == 0)
        std::this_thread::yield();
    // The waiter must be asleep before the set. If it started after the reset, it would find the
    // event reset and time out after 3 s.
    ASSERT_TRUE(ThreadBlocks(tid.load(), 5000));
    EXPECT_EQ(SetNamedEventSem(ev), kKernOk);
    EXPECT_EQ(ResetNamedEventSem(ev), kKernOk);
    waiter.join();
    EXPECT_EQ(result.load(), kKernOk);
    EXPECT_EQ(WaitNamedEventSem(ev, 0), kKernTimeout);
    CloseNamedEventSem(ev);
}

}  // namespace
