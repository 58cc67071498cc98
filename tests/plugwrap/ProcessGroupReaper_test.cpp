#include "platform/PlugWrap/JUCE/ProcessGroupReaper.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
pid_t spawnShell(const char* iCommand, bool iOwnGroup)
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (iOwnGroup)
    {
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    }
    // Nothing of the test's own (a death test's pipe) is held open by what it starts.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string shell = "/bin/sh", option = "-c", command = iCommand;
    char* argv[] = {shell.data(), option.data(), command.data(), nullptr};
    pid_t child = -1;
    const int error = posix_spawn(&child, "/bin/sh", &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? child : -1;
}

// The process group of iPid and its parent, from /proc; false when it is gone or a zombie.
bool groupAndParentOf(pid_t iPid, pid_t& oGroup, pid_t& oParent)
{
    std::ifstream file("/proc/" + std::to_string(iPid) + "/stat");
    std::string line;
    if (!std::getline(file, line) || line.rfind(')') == std::string::npos)
        return false;
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    char state = 0;
    return fields >> state >> oParent >> oGroup && state != 'Z' && state != 'X';
}

// A process group of someone else's that has taken the number of a leader the host already reaped:
// the reaper was handed a number that is no longer its child's and must not signal that group.
TEST(ProcessGroupReaper, AGroupWhoseLeaderSomeoneElseReapedIsLeftAlone)
{
    std::ofstream lastPid("/proc/sys/kernel/ns_last_pid");
    if (!lastPid)
        GTEST_SKIP() << "numbers of new processes cannot be chosen here";
    qrvtest::TempRoot root;
    const std::string sleeperFile = root.sub("sleeper");
    pid_t leader = -1, stranger = -1;
    for (int attempt = 0; attempt < 50 && stranger < 0; ++attempt)
    {
        leader = spawnShell("exit 0", true);
        ASSERT_GT(leader, 0);
        // The host reaps every child it sees end.
        ASSERT_EQ(::waitpid(leader, nullptr, 0), leader);
        // A shell starts a group leader of its own under the leader's old number and leaves it to whoever
        // inherits it. The number is chosen right before the shell's fork, as other programs start
        // processes meanwhile; the shell says which number its sleeper took, and only ours is ended here.
        const std::string command =
            "echo " + std::to_string(leader - 1) +
            " >/proc/sys/kernel/ns_last_pid; setsid sleep 60 </dev/null >/dev/null 2>&1 & "
            "echo $! >'" +
            sleeperFile + "'";
        const pid_t shell = spawnShell(command.c_str(), false);
        ASSERT_GT(shell, 0);
        ASSERT_EQ(::waitpid(shell, nullptr, 0), shell);
        const pid_t sleeper = std::atoi(qrvtest::TempRoot::readFile(sleeperFile).c_str());
        ASSERT_GT(sleeper, 0);
        pid_t group = -1, parent = -1;
        for (int wait = 0; wait < 200 && sleeper == leader; ++wait)
        {
            if (groupAndParentOf(leader, group, parent) && group == leader && parent != ::getpid())
            {
                stranger = leader;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (stranger < 0)
            ::kill(sleeper, SIGKILL);
    }
    if (stranger < 0)
        GTEST_SKIP() << "no process took the reaped leader's number";

    ProcessGroupReaper::endLater(leader, std::chrono::milliseconds(0));
    ProcessGroupReaper::finishAll();
    // Whoever inherited it may be slow to reap it: a zombie counts as killed.
    pid_t group = -1, parent = -1;
    const bool survived = groupAndParentOf(stranger, group, parent) && group == stranger;
    ::kill(-stranger, SIGKILL);
    EXPECT_TRUE(survived) << "the reaper killed process group " << stranger << ", which was not its child's";
}

// Registered before the reaper exists, so it runs after the reaper has gone with the other statics.
void endAGroupAfterTheReaperHasGone()
{
    const pid_t leader = spawnShell("trap '' TERM; exec sleep 60 </dev/null >/dev/null 2>&1", true);
    if (leader <= 0)
        std::_Exit(2);
    ProcessGroupReaper::endLater(leader, std::chrono::milliseconds(0));
    for (int wait = 0; wait < 500; ++wait)
    {
        if (::waitpid(leader, nullptr, WNOHANG) < 0 && errno == ECHILD)
            std::_Exit(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-leader, SIGKILL);
    std::_Exit(3);
}

// A browser closed while the process exits, after the reaper's own end, still has its page view ended
// and reaped, and nothing touches the reaper that is gone.
TEST(ProcessGroupReaper, AGroupHandedOverAfterTheReaperHasGoneIsEndedAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(endAGroupAfterTheReaperHasGone);
            ProcessGroupReaper::endLater(spawnShell("exit 0", true), std::chrono::milliseconds(0));
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
}
} // namespace
