#include "platform/PlugWrap/JUCE/ProcessGroupReaper.h"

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
class Reaper
{
public:
    // Unloading the library waits for what is pending: no thread of ours may outlive its code.
    ~Reaper() { finishAll(); }

    void endLater(pid_t iLeader, std::chrono::milliseconds iGrace)
    {
        std::unique_lock<std::mutex> lock(fMutex);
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
                siginfo_t info = {};
                int result;
                while ((result = ::waitid(P_PID, static_cast<id_t>(it->fLeader), &info,
                                          WEXITED | WNOHANG | WNOWAIT)) < 0 &&
                       errno == EINTR)
                {
                }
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
            {
                // What is left of its group (the leader itself when it hangs, the processes it started)
                // goes, then the leader is reaped.
                ::kill(-leader, SIGKILL);
                while (::waitpid(leader, nullptr, 0) < 0 && errno == EINTR)
                {
                }
            }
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
    reaper().endLater(iLeader, iGrace);
}

void ProcessGroupReaper::finishAll()
{
    reaper().finishAll();
}
