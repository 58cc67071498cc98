#pragma once
// The relation engine of one script environment: 16 slots whose relations keep
// destination parameters up to date when their sources change, applied in the owner's
// notification step through a deferred handle.
#include "platform/common/Model/cObserverAllowMultipleListeners.h"
#include "platform/common/Model/cRelationSpecHandler.h"
#include "platform/common/Model/iStore.h"

#include <memory>

class cModelSync : public Model::iObserver
{
public:
    static constexpr int kNumRelationSpecs = 16;
    static constexpr int kMaxListenerEntries = 2000;
    // The relation text with its terminating zero stays below this.
    static constexpr int kSpecBufferBytes = 2048;
    static constexpr int kMaxSyncPasses = 16;

    void init(const std::shared_ptr<Model::iStore>& iStore);

    // Makes the parameter a relation parameter of this environment and parses its text now; does nothing
    // when it is hooked already. Throws xRelationSpecError when all slots are taken or the id is
    // invalid, and the parser's errors.
    void hookRelationSpecParam(int iSpecId);
    // Applies pending changes: at most 16 dispatches, so a chain of n relations settles in n.
    void doSync();
    // Whether doSync would apply anything. // [any]
    bool hasPending() const { return fHandle && fStore->hasPendingNotifications(fHandle); }

    // A relation parameter changed; iUserId is its slot.
    void objectChanged(int iId, int iUserId) override;

    const cRelationSpecHandler& getRelationSpec(int iSlot) const { return fRelationSpecs[iSlot]; }

private:
    cRelationSpecHandler fRelationSpecs[kNumRelationSpecs];
    std::shared_ptr<Model::iStore> fStore;
    std::shared_ptr<Model::iObserverHandle> fHandle;
    Model::cObserverAllowMultipleListeners fListeners;
    char fSpecBuffer[kSpecBufferBytes] = {};
};
