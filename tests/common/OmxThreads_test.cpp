/*
 * Tests OmxThreads: the texts of throwSystemError and Exception, and the Thread life cycle of
 * start, join, kill, waitForFinish and setPriority. It also covers the reentrant Mutex and its
 * scoped MutexLock, the auto-resetting Event, the atomic helpers and the tick count. GatedThread
 * keeps its body blocked on an Event until the test signals it, so checks can be made while the
 * thread is surely running. freeForOthers tests a mutex from a second thread, since the owner's
 * own tryLock would succeed.
 */
#include "platform/common/OmxThreads.h"

#include "platform/common/SystemErrors.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

using namespace OmxThreads;

// Spins (yielding) until the condition holds; the tests never assert on elapsed time.
template <typename Condition> void waitUntil(Condition iCondition)
{
    // Yields between polls rather than sleeping, so the wait ends as soon as the condition holds.
    while (!iCondition())
        yield();
}

// ---------------------------------------------------------------------------------------------------
// Errors

struct ErrorCase
{
    uint32_t fCode;
    std::string fExpected;
};

// Googletest prints a parameter with this when a case fails; only the code is shown.
void PrintTo(const ErrorCase& iCase, std::ostream* oStream)
{
    *oStream << "code " << iCase.fCode;
}

class ThrowSystemError : public ::testing::TestWithParam<ErrorCase>
{
};

// Traced rows: code 0 gives the message alone, and 2 appends strerror(ENOENT) and "[2]". 38
// appends its own text rather than strerror's. 12345, having no text, appends only the code in
// brackets.
TEST_P(ThrowSystemError, BuildsTheTextFromMessageSystemTextAndCode)
{
    try
    {
        throwSystemError("Error waiting on an event", GetParam().fCode);
        FAIL() << "nothing thrown";
    }
    catch (const OmxThreads::Exception& e)
    {
        EXPECT_STREQ(e.what(), GetParam().fExpected.c_str());
        EXPECT_EQ(e.getCode(), GetParam().fCode);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ThrowSystemError,
    ::testing::Values(ErrorCase{0, "Error waiting on an event"},
                      ErrorCase{2,
                                "Error waiting on an event : " + std::string(std::strerror(ENOENT)) + " [2]"},
                      ErrorCase{38, "Error waiting on an event : Reached the end of the file [38]"},
                      ErrorCase{12345, "Error waiting on an event [12345]"}));

TEST(OmxThreadsException, IsAStdException)
{
    try
    {
        // Built directly with code 11, the exception's what() is the bare message: unlike
        // throwSystemError, the constructor appends nothing.
        throw OmxThreads::Exception("Error creating thread", 11);
    }
    catch (const std::exception& e)
    {
        EXPECT_STREQ(e.what(), "Error creating thread");
    }
}

// ---------------------------------------------------------------------------------------------------
// Threads

// A thread whose body waits for the test's go, counts its runs and may throw.
class GatedThread : public Thread
{
public:
    // Counts the run first, so a start is visible while the body is still blocked. After the go it
    // records the scheduling policy and the nice value of its own thread, found by thread id, for
    // the priority tests.
    void run() override
    {
        fRuns++;
        fGo.wait(kInfinite);
        fPolicy = sched_getscheduler(0);
        fNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        if (fThrow)
            throw std::runtime_error("body failed");
    }

    Event fGo;
    std::atomic<int> fRuns{0};
    std::atomic<int> fPolicy{-1};
    std::atomic<int> fNice{0};
    // Set only before start, and read only by the body.
    bool fThrow = false;
};

TEST(Thread, RunsOnlyAfterStartAndOnceForTwoStarts)
{
    GatedThread thread;
    EXPECT_FALSE(thread.isRunning());
    EXPECT_FALSE(thread.waitForFinish(0));
    EXPECT_EQ(thread.fRuns, 0);
    // The second start adds no run: fRuns is still 1 after join.
    thread.start();
    thread.start();
    EXPECT_TRUE(thread.isRunning());
    // waitForFinish(0) polls without blocking, so it is false while the body waits on fGo.
    EXPECT_FALSE(thread.waitForFinish(0));
    thread.fGo.signal();
    // Signal comes before join; joining first would wait forever on the gated body.
    thread.join();
    EXPECT_TRUE(thread.waitForFinish(0));
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(thread.fRuns, 1);
    thread.join(); // a second join returns at once
}

TEST(Thread, ABodyThatThrowsEndsQuietly)
{
    GatedThread thread;
    thread.fThrow = true;
    thread.start();
    thread.fGo.signal();
    // An exception escaping run does not reach join, which neither rethrows nor fails.
    EXPECT_NO_THROW(thread.join());
    EXPECT_EQ(thread.fRuns, 1);
}

TEST(Thread, TheDefaultBodyDoesNothing)
{
    Thread thread;
    thread.start();
    // The base class's run returns at once, so even an unbounded wait ends.
    EXPECT_TRUE(thread.waitForFinish(kInfinite));
    thread.join();
}

TEST(Thread, DestroyedUnstartedNeverRuns)
{
    std::atomic<int> runs{0};
    struct Counting : Thread
    {
        explicit Counting(std::atomic<int>& iRuns) : fRuns(iRuns) {}
        void run() override { ++fRuns; }
        std::atomic<int>& fRuns;
    };
    {
        Counting thread(runs);
    }
    // Destroying a never-started thread does not call run.
    EXPECT_EQ(runs, 0);
}

TEST(Thread, JoiningAnUnstartedThreadThrowsInsteadOfWaitingForever)
{
    Thread thread;
    try
    {
        thread.join();
        FAIL() << "nothing thrown";
    }
    catch (const OmxThreads::Exception& e)
    {
        // rfind from position 0 checks that the message starts with this text; the code must be
        // kErrInvalidHandle.
        EXPECT_EQ(std::string(e.what()).rfind("Error waiting on thread to finish", 0), 0u) << e.what();
        EXPECT_EQ(e.getCode(), OmxErrors::kErrInvalidHandle);
    }
}

TEST(Thread, KillEndsOnlyAnUnstartedThread)
{
    Thread unstarted;
    // Killing an unstarted thread marks it finished: waitForFinish and join then return at once,
    // and a later start is refused.
    unstarted.kill();
    EXPECT_TRUE(unstarted.waitForFinish(0));
    EXPECT_NO_THROW(unstarted.join());
    EXPECT_THROW(unstarted.start(), OmxThreads::Exception);

    GatedThread running;
    running.start();
    try
    {
        // A running thread cannot be killed. The refusal throws while the gated body keeps
        // waiting, and the body is then released and joined normally.
        running.kill();
        FAIL() << "nothing thrown";
    }
    catch (const OmxThreads::Exception& e)
    {
        EXPECT_EQ(std::string(e.what()).rfind("Error killing thread", 0), 0u) << e.what();
    }
    running.fGo.signal();
    running.join();
    EXPECT_NO_THROW(running.kill()); // an ended thread needs nothing
}

struct LevelCase
{
    int fLevel;
    ePriority fExpected;
};

void PrintTo(const LevelCase& iCase, std::ostream* oStream)
{
    *oStream << "level " << iCase.fLevel;
}

class PriorityForLevel : public ::testing::TestWithParam<LevelCase>
{
};

// The level maps to step (3 × level + 30) / 10 in the order Idle to TimeCritical. For example, -6
// gives 12 / 10 = 1, Lowest; 4 gives 42 / 10 = 4, AboveNormal; 13 gives 69 / 10 = 6, TimeCritical.
// The table expects Idle for levels outside -10..13, such as 14, -11, INT_MAX and INT_MIN.
TEST_P(PriorityForLevel, MapsByThreeLevelPlusThirtyOverTen)
{
    EXPECT_EQ(priorityForLevel(GetParam().fLevel), GetParam().fExpected);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, PriorityForLevel,
    ::testing::Values(LevelCase{-10, ePriority_Idle}, LevelCase{-7, ePriority_Idle},
                      LevelCase{-6, ePriority_Lowest}, LevelCase{-4, ePriority_Lowest},
                      LevelCase{-3, ePriority_BelowNormal}, LevelCase{-1, ePriority_BelowNormal},
                      LevelCase{0, ePriority_Normal}, LevelCase{3, ePriority_Normal},
                      LevelCase{4, ePriority_AboveNormal}, LevelCase{6, ePriority_AboveNormal},
                      LevelCase{7, ePriority_Highest}, LevelCase{9, ePriority_Highest},
                      LevelCase{10, ePriority_TimeCritical}, LevelCase{13, ePriority_TimeCritical},
                      LevelCase{14, ePriority_Idle}, LevelCase{-11, ePriority_Idle},
                      LevelCase{INT_MAX, ePriority_Idle}, LevelCase{INT_MIN, ePriority_Idle}));

// Lowering a priority is always allowed, so these take effect whatever the test's rights.
TEST(Thread, PrioritySetBeforeStartAppliesWhenTheBodyRuns)
{
    GatedThread thread;
    // Level -10 maps to Idle, which the body sees as the SCHED_IDLE policy once it runs.
    thread.setPriority(-10);
    thread.start();
    thread.fGo.signal();
    thread.join();
    EXPECT_EQ(thread.fPolicy, SCHED_IDLE);
}

TEST(Thread, PrioritySetWhileRunningAppliesToThatThread)
{
    // Read first, so the check after join can show the caller's nice value unchanged.
    int before = getpriority(PRIO_PROCESS, 0);
    GatedThread thread;
    thread.start();
    // -5 maps to Lowest, and the running body then reports the ordinary SCHED_OTHER policy with a
    // nice value of at least 10.
    thread.setPriority(-5);
    thread.fGo.signal();
    thread.join();
    EXPECT_EQ(thread.fPolicy, SCHED_OTHER);
    EXPECT_GE(thread.fNice, 10);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before); // the caller's own priority is untouched
}

TEST(Thread, PriorityOfAnEndedThreadIsNoError)
{
    Thread thread;
    thread.start();
    thread.join();
    // Setting the priority of a joined thread is accepted silently.
    EXPECT_NO_THROW(thread.setPriority(10));
}

// ---------------------------------------------------------------------------------------------------
// Mutex

// Tries the mutex from another thread and reports whether it was free.
bool freeForOthers(Mutex& iMutex)
{
    struct Probe : Thread
    {
        explicit Probe(Mutex& iProbed) : fProbed(iProbed) {}
        void run() override
        {
            // Unlocks only when tryLock succeeded, so the probe leaves the mutex as it found it.
            fFree = fProbed.tryLock();
            if (fFree)
                fProbed.unlock();
        }
        Mutex& fProbed;
        bool fFree = false;
    } probe(iMutex);
    probe.start();
    // Joined before fFree is read, so the probe has finished writing it.
    probe.join();
    return probe.fFree;
}

TEST(Mutex, IsReentrantAndFreeAfterAsManyUnlocks)
{
    Mutex mutex;
    mutex.lock();
    mutex.lock();
    // The owner's tryLock succeeds too, making three holds; after two unlocks one remains, so
    // another thread still finds it taken.
    EXPECT_TRUE(mutex.tryLock());
    mutex.unlock();
    mutex.unlock();
    EXPECT_FALSE(freeForOthers(mutex));
    mutex.unlock();
    EXPECT_TRUE(freeForOthers(mutex));
}

TEST(Mutex, ScopedLockHoldsItForItsLifetime)
{
    Mutex mutex;
    {
        MutexLock outer(mutex);
        // The same thread nests a second lock without blocking, and both are released at the end
        // of the scope.
        MutexLock inner(mutex);
        EXPECT_FALSE(freeForOthers(mutex));
    }
    EXPECT_TRUE(freeForOthers(mutex));
}

// Several threads add under the lock; a plain counter loses nothing only if they exclude each other.
TEST(Mutex, ExcludesOtherThreads)
{
    struct Adder : Thread
    {
        Adder(Mutex& iLock, int& iTotal) : fLock(iLock), fTotal(iTotal) {}
        void run() override
        {
            for (int i = 0; i < 20000; ++i)
            {
                MutexLock lock(fLock);
                // A separate read and write: without exclusion, concurrent adds would lose updates
                // and the total would fall short of 4 × 20000 = 80000.
                fTotal = fTotal + 1;
            }
        }
        Mutex& fLock;
        int& fTotal;
    };
    Mutex mutex;
    int total = 0;
    std::vector<std::unique_ptr<Adder>> adders;
    for (int i = 0; i < 4; ++i)
        adders.push_back(std::make_unique<Adder>(mutex, total));
    for (auto& adder : adders)
        adder->start();
    for (auto& adder : adders)
        adder->join();
    EXPECT_EQ(total, 80000);
}

// ---------------------------------------------------------------------------------------------------
// Event

TEST(Event, SignalWithoutWaiterStaysSetUntilOneWaitTakesIt)
{
    Event event;
    // Not signalled yet, so a zero wait fails at once.
    EXPECT_FALSE(event.wait(0));
    event.signal();
    event.signal(); // an event is set or not; two signals are one
    // A successful wait resets the event, so the zero wait after it fails.
    EXPECT_TRUE(event.wait(0));
    EXPECT_FALSE(event.wait(0));
    EXPECT_FALSE(event.wait(5)); // times out
}

TEST(Event, EachSignalReleasesAWaiter)
{
    struct Waiter : Thread
    {
        Waiter(Event& iEvent, std::atomic<int>& iReleased) : fEvent(iEvent), fReleased(iReleased) {}
        void run() override
        {
            if (fEvent.wait(kInfinite))
                ++fReleased;
        }
        Event& fEvent;
        std::atomic<int>& fReleased;
    };
    Event event;
    std::atomic<int> released{0};
    Waiter first(event, released);
    Waiter second(event, released);
    first.start();
    second.start();
    // One signal releases exactly one of the two waiters, and waitUntil holds the test until that
    // waiter has counted.
    event.signal();
    waitUntil([&] { return released == 1; });
    EXPECT_FALSE(event.wait(0)); // the released waiter took the signal
    // The second signal releases the waiter still blocked, so both joins return.
    event.signal();
    first.join();
    second.join();
    EXPECT_EQ(released, 2);
}

// ---------------------------------------------------------------------------------------------------
// Atomics and time

TEST(Atomics, ReturnTheDocumentedValues)
{
    std::atomic<int32_t> v{0};
    // atomicAdd, atomicIncrement and atomicDecrement return the new value (0 + -1 = -1, then 0, 1,
    // 0). atomicExchange returns the old value, and atomicStore returns the value stored.
    EXPECT_EQ(atomicAdd(v, -1), -1);
    EXPECT_EQ(atomicIncrement(v), 0);
    EXPECT_EQ(atomicIncrement(v), 1);
    EXPECT_EQ(atomicDecrement(v), 0);
    EXPECT_EQ(atomicExchange(v, 7), 0);
    EXPECT_EQ(atomicStore(v, 9), 9);
    EXPECT_EQ(v.load(), 9);
    // The arguments are the expected value and then the new one: 8 does not match 9, so nothing is
    // stored, while 9 matches and 1 is stored.
    EXPECT_FALSE(atomicCompareAndSwap(v, 8, 1));
    EXPECT_EQ(v.load(), 9);
    EXPECT_TRUE(atomicCompareAndSwap(v, 9, 1));
    EXPECT_EQ(v.load(), 1);
}

TEST(Atomics, SumsWrapAroundTheWord)
{
    std::atomic<int32_t> s{INT32_MAX};
    // Sums wrap: INT32_MAX + 1 gives INT32_MIN and back again, and unsigned 0 - 1 gives
    // 0xFFFFFFFF, which plus 2 gives 1.
    EXPECT_EQ(atomicIncrement(s), INT32_MIN);
    EXPECT_EQ(atomicDecrement(s), INT32_MAX);
    std::atomic<uint32_t> u{0};
    EXPECT_EQ(atomicDecrement(u), 0xFFFFFFFFu);
    EXPECT_EQ(atomicAdd(u, 2u), 1u);
}

TEST(Atomics, ExchangePointerReturnsThePrevious)
{
    int a = 1;
    int b = 2;
    std::atomic<int*> p{&a};
    EXPECT_EQ(atomicExchangePointer(p, &b), &a);
    EXPECT_EQ(p.load(), &b);
}

TEST(Atomics, IncrementsFromManyThreadsAreAllCounted)
{
    struct Incrementer : Thread
    {
        explicit Incrementer(std::atomic<int32_t>& iCount) : fCount(iCount) {}
        void run() override
        {
            for (int i = 0; i < 50000; ++i)
                atomicIncrement(fCount);
        }
        std::atomic<int32_t>& fCount;
    };
    std::atomic<int32_t> count{0};
    Incrementer a(count);
    Incrementer b(count);
    Incrementer c(count);
    a.start();
    b.start();
    c.start();
    a.join();
    b.join();
    c.join();
    // 3 threads × 50000 increments; any lost update would leave less.
    EXPECT_EQ(count.load(), 150000);
}

TEST(Time, TicksAdvanceAtLeastByTheTimeSlept)
{
    uint32_t before = getTickCount();
    OmxThreads::sleep(20);
    // The difference is taken in uint32_t, so a wrap of the counter between the two reads still
    // gives the elapsed count.
    EXPECT_GE(uint32_t(getTickCount() - before), 20u);
}

} // namespace
