#pragma once
// The binding of one float parameter by id: get and set go straight to the store's lock-free values.
#include "platform/common/Model/cParamBinding.h"

#include <atomic>

namespace Model
{

class cFloatWrap : public iObserver, public cParamBinding
{
public:
    cFloatWrap() = default;
    ~cFloatWrap() override = default;

    // Unbinds, then binds; with a handle registers iTarget (null: the handle's default target,
    // usually the owning block). The value is not read.
    void bind(const std::shared_ptr<iStore>& iStore, int iId, const std::shared_ptr<iObserverHandle>& iHandle,
              int iUserId, iObserver* iTarget)
    {
        bindParam(iStore, iId, iHandle, iUserId, iTarget);
    }
    // Also switches caching off.
    void unbind();

    cFloatWrap& set(float iValue); // [audio]
    // The cached value while caching is on, else the store's.
    float get() const; // [audio]
    // Off from construction and after unbind. While on, get answers from the value last set here or
    // re-read by objectChanged, so the owner must route the parameter's changes to this wrap.
    void setCaching(bool iCaching) { fCaching = iCaching; }

    // Re-reads the parameter into the cached value.
    void objectChanged(int iId, int iUserId) override; // [any]

private:
    bool fCaching = false;
    // Written by set and objectChanged, which may run on different threads.
    std::atomic<float> fCachedValue{0.0f};
};

} // namespace Model
