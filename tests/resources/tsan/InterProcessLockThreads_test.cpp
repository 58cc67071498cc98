#include "engine/QuilloResources/Machine.h"
#include "engine/QuilloResources/cInterProcessLock.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{
// Whether some open file waits in flock for the file with inode iInode, as the kernel lists it; false
// after ten seconds without one.
bool aFlockWaitsOn(ino_t iInode)
{
    const std::string key = ":" + std::to_string(iInode) + " ";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do
    {
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);)
            if (line.find("-> FLOCK") != std::string::npos && line.find(key) != std::string::npos)
                return true;
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}
} // namespace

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

// A waiter woken on the file its holder removed does not keep that lock: it takes the name's new file,
// so the lock stays held and a later taker finds it so.
TEST(InterProcessLockThreads, AWaiterWokenOnARemovedFileTakesTheNamedOne)
{
    qrvtest::TempRoot root;
    cInterProcessLock holder("QRV/handover");
    ASSERT_TRUE(holder.enter(0));
    const std::string file = QrvMachine::getLockFolder() + cInterProcessLock::fileNameOf("QRV/handover");
    struct stat held = {};
    ASSERT_EQ(::stat(file.c_str(), &held), 0);
    cInterProcessLock waiter("QRV/handover");
    std::atomic<bool> taken{false};
    std::thread thread([&] { taken.store(waiter.enter(-1)); });
    const bool waiting = aFlockWaitsOn(held.st_ino);
    holder.exit();
    thread.join();
    ASSERT_TRUE(waiting);
    ASSERT_TRUE(taken.load());
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(cInterProcessLock("QRV/handover").enter(0));
    waiter.exit();
    EXPECT_TRUE(std::filesystem::is_empty(QrvMachine::getLockFolder()));
}
