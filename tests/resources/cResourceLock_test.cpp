#include "engine/QuilloResources/Machine.h"
#include "engine/QuilloResources/cResourceLock.h"
#include "platform/common/StringUtils.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qrvtest;

TEST(ResourceLockNames, EscapesLikeTheStoredNames)
{
    EXPECT_EQ(makeResourceLockName("user", "Settings/do_trace.txt"), "QRV/user__Settings%2fdo_trace.txt");
    EXPECT_EQ(escapeResourceSpec("\xC3\xA9"), "%ffffffc3%ffffffa9");
    EXPECT_EQ(escapeResourceSpec("aZ09-+.()_ "), "aZ09-+.()_ ");
    EXPECT_EQ(escapeResourceSpec("a\\b%"), "a%5cb%25");
    EXPECT_EQ(makeResourceLockName("Other/app", nullptr), "QRV/Other/app__");
}

TEST(ResourceLockNames, LockFileNamesNeverCollide)
{
    const char* const names[] = {"QRV/a", "QRV%2Fa", "QRV%252Fa", "QRV a", ".", "..", "%2E"};
    std::set<std::string> files;
    for (const char* n : names)
        files.insert(cInterProcessLock::fileNameOf(n));
    EXPECT_EQ(files.size(), std::size(names));
    EXPECT_EQ(files.count("."), 0u);
    EXPECT_EQ(files.count(".."), 0u);
}

TEST(ResourceLocks, OneHolderPerNameInAProcess)
{
    TempRoot root;
    auto first = takeResourceLock("user", "Settings/do_trace.txt");
    ASSERT_TRUE(first);
    EXPECT_FALSE(takeResourceLock("user", "Settings/do_trace.txt"));
    // "\" and "/" in a lock name are one lock; another name is another lock.
    EXPECT_FALSE(std::make_shared<cResourceLock>("QRV\\user__Settings%2fdo_trace.txt")->fTaken);
    EXPECT_TRUE(takeResourceLock("user", "Settings/other.txt"));

    // Owner-only folder and files.
    struct stat st = {};
    const std::string folder = QrvMachine::getLockFolder();
    EXPECT_EQ(folder, root.sub("run/QRV Audio/locks/"));
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string file = folder + cInterProcessLock::fileNameOf("QRV/user__Settings%2fdo_trace.txt");
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    first.reset();
    EXPECT_TRUE(takeResourceLock("user", "Settings/do_trace.txt"));
}

// The last holder's release removes the name's file: starts under ever new names (a log file's time)
// leave no files behind.
TEST(ResourceLocks, ReleasedLocksLeaveNoFiles)
{
    TempRoot root;
    for (int start = 0; start < 3; ++start)
    {
        cInterProcessLock lock(StringPrintf("QRV/logs__%d Plugin Log.txt", start));
        ASSERT_TRUE(lock.enter(0));
        ASSERT_TRUE(lock.enter(0));
        lock.exit();
        EXPECT_FALSE(std::filesystem::is_empty(QrvMachine::getLockFolder())); // still held once
        lock.exit();
        auto resource = takeResourceLock("logs", StringPrintf("%d", start).c_str());
        EXPECT_TRUE(resource);
    }
    // A lock given up by destruction while held goes the same way.
    auto held = std::make_unique<cInterProcessLock>("QRV/held");
    ASSERT_TRUE(held->enter(-1));
    held.reset();
    EXPECT_TRUE(std::filesystem::is_empty(QrvMachine::getLockFolder()));
}

TEST(ResourceLocks, TheLockFolderIsOurOwnAndClosed)
{
    {
        // Found open to others: closed before any lock file is made in it.
        TempRoot root;
        std::filesystem::create_directories(root.sub("run/QRV Audio/locks"));
        ::chmod(root.sub("run/QRV Audio/locks").c_str(), 0777);
        ::chmod(root.sub("run/QRV Audio").c_str(), 0755);
        EXPECT_TRUE(takeResourceLock("user", "a"));
        struct stat st = {};
        ASSERT_EQ(::stat(root.sub("run/QRV Audio/locks").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat(root.sub("run/QRV Audio").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    {
        // A link in place of the folder: no lock file is made through it, the lock is not taken.
        TempRoot root;
        std::filesystem::create_directories(root.sub("elsewhere"));
        std::filesystem::create_directories(root.sub("run/QRV Audio"));
        std::filesystem::create_directory_symlink(root.sub("elsewhere"), root.sub("run/QRV Audio/locks"));
        EXPECT_FALSE(takeResourceLock("user", "a"));
        EXPECT_TRUE(std::filesystem::is_empty(root.sub("elsewhere")));
    }
}

TEST(ResourceLocks, ReenteringOneObjectCounts)
{
    TempRoot root;
    cInterProcessLock lock("QRV/x__");
    ASSERT_TRUE(lock.enter(0));
    EXPECT_TRUE(lock.enter(0));
    lock.exit();
    EXPECT_FALSE(takeResourceLock("x", ""));
    cInterProcessLock other("QRV/x__");
    EXPECT_FALSE(other.enter(30)); // waits 30 ms, then gives up
    lock.exit();
    EXPECT_TRUE(other.enter(0));
    other.exit();
}

TEST(ResourceLocks, ANameTooLongForAFileIsNeverTaken)
{
    TempRoot root;
    EXPECT_FALSE(takeResourceLock("user", std::string(300, 'a').c_str()));
}

// Once a signal's clean-up has begun no lock file is made any more: a taker that starts then, which the
// clean-up's listing could miss, is refused. Run in a child, whose clean-up stays begun.
TEST(ResourceLocks, NoLockIsTakenOnceASignalsCleanUpHasBegun)
{
    TempRoot root;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        cInterProcessLock held("QRV/held");
        cInterProcessLock later("QRV/later");
        const bool heldTaken = held.enter(0);
        cInterProcessLock::releaseAllForSignal();
        const bool removed = std::filesystem::is_empty(QrvMachine::getLockFolder());
        const bool laterTaken = later.enter(0);
        const bool stillEmpty = std::filesystem::is_empty(QrvMachine::getLockFolder());
        ::_exit((heldTaken && removed ? 0 : 1) | (laterTaken ? 2 : 0) | (stillEmpty ? 0 : 4));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: the held lock was not taken or not removed, 2: the later one was taken, 4: a file was left";
}

TEST(ResourceLocks, HeldByAnotherProcessUntilItDies)
{
    TempRoot root;
    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        ::close(toChild[1]);
        ::close(toParent[0]);
        auto lock = takeResourceLock("user", "Settings/do_trace.txt");
        const char ok = lock ? 'y' : 'n';
        (void)!::write(toParent[1], &ok, 1);
        char c;
        (void)!::read(toChild[0], &c, 1); // until the parent closes its end
        ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(toParent[1]);
    char ok = 0;
    ASSERT_EQ(::read(toParent[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    EXPECT_FALSE(takeResourceLock("user", "Settings/do_trace.txt"));
    ::close(toChild[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(takeResourceLock("user", "Settings/do_trace.txt"));
    ::close(toParent[0]);
}
