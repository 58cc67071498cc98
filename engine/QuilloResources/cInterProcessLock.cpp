#include "engine/QuilloResources/cInterProcessLock.h"

#include "engine/QuilloResources/Machine.h"
#include "platform/common/StringUtils.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

cInterProcessLock::cInterProcessLock(const std::string& iName) : fName(iName) {}

cInterProcessLock::~cInterProcessLock()
{
    if (fHandle >= 0)
        ::close(fHandle);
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
    const int handle = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (handle < 0)
        return false;
    bool taken = false;
    if (iTimeoutMs < 0)
    {
        while (::flock(handle, LOCK_EX) != 0 && errno == EINTR)
        {
        }
        taken = true;
    }
    else
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
        for (;;)
        {
            if (::flock(handle, LOCK_EX | LOCK_NB) == 0)
            {
                taken = true;
                break;
            }
            if (errno != EWOULDBLOCK && errno != EINTR)
                break;
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!taken)
    {
        ::close(handle);
        return false;
    }
    fHandle = handle;
    fCount = 1;
    return true;
}

void cInterProcessLock::exit()
{
    std::lock_guard<std::mutex> guard(fMutex);
    if (fCount == 0 || --fCount > 0)
        return;
    // Closing releases the lock; the file stays, so a waiting process keeps locking the same file.
    ::close(fHandle);
    fHandle = -1;
}
