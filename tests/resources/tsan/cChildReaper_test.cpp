#include "engine/QuilloResources/cChildReaper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/wait.h>

// Programs ending while more are started and while the reaper is released (as at unload): the reaper's
// thread, the starting thread and the release meet only under the reaper's lock, every ended program is
// reaped once, and one still running is left alone.
TEST(ChildReaperThreads, ProgramsEndWhileMoreStartAndTheReaperIsReleased)
{
    for (int round = 0; round < 5; ++round)
    {
        std::vector<pid_t> quick;
        pid_t sleeper = 0;
        {
            cChildReaper reaper;
            for (int i = 0; i < 4; ++i)
            {
                ASSERT_EQ(reaper.spawn({"/bin/true"}, false), 0);
                for (pid_t pid : reaper.getRunning())
                    if (std::find(quick.begin(), quick.end(), pid) == quick.end())
                        quick.push_back(pid);
            }
            ASSERT_EQ(reaper.spawn({"sleep", "30"}, true), 0);
            const std::vector<pid_t> running = reaper.getRunning();
            ASSERT_FALSE(running.empty());
            sleeper = running.back();
            EXPECT_EQ(std::count(quick.begin(), quick.end(), sleeper), 0);
        }
        EXPECT_EQ(::kill(sleeper, 0), 0);
        ::kill(sleeper, SIGKILL);
        EXPECT_EQ(::waitpid(sleeper, nullptr, 0), sleeper);
        // A quick one is reaped already, or (ended after the last look) left for its parent.
        for (pid_t pid : quick)
        {
            const pid_t got = ::waitpid(pid, nullptr, 0);
            EXPECT_TRUE(got == pid || (got == -1 && errno == ECHILD)) << pid;
        }
    }
}
