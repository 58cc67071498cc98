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
    fHandle = iHandle;
    if (fHandle)
        fStore->addListener(fHandle, fId, iUserId, iTarget);
}

void cParamBinding::unbindParam()
{
    if (fHandle && fStore)
        fStore->removeListener(fHandle, fId);
    fHandle.reset();
    fStore.reset();
    fId = -1;
}

} // namespace Model
