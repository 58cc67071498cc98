#pragma once

#include "platform/common/Model/iObserver.h"

#include <atomic>
#include <memory>

namespace Model
{
class iObserverHandle;
}

// Passes the hook notifications of an environment's alternative handle on to the environment. The handle
// belongs to the environment's owner and may outlive the environment with the registrations made on it, so
// a retired target ignores what it is told and lives on until the handle is gone.
class cAlternativeHandleTarget : public Model::iObserver
{
public:
    explicit cAlternativeHandleTarget(Model::iObserver* iEnvironment) : fEnvironment(iEnvironment) {}

    void objectChanged(int iId, int iUserId) override; // [any]

    // Detaches the target from its environment and keeps it alive while iHandle lives.
    static void retire(const std::shared_ptr<cAlternativeHandleTarget>& iTarget,
                       const std::shared_ptr<Model::iObserverHandle>& iHandle);

private:
    std::atomic<Model::iObserver*> fEnvironment;
};
