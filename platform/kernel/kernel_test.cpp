// The kernel calls inside one program: processes, wait cells, alarms, memory,
// mailboxes, semaphores, events, paths and console traces.
#include "platform/kernel/kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/paths.h"
#include "platform/kernel/test_env.h"
#include "platform/kernel/test_process.h"

namespace {

// It only limits how long a failing test hangs; a passing wait returns as soon as it is signalled.
constexpr uint32_t kLongWaitMs = 5000;  // bound of every wait that is expected to succeed

// A message: the kernel's header and a payload.
void* NewMsg(uint32_t payload) {
    // The payload starts after the header, because the kernel writes its queue link into those
    // first bytes while the message is queued. The block belongs to the sender until PutMsg
    // accepts it, and then to whoever receives it.
    void* msg = Alloc(kMsgHeaderBytes + sizeof payload);
    std::memcpy(static_cast<char*>(msg) + kMsgHeaderBytes, &payload, sizeof payload);
    return msg;
}

uint32_t Payload(void* msg) {
    uint32_t payload = 0;
    // Copying the bytes out avoids reading the block through a pointer of another type.
    std::memcpy(&payload, static_cast<char*>(msg) + kMsgHeaderBytes, sizeof payload);
    return payload;
}

// Runs `body` as a light-weight process.
KPid SpawnFn(std::function<void()> body, const char* name = "TestProc") {
    // Spawn passes on a single integer, so the function object is moved to the heap and its
    // address travels as that integer. It has to outlive this call, which may return before the
    // process has run.
    auto* heap = new std::function<void()>(std::move(body));
    return Spawn(
        [](intptr_t arg) {
            // Takes ownership at once, so the object is freed when the body returns and also when
            // Kill(0) unwinds the thread.
            std::unique_ptr<std::function<void()>> fn(
                reinterpret_cast<std::function<void()>*>(arg));
            (*fn)();
        },
        reinterpret_cast<intptr_t>(heap), name, 0, 0);
}

// ---------------------------------------------------------------------------
// Processes

TEST(Process, SpawnRunsANamedProcessWithItsOwnPid) {
    // A semaphore that starts at 0 serves as the completion signal. The process writes to locals
    // of this test by reference, so the test has to wait for it before reading them.
    const SemId done = CreateSem(nullptr, 0);
    std::atomic<KPid> seen{0};
    // 15 characters and the terminating zero, the longest thread name the host keeps.
    char name[16] = {};
    const KPid pid = SpawnFn(
        [&] {
            seen = GetPid();
            pthread_getname_np(pthread_self(), name, sizeof name);
            VSem(done);
        },
        "AVeryLongProcessName");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(PSemTimer(done, kLongWaitMs), kKernOk);
    EXPECT_EQ(seen.load(), pid);
    EXPECT_STREQ(name, "AVeryLongProces");  // cut to 15 bytes
    // A null entry is refused with 0, the value that is never a valid process id.
    EXPECT_EQ(Spawn(nullptr, 0, "none", 0, 0), 0);
}

TEST(Process, ThreadsNotStartedBySpawnGetDistinctStablePids) {
    const KPid mine = GetPid();
    EXPECT_GT(mine, 0);
    EXPECT_EQ(GetPid(), mine);
    KPid other = 0;
    // The join comes before the read of other, so a plain variable is enough here.
    std::thread([&] { other = GetPid(); }).join();
    EXPECT_GT(other, 0);
    EXPECT_NE(other, mine);
}

TEST(Process, KillZeroEndsOnlyTheCallerAndUnwindsIt) {
    // Only the destructor signals the semaphore, so the wait below succeeds only if the killed
    // process really ran the destructors of its locals.
    struct Unwound {
        SemId sem;
        ~Unwound() { VSem(sem); }
    };
    const SemId unwound = CreateSem(nullptr, 0);
    std::atomic<bool> pastKill{false};
    ASSERT_GT(SpawnFn([&] {
                  Unwound guard{unwound};
                  Kill(0);
                  pastKill = true;
              }),
              0);
    ASSERT_EQ(PSemTimer(unwound, kLongWaitMs), kKernOk);
    // Conclusive at this point: had Kill returned, pastKill would have been set before the guard
    // was destroyed and the semaphore signalled.
    EXPECT_FALSE(pastKill.load());
    // Even the caller's own id is refused when given explicitly; only 0 means the calling process.
    EXPECT_EQ(Kill(GetPid()), kKernBadArg);  // others are refused; the caller goes on
}

// ---------------------------------------------------------------------------
// Wait cells

TEST(WaitCell, WakeUpBeforeTheSleepIsNotLost) {
    // The sleeper checks its condition under its own lock, releases it, and only
    // then sleeps; the wake-up falls exactly into that gap.
    WaitCell cell;
    // Guards ready, just as a service guards its own condition; the wait cell knows nothing of
    // this lock.
    std::mutex own;
    bool ready = false;
    const SemId inGap = CreateSem(nullptr, 0);
    const SemId woken = CreateSem(nullptr, 0);
    const SemId sent = CreateSem(nullptr, 0);
    ASSERT_GT(SpawnFn([&] {
                  std::unique_lock<std::mutex> hold(own);
                  while (!ready) {
                      hold.unlock();
                      // From here the sleeper has seen ready as false and holds no lock. Waiting
                      // for sent keeps it in this gap until the wake-up has been made.
                      VSem(inGap);
                      PSem(sent);
                      TvSleep(cell);
                      hold.lock();
                  }
                  hold.unlock();  // before the test's end can take `own` away
                  VSem(woken);
              }),
              0);
    ASSERT_EQ(PSemTimer(inGap, kLongWaitMs), kKernOk);
    {
        std::lock_guard<std::mutex> hold(own);
        // Set before WakeUp, so that the sleeper finds its condition met when it checks again.
        ready = true;
    }
    WakeUp(cell);
    // Sent only after WakeUp has returned, so TvSleep starts with the cell already signalled and
    // must return at once. With the two calls swapped, the test could pass without covering the
    // gap.
    VSem(sent);
    const int32_t got = PSemTimer(woken, kLongWaitMs);
    if (got != kKernOk) WakeUp(cell);  // free the sleeper so the test can end
    EXPECT_EQ(got, kKernOk);
}

TEST(WaitCell, WakeUpWakesEverySleeper) {
    WaitCell cell;
    std::atomic<bool> go{false};
    std::atomic<int> asleep{0};
    const SemId woken = CreateSem(nullptr, 0);
    constexpr int kSleepers = 3;
    for (int i = 0; i < kSleepers; ++i) {
        ASSERT_GT(SpawnFn([&] {
                      // Counted just before the loop, so the number tells how many processes have
                      // started, not how many already sleep.
                      ++asleep;
                      while (!go)
                          TvSleep(cell);
                      VSem(woken);
                  }),
                  0);
    }
    while (asleep < kSleepers)
        Dawdle(1);
    // Stored before the wake-up, so a sleeper that wakes leaves its loop instead of sleeping
    // again.
    go = true;
    WakeUp(cell);
    for (int i = 0; i < kSleepers; ++i)
        ASSERT_EQ(PSemTimer(woken, kLongWaitMs), kKernOk) << i;
}

// ---------------------------------------------------------------------------
// Alarms

TEST(Alarm, RunsPeriodicallyUntilCancelled) {
    // The alarm takes a plain function pointer, so its lambda cannot capture; static variables are
    // reachable without a capture.
    static SemId ticks = CreateSem(nullptr, 0);
    static std::atomic<int> count{0};
    AlarmRecord alarm;
    alarm.periodMs = 5;
    alarm.proc = [](intptr_t) {
        ++count;
        VSem(ticks);
    };
    ASSERT_EQ(SetAlarm(alarm), kKernOk);
    EXPECT_GT(alarm.id, 0);
    // Three ticks show that the alarm repeats; a single one could come from a one-shot timer.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(PSemTimer(ticks, kLongWaitMs), kKernOk);
    CancelAlarm(alarm);
    // Read after CancelAlarm has returned, when no call of the procedure is in progress. The 50 ms
    // that follow would hold about ten periods of 5 ms if the alarm were still alive.
    const int atCancel = count;
    Dawdle(50);
    EXPECT_EQ(count.load(), atCancel);
    CancelAlarm(alarm);  // a second cancel is harmless

    // The default record has period 0 and no procedure, and either one is reason to refuse it.
    AlarmRecord bad;
    EXPECT_EQ(SetAlarm(bad), kKernBadArg);
}

// ---------------------------------------------------------------------------
// Memory

TEST(Memory, AllocGivesZeroedBlocksAndRefusesImpossibleSizes) {
    auto* block = static_cast<unsigned char*>(Alloc(4096));
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < 4096; ++i)
        ASSERT_EQ(block[i], 0) << i;
    TvFree(block);
    // An empty block still has an address, so a null result can be read as failure without looking
    // at the size.
    void* empty = Alloc(0);
    EXPECT_NE(empty, nullptr);
    TvFree(empty);
    // 8 GiB. The cast matters, because shifting a plain int by 33 bits is undefined.
    EXPECT_EQ(Alloc(size_t{1} << 33), nullptr);
    TvFree(nullptr);
}

TEST(Memory, BlockMoveTakesTheSourceFirstAndAllowsOverlap) {
    char buf[] = "abcdefgh";
    // Moves "abcd" two places up. A simple ascending byte copy would read bytes it had already
    // overwritten and leave "abababgh".
    BlockMove(buf, buf + 2, 4);  // forwards over itself
    EXPECT_STREQ(buf, "ababcdgh");
    BlockMove(buf + 2, buf, 4);  // backwards
    EXPECT_STREQ(buf, "abcdcdgh");
    BlockClear(buf + 1, 2);
    // Compared by length, since a string comparison would stop at the first cleared byte.
    EXPECT_EQ(std::memcmp(buf, "a\0\0dcdgh", 8), 0);
}

TEST(Memory, SwapReversesWholeWordsAndLeavesTheTail) {
    struct Case {
        size_t bytes;
        const char* swap2;
        const char* swap4;
    };
    // Each row gives a byte count and the expected text after each swap. With 7 bytes, Swap2 turns
    // three pairs into "214365" and leaves the "7", while Swap4 reverses one word into "4321" and
    // leaves "567".
    const Case cases[] = {
        {0, "1234567", "1234567"}, {1, "1234567", "1234567"}, {2, "2134567", "1234567"},
        {3, "2134567", "1234567"}, {4, "2143567", "4321567"}, {5, "2143567", "4321567"},
        {7, "2143657", "4321567"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each row, because the swaps work in place.
        char two[] = "1234567";
        char four[] = "1234567";
        Swap2(two, c.bytes);
        Swap4(four, c.bytes);
        EXPECT_STREQ(two, c.swap2) << c.bytes;
        EXPECT_STREQ(four, c.swap4) << c.bytes;
    }
}

// ---------------------------------------------------------------------------
// Mailboxes

TEST(Mailbox, ResultsOfPutAndGet) {
    const MboxId box = CreateMbox(nullptr);
    const MboxId limited = CreateLimitedMbox(nullptr, 2);
    ASSERT_GT(box, 0);
    ASSERT_GT(limited, 0);
    void* msg = nullptr;
    struct Case {
        const char* what;
        std::function<int32_t()> call;
        int32_t expected;
    };
    // The rows run in order and build on each other: "get" takes the message that "put" queued,
    // and the two limited puts leave that mailbox full for the steps after the loop.
    const Case cases[] = {
        {"maybe on empty", [&] { return GetMsgMaybe(box, &msg); }, kKernEmpty},
        {"timer on empty", [&] { return GetMsgTimer(box, 10, &msg); }, kKernTimeout},
        {"put", [&] { return PutMsg(box, NewMsg(1)); }, kKernOk},
        {"get", [&] { return GetMsg(box, &msg); }, kKernOk},
        {"limited put 1", [&] { return PutMsg(limited, NewMsg(1)); }, kKernOk},
        {"limited put 2", [&] { return PutMsg(limited, NewMsg(2)); }, kKernOk},
        {"put on a bad id", [&] { return PutMsg(99999, &msg); }, kKernBadId},
        {"get on a bad id", [&] { return GetMsgMaybe(99999, &msg); }, kKernBadId},
        {"put null", [&] { return PutMsg(box, nullptr); }, kKernBadArg},
        {"get into null", [&] { return GetMsgMaybe(box, nullptr); }, kKernBadArg},
        {"limit of 0", [&] { return CreateLimitedMbox(nullptr, 0); }, kKernBadArg},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.what;
        // Successful puts leave msg null, so this applies to "get", whose message carries payload
        // 1. Clearing msg afterwards keeps a later row from freeing the block again.
        if (c.expected == kKernOk && msg != nullptr) {
            EXPECT_EQ(Payload(msg), 1u) << c.what;
            TvFree(msg);
            msg = nullptr;
        }
    }

    // The full limited mailbox refuses, and the sender keeps its message.
    void* third = NewMsg(3);
    // A refused message still belongs to the sender, which is why the same block can be offered
    // again below once a slot is free.
    EXPECT_EQ(PutMsg(limited, third), kKernRefused);
    ASSERT_EQ(GetMsgMaybe(limited, &msg), kKernOk);
    EXPECT_EQ(Payload(msg), 1u);
    TvFree(msg);
    EXPECT_EQ(PutMsg(limited, third), kKernOk);  // room again
    EXPECT_EQ(DeleteMbox(limited), kKernOk);     // frees the two still queued
    EXPECT_EQ(DeleteMbox(box), kKernOk);
}

TEST(Mailbox, MessagesArriveInOrderWithTheirPayload) {
    const MboxId box = CreateMbox(nullptr);
    for (uint32_t i = 0; i < 5; ++i)
        ASSERT_EQ(PutMsg(box, NewMsg(i)), kKernOk);
    for (uint32_t i = 0; i < 5; ++i) {
        void* msg = nullptr;
        // The non-blocking call is enough, because all five messages were queued by this same
        // thread before the first read.
        ASSERT_EQ(GetMsgMaybe(box, &msg), kKernOk);
        EXPECT_EQ(Payload(msg), i);
        TvFree(msg);
    }
    DeleteMbox(box);
}

// A spinning receiver takes a message that comes while it spins, one that
// comes after it fell asleep, and learns of a deletion while it sleeps.
TEST(Mailbox, SpinningReceiverTakesEveryMessageAndSeesTheBoxDeleted) {
    const MboxId box = CreateMbox(nullptr);
    std::vector<int32_t> results;
    std::vector<uint32_t> payloads;
    std::thread receiver([&] {
        // The first spin of 2 s easily outlasts the 20 ms pause before the first message. The 10
        // microseconds of the others are over long before the 100 ms pauses end, so those two
        // waits finish asleep.
        for (uint32_t spinUs : {2000000u, 10u, 10u}) {
            void* msg = nullptr;
            results.push_back(GetMsgSpin(box, spinUs, &msg));
            // 0 is recorded when no message came, as in the round that the deletion ends.
            payloads.push_back(msg != nullptr ? Payload(msg) : 0);
            TvFree(msg);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(PutMsg(box, NewMsg(7)), kKernOk);  // during the 2 s spin
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(PutMsg(box, NewMsg(8)), kKernOk);  // the receiver sleeps by now
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(DeleteMbox(box), kKernOk);
    // The vectors belong to the receiver until it is joined, so they are read only after this.
    receiver.join();
    EXPECT_EQ(results, (std::vector<int32_t>{kKernOk, kKernOk, kKernBadId}));
    EXPECT_EQ(payloads, (std::vector<uint32_t>{7, 8, 0}));
}

// Messages that come together while one receiver watches and another
// sleeps: the watcher takes one, and the sleeper is woken for the other (a
// sender does not count on a watcher for more than one message).
TEST(Mailbox, TwoMessagesForAWatcherAndASleeperReachBoth) {
    // The outcome depends on how the threads interleave, so one round proves little; fifty give a
    // lost wake-up many chances to show.
    for (int round = 0; round < 50; ++round) {
        const MboxId box = CreateMbox(nullptr);
        std::atomic<int> got{0};
        std::thread sleeper([&] {
            void* msg = nullptr;
            if (GetMsg(box, &msg) == kKernOk) got.fetch_add(1);
            TvFree(msg);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the sleeper sleeps
        std::thread watcher([&] {
            void* msg = nullptr;
            // The 2 s spin keeps this receiver watching while both messages arrive.
            if (GetMsgSpin(box, 2000000, &msg) == kKernOk) got.fetch_add(1);
            TvFree(msg);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(PutMsg(box, NewMsg(1)), kKernOk);
        ASSERT_EQ(PutMsg(box, NewMsg(2)), kKernOk);
        // Polls for up to about 2 s instead of joining, because a receiver that was never woken
        // would block the join.
        for (int ms = 0; ms < 2000 && got.load() < 2; ++ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A failure here does not end the test, so the mailbox is still deleted and both threads
        // can be joined.
        EXPECT_EQ(got.load(), 2) << round;
        DeleteMbox(box);  // ends a receiver still waiting
        sleeper.join();
        watcher.join();
    }
}

TEST(Mailbox, NamesAreUniqueAndIdsDieWithTheirMailbox) {
    const MboxId box = CreateMbox("test box");
    ASSERT_GT(box, 0);
    EXPECT_EQ(LocateMbox("test box"), box);
    // A taken name is refused; the caller does not get the existing mailbox's id.
    EXPECT_EQ(CreateMbox("test box"), kKernExists);
    EXPECT_EQ(LocateMbox("no such box"), kKernNotFound);
    EXPECT_EQ(DeleteMbox(box), kKernOk);
    EXPECT_EQ(LocateMbox("test box"), kKernNotFound);
    EXPECT_EQ(DeleteMbox(box), kKernBadId);
    void* msg = nullptr;
    EXPECT_EQ(GetMsgMaybe(box, &msg), kKernBadId);
    const MboxId again = CreateMbox("test box");
    EXPECT_GT(again, 0);
    EXPECT_NE(again, box);  // a stale id never reaches the new mailbox
    DeleteMbox(again);
}

TEST(Mailbox, BlockedReceiverGetsTheMessageOrTheDeletion) {
    const MboxId box = CreateMbox(nullptr);
    const MboxId replies = CreateMbox(nullptr);
    // Two receivers compete for one message. Either may win it, and the other is left to learn of
    // the deletion.
    for (int round = 0; round < 2; ++round) {
        ASSERT_GT(SpawnFn([&] {
                      void* msg = nullptr;
                      const int32_t got = GetMsg(box, &msg);
                      // A status is sent as 1000 - got, so kKernBadId (-2) arrives as 1002 and
                      // cannot be confused with the payload 7.
                      void* reply = NewMsg(got == kKernOk ? Payload(msg) : 1000 - got);
                      // On a failed receive msg is still null, which TvFree ignores.
                      TvFree(msg);
                      PutMsg(replies, reply);
                  }),
                  0);
    }
    ASSERT_EQ(PutMsg(box, NewMsg(7)), kKernOk);
    void* reply = nullptr;
    ASSERT_EQ(GetMsgTimer(replies, kLongWaitMs, &reply), kKernOk);
    EXPECT_EQ(Payload(reply), 7u);
    TvFree(reply);
    Dawdle(20);  // let the second receiver block (the result does not depend on it)
    ASSERT_EQ(DeleteMbox(box), kKernOk);
    // Holds whether the second receiver was already blocked or called GetMsg after the deletion:
    // both ways give kKernBadId.
    ASSERT_EQ(GetMsgTimer(replies, kLongWaitMs, &reply), kKernOk);
    EXPECT_EQ(Payload(reply), static_cast<uint32_t>(1000 - kKernBadId));
    TvFree(reply);
    DeleteMbox(replies);
}

// ---------------------------------------------------------------------------
// Semaphores

TEST(Semaphore, CountsAndTimesOut) {
    static int run = 0;  // semaphores are never deleted: a fresh name per run
    const std::string name = "test counting sem " + std::to_string(++run);
    // The initial count of 2 covers the two takes below. The third times out after 10 ms, and one
    // VSem allows exactly one more.
    const SemId sem = CreateSem(name.c_str(), 2);
    ASSERT_GT(sem, 0);
    EXPECT_EQ(LocateSem(name.c_str()), sem);
    EXPECT_EQ(CreateSem(name.c_str(), 0), kKernExists);
    EXPECT_EQ(LocateSem("no such sem"), kKernNotFound);
    EXPECT_EQ(CreateSem(nullptr, -1), kKernBadArg);
    EXPECT_EQ(PSem(sem), kKernOk);
    // A wait of 0 ms still succeeds when the count is above zero; it merely does not block.
    EXPECT_EQ(PSemTimer(sem, 0), kKernOk);
    EXPECT_EQ(PSemTimer(sem, 10), kKernTimeout);
    EXPECT_EQ(VSem(sem), kKernOk);
    EXPECT_EQ(PSemTimer(sem, 0), kKernOk);
    EXPECT_EQ(VSem(99999), kKernBadId);
    EXPECT_EQ(PSem(99999), kKernBadId);
}

TEST(Semaphore, VSemReleasesABlockedTaker) {
    const SemId sem = CreateSem(nullptr, 0);
    const SemId done = CreateSem(nullptr, 0);
    ASSERT_GT(SpawnFn([&] {
                  PSem(sem);
                  VSem(done);
              }),
              0);
    // done cannot be signalled before sem is, so this timeout is expected even if the process has
    // not started to run yet.
    EXPECT_EQ(PSemTimer(done, 20), kKernTimeout);
    VSem(sem);
    EXPECT_EQ(PSemTimer(done, kLongWaitMs), kKernOk);
}

TEST(Semaphore, DeleteFreesTheNameRefusesTheIdAndWakesWaiters) {
    const SemId sem = CreateSem("test deleted sem", 0);
    ASSERT_GT(sem, 0);
    // Starts at a value that is neither kKernOk nor the expected kKernBadId, so a result that was
    // never stored is noticed.
    std::atomic<int32_t> waited{1};
    std::atomic<pid_t> tid{0};
    const SemId done = CreateSem(nullptr, 0);
    ASSERT_GT(SpawnFn([&] {
                  tid = gettid();
                  waited = PSem(sem);
                  VSem(done);
              }),
              0);
    // 0 is no valid thread id, so it means that the process has not yet published its own.
    while (tid.load() == 0)
        std::this_thread::yield();
    // The deletion must find the process waiting inside PSem; otherwise the test would only show
    // that a stale id is refused.
    ASSERT_TRUE(ThreadBlocks(tid.load(), static_cast<int>(kLongWaitMs)));
    EXPECT_EQ(DeleteSem(sem), kKernOk);
    ASSERT_EQ(PSemTimer(done, kLongWaitMs), kKernOk);
    EXPECT_EQ(waited.load(), kKernBadId);
    EXPECT_EQ(VSem(sem), kKernBadId);
    EXPECT_EQ(DeleteSem(sem), kKernBadId);
    EXPECT_EQ(LocateSem("test deleted sem"), kKernNotFound);
    const SemId again = CreateSem("test deleted sem", 1);
    EXPECT_GT(again, sem) << "ids are never reused";
    EXPECT_EQ(DeleteSem(again), kKernOk);
}
TEST(FastSem, HolderReentersAndReleasesAsOftenAsItRequested) {
    FastSem lock;
    ASSERT_EQ(CreateFastSem(lock, "test fast sem"), 0);
    for (int i = 0; i < 3; ++i)
        RequestFastSem(lock);  // re-entry does not block the holder
    const SemId taken = CreateSem(nullptr, 0);
    // The lock is re-entrant for its holder, so only another thread can show whether it is still
    // held.
    ASSERT_GT(SpawnFn([&] {
                  RequestFastSem(lock);
                  VSem(taken);
                  ReleaseFastSem(lock);
              }),
              0);
    for (int i = 0; i < 3; ++i) {
        // Waits before each release, so the process is seen to be shut out after 0, 1 and 2
        // releases; the third lets it in.
        EXPECT_EQ(PSemTimer(taken, 20), kKernTimeout) << "still held after " << i << " releases";
        ReleaseFastSem(lock);
    }
    EXPECT_EQ(PSemTimer(taken, kLongWaitMs), kKernOk);
    {
        std::lock_guard<FastSem> hold(lock);  // usable as a plain lock afterwards
    }
}

// ---------------------------------------------------------------------------
// Events

TEST(Event, WaitsReturnAtOnceWhenSetAndTimeOutWhenNot) {
    const EventId set = CreateEventProcSem(true);
    const EventId reset = CreateEventProcSem(false);
    ASSERT_GT(set, 0);
    ASSERT_GT(reset, 0);
    struct Case {
        EventId ev;
        int32_t ms;
        int32_t expected;
    };
    // -1 waits for ever, so it is tried only on the event that is set. Any other negative time,
    // here -2, is a bad argument and not another way to wait for ever.
    const Case cases[] = {
        {set, 0, kKernOk},        {set, -1, kKernOk},        {set, 10, kKernOk},
        {reset, 0, kKernTimeout}, {reset, 10, kKernTimeout}, {reset, -2, kKernBadArg},
        {99999, 0, kKernBadId},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PSemEventProcTimer(c.ev, c.ms), c.expected) << c.ev << " " << c.ms;

    // Manual reset: the event stays set for every later wait until reset.
    EXPECT_EQ(VSemEventProc(reset), kKernOk);
    EXPECT_EQ(PSemEventProcTimer(reset, 0), kKernOk);
    // The repeated wait shows that waiting does not use up the event, unlike taking a semaphore.
    EXPECT_EQ(PSemEventProcTimer(reset, 0), kKernOk);
    EXPECT_EQ(TvResetEvent(reset), kKernOk);
    EXPECT_EQ(PSemEventProcTimer(reset, 0), kKernTimeout);
    EXPECT_EQ(DeleteEventProcSem(set), kKernOk);
    EXPECT_EQ(PSemEventProcTimer(set, 0), kKernBadId);
    EXPECT_EQ(DeleteEventProcSem(set), kKernBadId);
    DeleteEventProcSem(reset);
}

TEST(Event, SettingWakesEveryWaiterAndDeletionWakesWithBadId) {
    const EventId ev = CreateEventProcSem(false);
    const MboxId results = CreateMbox(nullptr);
    auto waiter = [&] {
        // The status travels as an unsigned payload: kKernBadId (-2) becomes 4294967294, and the
        // checks below cast the expected value the same way.
        PutMsg(results, NewMsg(static_cast<uint32_t>(PSemEventProcTimer(ev, -1))));
    };
    for (int i = 0; i < 3; ++i)
        ASSERT_GT(SpawnFn(waiter), 0);
    // The event stays set, so a waiter that reaches its wait only after this call returns with
    // kKernOk too.
    VSemEventProc(ev);
    for (int i = 0; i < 3; ++i) {
        void* msg = nullptr;
        ASSERT_EQ(GetMsgTimer(results, kLongWaitMs, &msg), kKernOk);
        EXPECT_EQ(Payload(msg), static_cast<uint32_t>(kKernOk));
        TvFree(msg);
    }
    // Done only after all three results are in, since a waiter arriving after the reset would wait
    // for ever. It is needed so that the next waiter blocks.
    TvResetEvent(ev);
    ASSERT_GT(SpawnFn(waiter), 0);
    Dawdle(20);  // let it block (the result does not depend on it)
    DeleteEventProcSem(ev);
    void* msg = nullptr;
    ASSERT_EQ(GetMsgTimer(results, kLongWaitMs, &msg), kKernOk);
    EXPECT_EQ(Payload(msg), static_cast<uint32_t>(kKernBadId));
    TvFree(msg);
    DeleteMbox(results);
}

TEST(Event, SetThenResetStillReleasesTheWaiter) {
    // Manual reset: a set releases every process waiting at that moment, even
    // when the event is reset again before the waiter gets to run.
    const EventId ev = CreateEventProcSem(false);
    std::atomic<pid_t> tid{0};
    // No kernel status has this value, so a result that was never written stands out.
    std::atomic<int32_t> result{-100};
    std::thread waiter([&] {
        tid = gettid();
        // The limit turns a lost wake-up into kKernTimeout, where an endless wait would hang the
        // join below.
        result = PSemEventProcTimer(ev, 3000);
    });
    while (tid.load() == 0)
        std::this_thread::yield();
    // The waiter has to be blocked before the event is set; a wait that begins after the reset
    // would rightly time out and prove nothing.
    ASSERT_TRUE(ThreadBlocks(tid.load(), static_cast<int>(kLongWaitMs)));
    VSemEventProc(ev);
    TvResetEvent(ev);
    waiter.join();
    EXPECT_EQ(result.load(), kKernOk);
    // A wait that starts after the reset waits again.
    EXPECT_EQ(PSemEventProcTimer(ev, 0), kKernTimeout);
    DeleteEventProcSem(ev);
}

// ---------------------------------------------------------------------------
// Installation paths

TEST(Paths, FromZorloDirOrTheFolderAboveTheProgram) {
    {
        // The two trailing slashes must not appear in any of the derived paths.
        ScopedEnv dir("ZORLO_DIR", "/opt/zorlo-test-nowhere//");
        EXPECT_EQ(GetTvPath(), "/opt/zorlo-test-nowhere");
        EXPECT_EQ(GetEXEPath(), "/opt/zorlo-test-nowhere/bin");
        EXPECT_EQ(GetDLLPath(), "/opt/zorlo-test-nowhere/lib");
        EXPECT_EQ(GetUpdatePath(), "/opt/zorlo-test-nowhere/UPDATE");
        EXPECT_EQ(Get911Path(), "/opt/zorlo-test-nowhere/911");
        EXPECT_EQ(GetSYSPath(), "/opt/zorlo-test-nowhere/SYS");
        EXPECT_EQ(GetLOGSPath(), "/opt/zorlo-test-nowhere/LOGS");
        EXPECT_FALSE(std::filesystem::exists("/opt/zorlo-test-nowhere"));  // nothing made
    }
    ScopedEnv none("ZORLO_DIR", nullptr);
    // The programs' root is expected one level above the folder of the test programs, with "bin"
    // directly below that root.
    const std::filesystem::path tests(ZORLO_TEST_BIN_DIR);
    EXPECT_EQ(std::filesystem::path(GetTvPath()), tests.parent_path());
    EXPECT_EQ(std::filesystem::path(GetEXEPath()), tests.parent_path() / "bin");
}

// ---------------------------------------------------------------------------
// Console

TEST(Console, TracesFollowTheTraceLevel) {
    // Everything from here to GetCapturedStdout is collected, so all output is compared in one
    // string, order included.
    testing::internal::CaptureStdout();
    zoprintf("plain %d\n", 1);
    ZoSetTraceLevel(0);
    // Level 0 would pass a bare "level <= trace level" test; a trace level of 0 has to silence it
    // all the same.
    zotrace(0, "off at level 0\n");
    zotrace(1, "off at level 0\n");
    // Levels 1 and 2 are now written and level 3 is dropped, so the limit itself is included.
    ZoSetTraceLevel(2);
    zotrace(1, "trace %s\n", "one");
    zotrace(2, "trace two\n");
    zotrace(3, "too deep\n");
    EXPECT_TRUE(ZoTraceOn(2));
    EXPECT_FALSE(ZoTraceOn(3));
    // The trace level applies to the whole program, so it is set back to the default for the tests
    // that follow.
    ZoSetTraceLevel(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "plain 1\ntrace one\ntrace two\n");
}

}  // namespace
