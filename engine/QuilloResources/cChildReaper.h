#pragma once
// The programs an I/O instance started, reaped on a thread of its own as each one ends. The thread ends
// with the object, so nothing of this library is left waiting for a child once the object owning it (the
// globals' I/O instance) is released at unload.
#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

class cChildReaper
{
public:
    cChildReaper();
    // Stops the thread after a last reap; a child still running is no longer waited for (the process
    // that outlives this object, or the system, reaps it).
    ~cChildReaper();
    cChildReaper(const cChildReaper&) = delete;
    cChildReaper& operator=(const cChildReaper&) = delete;

    // Starts argv[0] (searched on PATH when iSearchPath) with the arguments and the process's
    // environment; the child gets descriptors 0 to 2 only. 0, or the errno of the failure. // [any]
    int spawn(const std::vector<std::string>& iArguments, bool iSearchPath);
    // The started programs not reaped yet. // [any]
    std::vector<pid_t> getRunning() const;

private:
    struct cChild
    {
        pid_t fPid;
        int fPidFd; // -1 when the system gives none: the thread then polls
    };
    void run();
    void reapEnded(); // under fMutex
    void wake();

    mutable std::mutex fMutex;
    std::vector<cChild> fChildren;
    int fWakeFd = -1;
    bool fStop = false;
    std::thread fThread; // started by the first spawn
};
