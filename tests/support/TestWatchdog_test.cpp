#include "tests/support/RunProgram.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

// A hung test ends its program with its name, and takes its child processes with it: none is left to
// hold the test runner's output open.
namespace
{
// Runs only as the target of the test below: starts a child that would outlive the program, tells its
// process id, and hangs.
TEST(WatchdogTarget, Hangs)
{
    const char* pidFile = std::getenv("QRV_WATCHDOG_TARGET_PID_FILE");
    if (pidFile == nullptr)
        GTEST_SKIP() << "only run by WatchdogEndsAHungTest";
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::execlp("sleep", "sleep", "1000", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    FILE* file = std::fopen(pidFile, "w");
    ASSERT_NE(file, nullptr);
    std::fprintf(file, "%d\n", static_cast<int>(child));
    std::fclose(file);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST(Watchdog, EndsAHungTestAndItsChildren)
{
    qrvtest::TempRoot root;
    const std::string pidFile = root.sub("child.pid");
    qrvtest::cScopedEnv timeout("QRV_TEST_TIMEOUT", "2");
    qrvtest::cScopedEnv target("QRV_WATCHDOG_TARGET_PID_FILE", pidFile.c_str());
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const qrvtest::cProgramRun run = qrvtest::runProgram(root, {self, "--gtest_filter=WatchdogTarget.Hangs"});

    EXPECT_EQ(run.fExit, 128 + SIGABRT) << run.fErr;
    EXPECT_NE(run.fErr.find("[ WATCHDOG ] WatchdogTarget.Hangs has taken more than 2 s"), std::string::npos)
        << run.fErr;
    const pid_t child = static_cast<pid_t>(std::atoi(qrvtest::TempRoot::readFile(pidFile).c_str()));
    ASSERT_GT(child, 0);
    // Reaped by whoever inherited it; gone, or a zombie at most, within a moment.
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i)
    {
        const std::string stat = qrvtest::TempRoot::readFile("/proc/" + std::to_string(child) + "/stat");
        gone = stat.empty() || stat.find(") Z") != std::string::npos;
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
}
} // namespace
