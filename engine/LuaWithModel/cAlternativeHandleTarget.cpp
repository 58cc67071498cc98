/*
 * Forwards each notification through an atomic pointer to the environment. retire parks the target
 * in a process-wide list, paired with a weak reference to its handle, until that handle has
 * expired.
 */
#include "engine/LuaWithModel/cAlternativeHandleTarget.h"

#include "platform/common/OmxThreads.h"

#include <utility>
#include <vector>

void cAlternativeHandleTarget::objectChanged(int iId, int iUserId)
{
    if (Model::iObserver* environment = fEnvironment.load())
        environment->objectChanged(iId, iUserId);
}

void cAlternativeHandleTarget::retire(const std::shared_ptr<cAlternativeHandleTarget>& iTarget,
                                      const std::shared_ptr<Model::iObserverHandle>& iHandle)
{
    typedef std::pair<std::weak_ptr<Model::iObserverHandle>, std::shared_ptr<cAlternativeHandleTarget>>
        tRetired;
    static OmxThreads::Mutex sMutex;
    static std::vector<tRetired> sRetired;

    // This is cleared before the lock is taken, so any notification on any thread from here on is
    // dropped.
    iTarget->fEnvironment.store(nullptr);
    OmxThreads::MutexLock lock(sMutex);
    // Targets whose handle is gone can no longer be called.
    std::erase_if(sRetired, [](const tRetired& iRetired) { return iRetired.first.expired(); });
    sRetired.emplace_back(iHandle, iTarget);
}
