#include "platform/PlugWrap/JUCE/ProcessGroupReaper.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/wait.h>

namespace
{
// Set when the reaper goes with the library's statics. Plain data, so still readable by a browser
// closed later in the process's exit.
std::atomic<bool> sReaperGone{false};

// What is left of its group (the leader itself when it hangs, the processes it started) goes, then the
// leader is reaped.
void killAndReap(pid_t iLeader)
{
    ::kill(-iLeader, SIGKILL);
    while (::waitpid(iLeader, nullptr, 0) < 0 && errno == EINTR)
    {
    }
}

// Looks at the leader without reaping it: 0 while it is still this process's child (oInfo.si_pid is 0
// while it runs), -1 once it is not.
int peek(pid_t iLeader, siginfo_t& oInfo)
{
    oInfo = {};
    int result;
    while ((result = ::waitid(P_PID, static_cast<id_t>(iLeader), &oInfo, WEXITED | WNOHANG | WNOWAIT)) < 0 &&
           errno == EINTR)
    {
    }
    return result;
}

// Ends the group at once if its leader is still this process's child.
void endNow(pid_t iLeader)
{
    siginfo_t info;
    if (peek(iLeader, info) == 0)
        killAndReap(iLeader);
}

class Reaper
{
public:
    // Unloading the library waits for what is pending: no thread of ours may outlive its code.
    ~Reaper()
    {
        {
            std::unique_lock<std::mutex> lock(fMutex);
            sReaperGone = true;
        }
        finishAll();
    }

    void endLater(pid_t iLeader, std::chrono::milliseconds iGrace)
    {
        std::unique_lock<std::mutex> lock(fMutex);
        if (sReaperGone)
        {
            lock.unlock();
            endNow(iLeader);
            return;
        }
        fPending.push_back({iLeader, std::chrono::steady_clock::now() + iGrace});
        if (!fRunning)
        {
            // A previous thread has left its loop: joining it takes no time.
            if (fThread.joinable())
                fThread.join();
            // The thread takes none of the host's signals, whatever the calling thread lets through.
            sigset_t all, previous;
            sigfillset(&all);
            ::pthread_sigmask(SIG_SETMASK, &all, &previous);
            fThread = std::thread([this] { run(); });
            ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            fRunning = true;
        }
        fWake.notify_all();
    }

    void finishAll()
    {
        std::unique_lock<std::mutex> lock(fMutex);
        fDone.wait(lock, [this] { return !fRunning; });
        if (fThread.joinable())
            fThread.join();
    }

private:
    struct Pending
    {
        pid_t fLeader;
        std::chrono::steady_clock::time_point fDeadline;
    };

    void run()
    {
        std::unique_lock<std::mutex> lock(fMutex);
        while (!fPending.empty())
        {
            const auto now = std::chrono::steady_clock::now();
            std::vector<pid_t> due;
            for (auto it = fPending.begin(); it != fPending.end();)
            {
                siginfo_t info;
                const int result = peek(it->fLeader, info);
                const bool running = result == 0 && info.si_pid == 0;
                if (running && now < it->fDeadline)
                    ++it;
                else
                {
                    // Not our child any more (the host reaped it): its number may already name someone
                    // else's group, so it is dropped without a signal.
                    if (result == 0)
                        due.push_back(it->fLeader);
                    it = fPending.erase(it);
                }
            }
            lock.unlock();
            for (const pid_t leader : due)
                killAndReap(leader);
            lock.lock();
            if (due.empty())
                fWake.wait_for(lock, std::chrono::milliseconds(5));
        }
        fRunning = false;
        fDone.notify_all();
    }

    std::mutex fMutex;
    std::condition_variable fWake;
    std::condition_variable fDone;
    std::vector<Pending> fPending;
    std::thread fThread;
    bool fRunning = false;
};

Reaper& reaper()
{
    static Reaper sReaper;
    return sReaper;
}
} // namespace

void ProcessGroupReaper::endLater(pid_t iLeader, std::chrono::milliseconds iGrace)
{
    // Too late for a thread: the group is ended here, without its grace.
    if (sReaperGone)
        endNow(iLeader);
    else
        reaper().endLater(iLeader, iGrace);
}

void ProcessGroupReaper::finishAll()
{
    reaper().finishAll();
}
