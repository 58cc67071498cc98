#pragma once
// What the float and string wraps share: the store, the bound id and the optional handle through
// which the binding listens.
#include "platform/common/Model/iStore.h"

#include <memory>

namespace Model
{

class cParamBinding
{
public:
    int getId() const { return fId; }

protected:
    cParamBinding() = default;
    ~cParamBinding() { unbindParam(); }
    cParamBinding(const cParamBinding&) = delete;
    cParamBinding& operator=(const cParamBinding&) = delete;

    // Unbinds, then keeps store, id and handle; with a handle also registers iTarget (null: the
    // handle's default target). The value is not read.
    void bindParam(const std::shared_ptr<iStore>& iStore, int iId,
                   const std::shared_ptr<iObserverHandle>& iHandle, int iUserId, iObserver* iTarget);
    // Removes the registration, if any, and forgets store, id and handle.
    void unbindParam();

    std::shared_ptr<iStore> fStore;
    int fId = -1;
    std::shared_ptr<iObserverHandle> fHandle;
    // The registration's own key: a handle shared by several owners keeps their registrations.
    int fUserId = 0;
    iObserver* fTarget = nullptr;
};

} // namespace Model
