#include "engine/QuilloResources/cChildReaper.h"

#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

extern char** environ;

namespace
{

// How often a child without a process descriptor is looked at.
const int kPollIntervalMs = 200;

// A descriptor that becomes readable when the process ends; -1 where the kernel has none. Called
// directly: the C library's declaration lacks C linkage in some versions.
int openProcessDescriptor(pid_t iPid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, iPid, 0));
}

} // namespace

cChildReaper::cChildReaper() = default;

cChildReaper::~cChildReaper()
{
    {
        std::lock_guard<std::mutex> guard(fMutex);
        fStop = true;
    }
    if (fThread.joinable())
    {
        wake();
        fThread.join();
    }
    std::lock_guard<std::mutex> guard(fMutex);
    reapEnded();
    for (const cChild& child : fChildren)
        if (child.fPidFd >= 0)
            ::close(child.fPidFd);
    fChildren.clear();
    if (fWakeFd >= 0)
        ::close(fWakeFd);
}

int cChildReaper::spawn(const std::vector<std::string>& iArguments, bool iSearchPath)
{
    if (iArguments.empty())
        return EINVAL;
    std::vector<char*> argv;
    for (const std::string& a : iArguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::lock_guard<std::mutex> guard(fMutex);
    if (fWakeFd < 0)
    {
        fWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fWakeFd < 0)
            return errno;
    }
    // The host's descriptors that are not close-on-exec (sockets, files, pipes) stay out of the child.
    posix_spawn_file_actions_t actions;
    int error = ::posix_spawn_file_actions_init(&actions);
    if (error != 0)
        return error;
    error = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    if (error == 0)
        error = iSearchPath ? ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ)
                            : ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return error;
    // The child is not reaped before it is added, so its number cannot have been reused yet.
    fChildren.push_back({pid, openProcessDescriptor(pid)});
    if (!fThread.joinable())
        fThread = std::thread([this] { run(); });
    else
        wake();
    return 0;
}

std::vector<pid_t> cChildReaper::getRunning() const
{
    std::lock_guard<std::mutex> guard(fMutex);
    std::vector<pid_t> pids;
    for (const cChild& child : fChildren)
        pids.push_back(child.fPid);
    return pids;
}

void cChildReaper::wake()
{
    const uint64_t one = 1;
    (void)!::write(fWakeFd, &one, sizeof one);
}

void cChildReaper::reapEnded()
{
    for (size_t i = 0; i < fChildren.size();)
    {
        const pid_t got = ::waitpid(fChildren[i].fPid, nullptr, WNOHANG);
        if (got == 0 || (got < 0 && errno == EINTR))
        {
            ++i;
            continue;
        }
        // Ended and reaped, or no longer ours to wait for (reaped elsewhere).
        if (fChildren[i].fPidFd >= 0)
            ::close(fChildren[i].fPidFd);
        fChildren.erase(fChildren.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void cChildReaper::run()
{
    std::vector<pollfd> fds;
    for (;;)
    {
        bool polling = false;
        {
            std::lock_guard<std::mutex> guard(fMutex);
            if (fStop)
                return;
            reapEnded();
            fds.assign(1, pollfd{fWakeFd, POLLIN, 0});
            for (const cChild& child : fChildren)
                if (child.fPidFd >= 0)
                    fds.push_back(pollfd{child.fPidFd, POLLIN, 0});
                else
                    polling = true;
        }
        // The descriptors stay open while this thread waits: only this thread and the destructor (after
        // joining it) close them.
        if (::poll(fds.data(), fds.size(), polling ? kPollIntervalMs : -1) > 0 && (fds[0].revents & POLLIN))
        {
            uint64_t count = 0;
            (void)!::read(fWakeFd, &count, sizeof count);
        }
    }
}
