// Every test program ends a test that runs far beyond any test's time: it names the test, ends the
// program's child processes (an X server, a page view, a program under test) so none keeps the test
// runner's output open, and aborts. A hang then fails its own program with a name instead of stopping
// the whole run. QRV_TEST_TIMEOUT sets the limit in seconds (0: none).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <unistd.h>

namespace
{
constexpr int kDefaultLimitSeconds = 900;

// The process ids whose parent is iParent, read from /proc.
std::vector<pid_t> childrenOf(pid_t iParent)
{
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return children;
    while (dirent* entry = readdir(proc))
    {
        const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        if (pid <= 0)
            continue;
        const std::string path = std::string("/proc/") + entry->d_name + "/stat";
        FILE* stat = std::fopen(path.c_str(), "r");
        if (stat == nullptr)
            continue;
        char line[1024] = {};
        const bool read = std::fgets(line, sizeof line, stat) != nullptr;
        std::fclose(stat);
        // "pid (name) state ppid ...": the name may hold spaces and brackets, so parse after the last ')'.
        const char* close = read ? std::strrchr(line, ')') : nullptr;
        char state = 0;
        int parent = 0;
        if (close != nullptr && std::sscanf(close + 1, " %c %d", &state, &parent) == 2 && parent == iParent)
            children.push_back(pid);
    }
    closedir(proc);
    return children;
}

// Stops each descendant before reading its children, so none can start another meanwhile.
void killDescendants(pid_t iParent)
{
    for (const pid_t child : childrenOf(iParent))
    {
        ::kill(child, SIGSTOP);
        killDescendants(child);
        ::kill(child, SIGKILL);
    }
}

// Lives for the whole process, its exit included (a hang in static destructors is caught too): never
// freed, and its thread is never joined.
class Watchdog
{
public:
    explicit Watchdog(int iLimitSeconds) : fLimit(iLimitSeconds) {}

    void arm(std::string iWhat)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fWhat = std::move(iWhat);
        fStart = std::chrono::steady_clock::now();
        fArmed = true;
        if (!fStarted)
        {
            fStarted = true;
            std::thread([this] { watch(); }).detach();
        }
    }
    void disarm()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fArmed = false;
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(fMutex);
        for (;;)
        {
            fWake.wait_for(lock, std::chrono::seconds(1));
            if (fArmed && std::chrono::steady_clock::now() - fStart > std::chrono::seconds(fLimit))
            {
                std::fprintf(stderr,
                             "\n[ WATCHDOG ] %s has taken more than %d s: ending its child processes and the "
                             "program\n",
                             fWhat.c_str(), fLimit);
                std::fflush(stderr);
                killDescendants(::getpid());
                std::abort();
            }
        }
    }

    const int fLimit;
    std::mutex fMutex;
    std::condition_variable fWake;
    std::string fWhat;
    std::chrono::steady_clock::time_point fStart;
    bool fArmed = false;
    bool fStarted = false;
};

// A child forked by a death test has the listener but not the watchdog's thread; the parent's watchdog
// covers it.
class WatchdogListener : public ::testing::EmptyTestEventListener
{
public:
    explicit WatchdogListener(Watchdog& ioDog) : fDog(ioDog) {}
    void OnTestStart(const ::testing::TestInfo& iTest) override
    {
        fDog.arm(std::string(iTest.test_suite_name()) + "." + iTest.name());
    }
    void OnTestEnd(const ::testing::TestInfo&) override { fDog.disarm(); }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { fDog.arm("the program's exit"); }

private:
    Watchdog& fDog;
};

Watchdog* sDog = nullptr;

int limitSeconds()
{
    const char* text = std::getenv("QRV_TEST_TIMEOUT");
    return text != nullptr && *text != '\0' ? std::atoi(text) : kDefaultLimitSeconds;
}

const bool sWatching = []
{
    const int limit = limitSeconds();
    if (limit > 0)
    {
        sDog = new Watchdog(limit);
        ::testing::UnitTest::GetInstance()->listeners().Append(new WatchdogListener(*sDog));
    }
    return true;
}();
} // namespace
