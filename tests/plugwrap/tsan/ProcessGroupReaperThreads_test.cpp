#include "platform/PlugWrap/JUCE/ProcessGroupReaper.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
// A shell in a process group of its own running the command; -1 when it cannot start.
pid_t spawnGroup(const char* iCommand)
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    std::string shell = "/bin/sh", option = "-c", command = iCommand;
    char* argv[] = {shell.data(), option.data(), command.data(), nullptr};
    pid_t child = -1;
    const int error = posix_spawn(&child, "/bin/sh", nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    return error == 0 ? child : -1;
}

// Threads hand over groups that end at once, one that ignores SIGTERM and one whose leader leaves a
// process behind in its group: none waits, and once all is finished every leader is reaped and every
// group empty.
TEST(ProcessGroupReaperThreads, GroupsHandedOverFromThreadsAreAllEndedAndReaped)
{
    const char* const commands[] = {"exit 0", "trap '' TERM; exec sleep 1000", "sleep 1000 & exit 0"};
    std::vector<pid_t> leaders(9, -1);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 3; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (size_t i = 0; i < 3; ++i)
                {
                    const pid_t leader = spawnGroup(commands[i]);
                    leaders[t * 3 + i] = leader;
                    if (leader > 0)
                        ProcessGroupReaper::endLater(leader, std::chrono::milliseconds(2000));
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    // The stuck ones are still given their grace: handing them over did not wait for them.
    EXPECT_EQ(::kill(-leaders[1], 0), 0);
    ProcessGroupReaper::finishAll();
    for (const pid_t leader : leaders)
    {
        ASSERT_GT(leader, 0);
        EXPECT_EQ(::waitpid(leader, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        // A killed process its leader left behind is reaped by whoever inherits it, in a moment.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (::kill(-leader, 0) == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(::kill(-leader, 0), -1) << "group " << leader << " still has processes";
    }
}
} // namespace
