#include "engine/QuilloResources/cInterProcessLock.h"

#include "engine/QuilloResources/Machine.h"
#include "platform/common/SignalSafeListing.h"
#include "platform/common/StringUtils.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <time.h>
#include <vector>

// Keeps a signal handler's clean-up from missing a lock file made meanwhile: a taker counts itself in
// from just before it makes a file until the file is in the table (or open, for the listing), and
// makes none once the handler has begun. Every copy of this class in a process must share one: a
// plug-in library's copy finds the program's by this name, which a program that loads such a library
// exports (layout fixed across builds: two ints).
struct cInterProcessLockGate
{
    std::atomic<int> fExiting{0};
    std::atomic<int> fTaking{0};
};
extern "C" __attribute__((visibility("default"))) cInterProcessLockGate qrvInterProcessLockGate;
cInterProcessLockGate qrvInterProcessLockGate;

cInterProcessLock::cInterProcessLock(const std::string& iName) : fName(iName) {}

cInterProcessLock::~cInterProcessLock()
{
    if (fHandle >= 0)
        release();
}

std::string cInterProcessLock::fileNameOf(const std::string& iName)
{
    std::string out;
    for (const char c : iName)
    {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || c == '-' ||
            c == '+' || c == '.' || c == '(' || c == ')' || c == '_' || c == ' ')
            out += c;
        else
            out += StringPrintf("%%%02X", b);
    }
    // "." and ".." are names of folders, not of lock files.
    if (out == "." || out == "..")
        out = StringPrintf("%%%02X", '.') + out.substr(1);
    return out;
}

namespace
{
// The held locks a signal handler releases: fixed storage, so the handler only reads memory.
constexpr int kSignalSlots = 64;
struct cHeldLock
{
    std::atomic<bool> fUsed{false};
    std::atomic<int> fHandle{-1};
    char fPath[PATH_MAX];
};
cHeldLock gHeldLocks[kSignalSlots];

int rememberHeld(int iHandle, const std::string& iPath)
{
    if (iPath.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < kSignalSlots; ++i)
    {
        bool expected = false;
        if (gHeldLocks[i].fUsed.compare_exchange_strong(expected, true))
        {
            std::memcpy(gHeldLocks[i].fPath, iPath.c_str(), iPath.size() + 1);
            gHeldLocks[i].fHandle.store(iHandle);
            return i;
        }
    }
    return -1;
}

// The lock folder's real path, when releaseLibraryLocksForSignal asked for it.
char gLockFolder[PATH_MAX];
std::atomic<bool> gLockFolderNoted{false};

void forgetHeld(int iSlot)
{
    if (iSlot < 0)
        return;
    gHeldLocks[iSlot].fHandle.store(-1);
    gHeldLocks[iSlot].fUsed.store(false);
}

// Whether the open file is still the one the path names: a released lock's file is removed, and a
// process that was waiting on it may hold the lock of a file no one else can find any more.
bool stillNamedBy(int iHandle, const char* iPath)
{
    struct stat held = {}, named = {};
    return ::fstat(iHandle, &held) == 0 && ::stat(iPath, &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

std::atomic<cInterProcessLockGate*> gGate{nullptr};

// The process's gate: the program's when it exports one, else this copy's own.
cInterProcessLockGate& sharedGate()
{
    cInterProcessLockGate* gate = gGate.load();
    if (gate == nullptr)
    {
        gate = static_cast<cInterProcessLockGate*>(::dlsym(RTLD_DEFAULT, "qrvInterProcessLockGate"));
        if (gate == nullptr)
            gate = &qrvInterProcessLockGate;
        gGate.store(gate);
    }
    return *gate;
}
// Found while the copy loads, so no taker's thread looks it up while the loader is busy elsewhere.
[[maybe_unused]] const bool gGateFound = (sharedGate(), true);

// One taker counted in while it lives, as long as the process is not ending. While counted in, the
// thread holds SIGINT and SIGTERM back: a program's handler that ran on this very thread would wait for
// the count to fall, in vain, and end the process with the file made but not yet in the table.
class cTaking
{
public:
    cTaking() : fGate(sharedGate()) { resume(); }
    ~cTaking() { pause(); }
    cTaking(const cTaking&) = delete;
    cTaking& operator=(const cTaking&) = delete;

    bool allowed() const { return fIn; }
    // Out of the count while it waits on another holder, which may take as long as it likes.
    void pause()
    {
        if (fIn)
        {
            fGate.fTaking.fetch_sub(1);
            ::pthread_sigmask(SIG_SETMASK, &fSaved, nullptr);
        }
        fIn = false;
    }
    // Back in, unless the process began to end meanwhile.
    bool resume()
    {
        sigset_t ending;
        sigemptyset(&ending);
        sigaddset(&ending, SIGINT);
        sigaddset(&ending, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &ending, &fSaved);
        fGate.fTaking.fetch_add(1);
        fIn = fGate.fExiting.load() == 0;
        if (!fIn)
        {
            fGate.fTaking.fetch_sub(1);
            ::pthread_sigmask(SIG_SETMASK, &fSaved, nullptr);
        }
        return fIn;
    }

private:
    cInterProcessLockGate& fGate;
    bool fIn = false;
    sigset_t fSaved;
};

enum class eTake
{
    Taken,
    Busy,  // still held elsewhere at the deadline
    Failed // the system refused
};

// Locks the file open at iHandle, waiting until iDeadline (none: for ever).
eTake lockFile(int iHandle, const std::chrono::steady_clock::time_point* iDeadline)
{
    if (iDeadline == nullptr)
    {
        while (::flock(iHandle, LOCK_EX) != 0)
            if (errno != EINTR)
                return eTake::Failed;
        return eTake::Taken;
    }
    for (;;)
    {
        if (::flock(iHandle, LOCK_EX | LOCK_NB) == 0)
            return eTake::Taken;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return eTake::Failed;
        if (std::chrono::steady_clock::now() >= *iDeadline)
            return eTake::Busy;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
} // namespace

bool cInterProcessLock::enter(int iTimeoutMs)
{
    std::lock_guard<std::mutex> guard(fMutex);
    if (fCount > 0)
    {
        ++fCount;
        return true;
    }
    const std::string folder = QrvMachine::getLockFolder();
    // "\" and "/" name the same lock.
    const std::string file = fileNameOf(ReplaceAll(fName, "\\", "/"));
    // A name too long for a file can never be taken.
    if (folder.empty() || file.size() > NAME_MAX)
        return false;
    const std::string path = folder + file;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(iTimeoutMs, 0));
    for (;;)
    {
        cTaking taking;
        if (!taking.allowed())
            return false;
        const int handle = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (handle < 0)
            return false;
        if (::flock(handle, LOCK_EX | LOCK_NB) != 0)
        {
            // Held elsewhere: the file is not this process's to remove while it waits.
            taking.pause();
            const eTake take =
                iTimeoutMs == 0 ? eTake::Busy : lockFile(handle, iTimeoutMs < 0 ? nullptr : &deadline);
            if (take == eTake::Taken && !taking.resume())
            {
                // The process is ending, its clean-up perhaps done: what the waiter took goes now.
                if (stillNamedBy(handle, path.c_str()))
                    ::unlink(path.c_str());
                ::close(handle);
                return false;
            }
            if (take != eTake::Taken)
            {
                ::close(handle);
                return false;
            }
        }
        if (stillNamedBy(handle, path.c_str()))
        {
            fHandle = handle;
            fPath = path;
            fCount = 1;
            fSlot = rememberHeld(handle, path);
            return true;
        }
        // Its holder removed the file on release after this one opened it: the lock is free, under a new
        // file.
        ::close(handle);
    }
}

void cInterProcessLock::exit()
{
    std::lock_guard<std::mutex> guard(fMutex);
    if (fCount == 0 || --fCount > 0)
        return;
    release();
}

namespace
{
// Releases the lock files this process holds open in the noted lock folder, whoever took them: the open
// descriptors are listed in /proc, and one is held when it takes the lock at once (it already holds it; a
// file another process holds refuses). Plain system calls only, as in a signal handler.
void releaseHeldDescriptors()
{
    if (!gLockFolderNoted.load())
        return;
    const size_t folderLength = std::strlen(gLockFolder);
    const int list = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list < 0)
        return;
    ListFolderForSignal(list,
                        [&](const char* iName)
                        {
                            int handle = 0;
                            const char* digit = iName;
                            for (; *digit >= '0' && *digit <= '9' && handle < 100000000; ++digit)
                                handle = handle * 10 + (*digit - '0');
                            if (digit == iName || *digit != 0 || handle == list)
                                return;
                            char link[32] = "/proc/self/fd/";
                            std::memcpy(link + 14, iName, size_t(digit - iName) + 1);
                            char path[PATH_MAX];
                            const ssize_t length = ::readlink(link, path, sizeof path - 1);
                            if (length <= ssize_t(folderLength) ||
                                std::memcmp(path, gLockFolder, folderLength) != 0)
                                return;
                            path[length] = 0;
                            if (::flock(handle, LOCK_EX | LOCK_NB) == 0 && stillNamedBy(handle, path))
                                ::unlink(path);
                        });
    ::close(list);
}
} // namespace

void cInterProcessLock::releaseAllForSignal()
{
    // No taker starts after this; the ones under way end with their file where the clean-up finds it.
    // Bounded: a taker that does not get on must not keep the process from ending.
    cInterProcessLockGate* gate = gGate.load();
    if (gate == nullptr)
        gate = &qrvInterProcessLockGate;
    gate->fExiting.store(1);
    for (int i = 0; i < 1000 && gate->fTaking.load() > 0; ++i)
    {
        const timespec step = {0, 1000000};
        ::nanosleep(&step, nullptr);
    }
    for (cHeldLock& held : gHeldLocks)
    {
        const int handle = held.fHandle.load();
        if (handle >= 0 && stillNamedBy(handle, held.fPath))
            ::unlink(held.fPath);
    }
    releaseHeldDescriptors();
}

void cInterProcessLock::releaseLibraryLocksForSignal()
{
    const std::string folder = QrvMachine::getLockFolder();
    char real[PATH_MAX];
    // The descriptors' links name real paths; a slash ends the folder so no longer name matches it.
    if (folder.empty() || ::realpath(folder.c_str(), real) == nullptr || std::strlen(real) + 2 > PATH_MAX)
        return;
    std::memcpy(gLockFolder, real, std::strlen(real) + 1);
    std::strcat(gLockFolder, "/");
    gLockFolderNoted.store(true);
}

void cInterProcessLock::removeUnheldFiles(const std::string& iFilePrefix)
{
    const std::string folder = QrvMachine::getLockFolder();
    if (folder.empty())
        return;
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr)
        return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing))
        if (std::strncmp(entry->d_name, iFilePrefix.c_str(), iFilePrefix.size()) == 0)
            names.emplace_back(entry->d_name);
    ::closedir(listing);
    for (const std::string& name : names)
    {
        const std::string path = folder + name;
        // Never follows a link, never waits on a special file.
        const int handle = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (handle < 0)
            continue;
        struct stat info = {};
        if (::fstat(handle, &info) == 0 && S_ISREG(info.st_mode) && ::flock(handle, LOCK_EX | LOCK_NB) == 0 &&
            stillNamedBy(handle, path.c_str()))
            ::unlink(path.c_str());
        ::close(handle);
    }
}

void cInterProcessLock::release()
{
    forgetHeld(fSlot);
    fSlot = -1;
    // Removed while still held, so no one takes the lock of the file being removed: a waiter that wakes on
    // it finds the path gone (or naming a new file) and starts again.
    if (stillNamedBy(fHandle, fPath.c_str()))
        ::unlink(fPath.c_str());
    ::close(fHandle);
    fHandle = -1;
}
