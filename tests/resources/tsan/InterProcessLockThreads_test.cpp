#include "engine/QuilloResources/Machine.h"
#include "engine/QuilloResources/cInterProcessLock.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

// Threads each with a lock object of one name take and release it again and again, waiting for ever or
// not at all: the last holder removes the file on release, so waiters wake on files no longer named and
// others open new ones, and still one holder at a time has the lock.
TEST(InterProcessLockThreads, OneHolderAtATimeWhileReleasesRemoveTheFile)
{
    qrvtest::TempRoot root;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 200; ++i)
                {
                    cInterProcessLock lock("QRV/contended");
                    if (!lock.enter(t % 2 == 0 ? -1 : 0))
                        continue;
                    if (inside.fetch_add(1) != 0)
                        overlaps.fetch_add(1);
                    std::this_thread::yield();
                    inside.fetch_sub(1);
                    taken.fetch_add(1);
                    lock.exit();
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GE(taken.load(), 400); // every wait for ever ends with the lock
    EXPECT_TRUE(std::filesystem::is_empty(QrvMachine::getLockFolder()));
}
