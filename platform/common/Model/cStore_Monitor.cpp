// The model monitor: a log of value changes and registrations of chosen parameters.
#include "platform/common/Model/ValueText.h"
#include "platform/common/Model/cInternalDataPerObserver.h"
#include "platform/common/Model/cStore.h"

#include "platform/common/LogUtils.h"

namespace Model
{

// Under the monitor mutex, sets the flag and the filters together. A new filter list always comes
// with an empty match cache, so answers cached for earlier filters are dropped. Disabling, or
// passing no filters, resets both pointers, and monitorCovers reads a null filter list as covering
// every id.
void cStore::setModelMonitor(bool iEnable, const std::vector<std::string>* iFilters)
{
    OmxThreads::MutexLock lock(fMonitorMutex);
    fMonitorOn.store(iEnable);
    if (iEnable && iFilters)
    {
        fMonitorFilters = std::make_shared<std::vector<std::string>>(*iFilters);
        fMonitorMatchCache = std::make_shared<std::map<int, bool>>();
    }
    else
    {
        fMonitorFilters.reset();
        fMonitorMatchCache.reset();
    }
}

bool cStore::enableModelMonitor(bool iEnable)
{
    // Only the flag changes, so filters given earlier take effect again when the monitor is
    // re-enabled.
    return fMonitorOn.exchange(iEnable);
}

// Reads the atomic flag before taking the lock, so a disabled monitor costs one load per call.
// Under the mutex, a null filter list covers every id. Otherwise each id is matched once by
// substring search and the answer is cached. With filters {"gain"}, "outGain" is not covered,
// because the match is case-sensitive.
bool cStore::monitorCovers(int iId) const
{
    if (!fMonitorOn.load())
        return false;
    OmxThreads::MutexLock lock(fMonitorMutex);
    if (!fMonitorFilters)
        return true;
    auto cached = fMonitorMatchCache->find(iId);
    if (cached != fMonitorMatchCache->end())
        return cached->second;
    std::string name = idToName(iId);
    bool covered = false;
    for (const std::string& filter : *fMonitorFilters)
    {
        if (name.find(filter) != std::string::npos)
        {
            covered = true;
            break;
        }
    }
    // The cache is filled from a const method, through the shared pointer, so later calls for the
    // same id skip the name lookup and the search.
    fMonitorMatchCache->emplace(iId, covered);
    return covered;
}

void cStore::monitorChange(int iId, const cValue& iNew, const cValue& iOld) const
{
    char newText[kValueTextBytes];
    char oldText[kValueTextBytes];
    monitorValueText(iNew, newText);
    monitorValueText(iOld, oldText);
    LogMessage("Model Monitor:  %s = %s (was %s)", idToName(iId), newText, oldText);
}

void cStore::monitorIgnoredWrite(int iId, const cValue& iNew, const cValue& iOld) const
{
    // A NaN compares equal to everything, so a parameter holding one ignores every float write.
    char newText[kValueTextBytes];
    char oldText[kValueTextBytes];
    monitorValueText(iNew, newText);
    monitorValueText(iOld, oldText);
    LogMessage("Model Monitor:  %s = %s ignored: NaN compares equal (value stays %s)", idToName(iId), newText,
               oldText);
}

// Logs the parameter's current value along with the registration. The handle appears only as its
// address, which lets an add and a later remove of the same handle be matched in the log.
void cStore::monitorListener(bool iAdded, int iId, const cInternalDataPerObserver& iHandle, int iUserId) const
{
    char text[kValueTextBytes];
    monitorValueText(getValue(iId), text);
    if (iAdded)
        LogMessage("Model Monitor:  %s   addListener() h = %p  userId = %d (value : %s)", idToName(iId),
                   static_cast<const void*>(&iHandle), iUserId, text);
    else
        LogMessage("Model Monitor:  %s   removeListener() h = %p (value : %s)", idToName(iId),
                   static_cast<const void*>(&iHandle), text);
}

} // namespace Model
