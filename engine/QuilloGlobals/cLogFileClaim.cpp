#include "engine/QuilloGlobals/cLogFileClaim.h"

#include "engine/QuilloResources/Machine.h"
#include "engine/QuilloResources/cResourceLock.h"
#include "engine/QuilloResources/iIOResourceInstance.h"
#include "platform/common/StringUtils.h"

#include <sys/stat.h>

namespace
{
// More starts in one second than any host makes; past them there is no log file rather than another's.
constexpr int kMaxCounter = 100;
} // namespace

cLogFileClaim::cLogFileClaim(std::shared_ptr<iIOResourceInstance> iIO, int64_t iStartTime)
    : fIO(std::move(iIO)), fStamp(formatTimeStamp(iStartTime))
{
    // A name held now is skipped at once; another start may still plan the same one, and the first line
    // settles who has it.
    fPath = pathOf(findName(nullptr));
}

cLogFileClaim::~cLogFileClaim() = default;

std::string cLogFileClaim::nameFor(const std::string& iStamp, int iCounter)
{
    return iCounter <= 1 ? iStamp + " Plugin Log.txt"
                         : StringPrintf("%s (%d) Plugin Log.txt", iStamp.c_str(), iCounter);
}

std::string cLogFileClaim::getPath()
{
    std::lock_guard<std::mutex> guard(fMutex);
    return fPath;
}

std::shared_ptr<cResourceLock> cLogFileClaim::getLock()
{
    std::lock_guard<std::mutex> guard(fMutex);
    return fLock;
}

std::string cLogFileClaim::claimLogFile()
{
    std::lock_guard<std::mutex> guard(fMutex);
    if (fClaimed)
        return fPath;
    fClaimed = true;
    // Called from inside the log: a claim that fails leaves the planned name.
    try
    {
        const std::string name = findName(&fLock);
        fPath = name.empty() ? std::string() : pathOf(name);
    }
    catch (...)
    {
    }
    return fPath;
}

std::string cLogFileClaim::findName(std::shared_ptr<cResourceLock>* oLock) const
{
    std::string unlocked;
    for (int counter = 1; counter <= kMaxCounter; ++counter)
    {
        const std::string name = nameFor(fStamp, counter);
        // A file of the name is another start's log (or an earlier one of this process): never emptied.
        if (hasFile(name))
            continue;
        if (oLock)
        {
            auto lock = fIO->lock("logs", name.c_str());
            if (lock && !hasFile(name))
            {
                *oLock = std::move(lock);
                return name;
            }
        }
        else if (!fIO->isLocked("logs", name.c_str()))
            return name;
        if (unlocked.empty())
            unlocked = name;
    }
    // Every name has a file, or its lock is held by a start that will make that file: taking one would
    // write into another's log. Only where no lock can be had at all is a name without a file used as is.
    if (oLock && (unlocked.empty() || !QrvMachine::getLockFolder().empty()))
    {
        // Inside the log's first line: this line goes to the console only.
        LogMessage("no log file: %d logs of %s are taken; log lines go to the console", kMaxCounter,
                   fStamp.c_str());
        return std::string();
    }
    // A plan only: the first line's claim settles it.
    return unlocked.empty() ? nameFor(fStamp, 1) : unlocked;
}

bool cLogFileClaim::hasFile(const std::string& iName) const
{
    struct stat info = {};
    return ::lstat(pathOf(iName).c_str(), &info) == 0;
}

std::string cLogFileClaim::pathOf(const std::string& iName) const
{
    return UTF8FromWideString(fIO->getResourcePath("logs", iName.c_str()));
}
