#include "platform/common/Model/cParamBinding.h"

namespace Model
{

void cParamBinding::bindParam(const std::shared_ptr<iStore>& iStore, int iId,
                              const std::shared_ptr<iObserverHandle>& iHandle, int iUserId,
                              iObserver* iTarget)
{
    unbindParam();
    fStore = iStore;
    fId = iId;
    // The handle is kept only once registered: unbinding a refused bind must not remove another
    // registration of the same handle on this parameter.
    if (iHandle)
        fStore->addListener(iHandle, fId, iUserId, iTarget);
    fHandle = iHandle;
    fUserId = iUserId;
    fTarget = iTarget;
}

void cParamBinding::unbindParam()
{
    if (fHandle && fStore)
        fStore->removeListenerOf(fHandle, fId, fUserId, fTarget);
    fHandle.reset();
    fStore.reset();
    fId = -1;
}

} // namespace Model
