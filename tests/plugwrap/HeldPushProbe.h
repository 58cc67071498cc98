#pragma once
// A deferred registration on parameters of an engine-mode effect's store, whose queue a pusher on another
// thread holds between its reservation and its commit, as one pre-empted there would.
#include "engine/Quillo/cPlugWrapRebootProxy.h"
#include "engine/Quillo/cQuilloInstance.h"
#include "platform/PlugWrap/JUCE/JuceVstAdapter.h"
#include "platform/PlugWrap/JUCE/JuceWrapFilter.h"
#include "platform/common/Model/cInternalDataPerObserver.h"
#include "tests/common/LockFreeTestSupport.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace qrvtest
{

class HeldPushProbe : public Model::iObserver
{
public:
    static constexpr int kMaxNames = 2;

    // Registers on each named parameter (at most kMaxNames) and holds a slot of their queue.
    HeldPushProbe(vst24::AEffect& ioEffect, std::initializer_list<const char*> iNames)
        : fStore(storeOf(ioEffect)), fHandle(fStore->createObserverHandle(this, false)),
          fHeld(handle().getQueueForTests())
    {
        for (const char* name : iNames)
        {
            fIds[fNumIds] = fStore->lookupId(name);
            fStore->addListener(fHandle, fIds[fNumIds++], 0, nullptr);
        }
        fHeldItem.fQueued = Model::cNotificationItem::kQueued;
        fHeldItem.fId = fIds[0];
        fHeldItem.fTarget = this;
        fHeldItem.fHandle = &handle();
    }
    ~HeldPushProbe() override { release(); }

    static std::shared_ptr<Model::iStore> storeOf(vst24::AEffect& ioEffect)
    {
        auto* filter = dynamic_cast<JuceWrapFilter*>(getVstEffectProcessor(&ioEffect));
        auto* proxy =
            filter ? dynamic_cast<cPlugWrapRebootProxy<cQuilloInstance>*>(filter->getPlug()) : nullptr;
        return proxy ? proxy->getCurrentInstance().getStore() : nullptr;
    }

    bool isHeld() const { return fHeld.isHeld(); }
    // The held pusher commits: its item is a change of the first parameter.
    void release()
    {
        fHeld.publish(&fHeldItem);
        handle().signalForTests();
    }
    // Delivers what is queued, on the calling thread.
    int dispatch() { return fStore->dispatchNotifications(fHandle); }

    // Deliveries of the i-th named parameter so far, and the value it had at the last one.
    int deliveries(int iName) const { return fDeliveries[iName].load(); }
    float lastSeen(int iName) const { return fLastSeen[iName].load(); }
    const std::shared_ptr<Model::iStore>& store() const { return fStore; }

    void objectChanged(int iId, int) override
    {
        for (int i = 0; i < fNumIds; ++i)
            if (fIds[i] == iId)
            {
                fLastSeen[i].store(fStore->getFloat(iId));
                fDeliveries[i].fetch_add(1);
            }
    }

private:
    Model::cInternalDataPerObserver& handle()
    {
        return static_cast<Model::cInternalDataPerObserver&>(*fHandle);
    }

    std::shared_ptr<Model::iStore> fStore;
    std::shared_ptr<Model::iObserverHandle> fHandle;
    LockFreeTest::HeldPush<Model::cNotificationItem*> fHeld;
    Model::cNotificationItem fHeldItem;
    int fIds[kMaxNames] = {-1, -1};
    int fNumIds = 0;
    std::atomic<int> fDeliveries[kMaxNames] = {0, 0};
    std::atomic<float> fLastSeen[kMaxNames] = {0.0f, 0.0f};
};

// Waits until the flag is set, at most iLimit.
inline bool waitUntil(const std::atomic<bool>& iFlag, std::chrono::milliseconds iLimit)
{
    const auto deadline = std::chrono::steady_clock::now() + iLimit;
    while (!iFlag.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return iFlag.load();
}

} // namespace qrvtest
