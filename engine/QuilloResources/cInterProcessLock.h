#pragma once
// A named lock seen by every process of the user: flock on one file per name in the machine layer's lock
// folder, made by the taker and removed by the last holder's release. The system frees the lock when the
// holding process dies (its file then stays until the name's next holder releases it). Per user, not
// machine-wide: other users' processes have their own lock folder.
#include <mutex>
#include <string>

class cInterProcessLock
{
public:
    explicit cInterProcessLock(const std::string& iName);
    ~cInterProcessLock(); // releases the lock when it is held
    cInterProcessLock(const cInterProcessLock&) = delete;
    cInterProcessLock& operator=(const cInterProcessLock&) = delete;

    // Takes the lock: iTimeoutMs 0 does not wait, a negative value waits for ever. Entering an object that
    // holds the lock only counts. Another holder, also in this process, keeps it from being taken. // [any]
    bool enter(int iTimeoutMs);
    // Ends one enter; the last releases the lock. // [any]
    void exit();

    // The lock file's name for a lock name: every byte but letters, digits and "-+._() " as "%XX", so
    // two names never share a file. // [any]
    static std::string fileNameOf(const std::string& iName);

    // Removes the lock files whose names begin with iFilePrefix and that no process holds: files left by
    // a process that ended without releasing. Each is taken without waiting and removed as a release
    // does, so a held lock is never touched; a taker that opened such a file meanwhile finds it held (and,
    // not waiting, is refused) or starts again under a new one. // [any]
    static void removeUnheldFiles(const std::string& iFilePrefix);

    // For a program's SIGINT or SIGTERM handler, which ends the program right after: releases every lock
    // the process holds as the last holder's release does (the file removed while still held), with
    // async-signal-safe calls only. // [any]
    static void releaseAllForSignal();
    // For a program that loads a plug-in library, whose locks its own copy of this class takes: notes the
    // lock folder now, so that releaseAllForSignal also releases the lock files this process holds
    // open there. Such a program exports qrvInterProcessLockGate (a link option), so that the clean-up
    // also waits for the library's takers under way. // [any]
    static void releaseLibraryLocksForSignal();

private:
    void release(); // removes the held file and closes it

    std::string fName;
    std::string fPath; // the held file's path
    std::mutex fMutex;
    int fHandle = -1;
    int fCount = 0;
    int fSlot = -1; // in the table releaseAllForSignal reads
};
