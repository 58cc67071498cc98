#include "engine/QuilloResources/cInterProcessLock.h"

#include "engine/QuilloResources/Machine.h"
#include "platform/common/StringUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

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
// Whether the open file is still the one the path names: a released lock's file is removed, and a
// process that was waiting on it may hold the lock of a file no one else can find any more.
bool stillNamedBy(int iHandle, const std::string& iPath)
{
    struct stat held = {}, named = {};
    return ::fstat(iHandle, &held) == 0 && ::stat(iPath.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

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
        const int handle = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (handle < 0)
            return false;
        if (lockFile(handle, iTimeoutMs < 0 ? nullptr : &deadline) != eTake::Taken)
        {
            ::close(handle);
            return false;
        }
        if (stillNamedBy(handle, path))
        {
            fHandle = handle;
            fPath = path;
            fCount = 1;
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

void cInterProcessLock::release()
{
    // Removed while still held, so no one takes the lock of the file being removed: a waiter that wakes on
    // it finds the path gone (or naming a new file) and starts again.
    if (stillNamedBy(fHandle, fPath))
        ::unlink(fPath.c_str());
    ::close(fHandle);
    fHandle = -1;
}
