#include "platform/audio/BlockSystem/cBlockListeners.h"

namespace Block
{

cBlockListeners::~cBlockListeners()
{
    remove();
}

void cBlockListeners::add(const std::shared_ptr<Model::iStore>& iStore,
                          const std::shared_ptr<Model::iObserverHandle>& iHandle, int iId, int iUserId,
                          Model::iObserver* iTarget)
{
    fStore = iStore;
    auto gate = std::make_unique<cGate>();
    gate->fOwner = this;
    gate->fHandle = iHandle;
    gate->fId = iId;
    gate->fUserId = iUserId;
    gate->fTarget = iTarget;
    gate->fTick = iId != -1 && iId == iStore->lookupId("TimeStamp");
    fGates.reserve(fGates.size() + 1);
    // The block clock reaches every block through one registration per handle, and the engine's step
    // calls the ticks without the queue, straight to the target while the graph is adopted: a tick that
    // comes before is not missed, so it needs no gate of its own.
    if (gate->fTick)
        iStore->addTickListener(iHandle, iId, iUserId, iTarget, &fAdopted);
    else
        iStore->addListener(iHandle, iId, iUserId, gate.get());
    fGates.push_back(std::move(gate));
}

void cBlockListeners::remove(Model::iObserver* iTarget)
{
    // The store's removal waits for a dispatch on another thread that may be delivering to the gate.
    for (auto it = fGates.begin(); it != fGates.end();)
    {
        cGate& gate = **it;
        if (iTarget && gate.fTarget != iTarget)
        {
            ++it;
            continue;
        }
        if (gate.fTick)
            fStore->removeTickListenerOf(gate.fHandle, gate.fId, gate.fUserId, gate.fTarget);
        else
            fStore->removeListenerOf(gate.fHandle, gate.fId, gate.fUserId, &gate);
        it = fGates.erase(it);
    }
}

void cBlockListeners::setAdopted(bool iAdopted)
{
    fAdopted.store(iAdopted, std::memory_order_release);
    if (!iAdopted)
        return;
    for (const std::unique_ptr<cGate>& gate : fGates)
        if (gate->fMissed.exchange(false, std::memory_order_relaxed))
            gate->fTarget->objectChanged(gate->fId, gate->fUserId);
}

void cBlockListeners::cGate::objectChanged(int iId, int iUserId)
{
    if (fOwner->isAdopted())
        fTarget->objectChanged(iId, iUserId);
    else
        fMissed.store(true, std::memory_order_relaxed);
}

} // namespace Block
