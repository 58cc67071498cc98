#pragma once
// A block's registrations on the engine's shared block handles. The handles are dispatched on the audio
// thread for whatever graph is playing, while another graph is being built, prepared or freed on
// another thread: a registration reaches its target only while the engine has adopted the block's graph.
// A value change heard before that is delivered once when the graph is adopted; a "TimeStamp" tick is
// not (it starts a block that graph did not run).
#include "platform/common/Model/iObserver.h"
#include "platform/common/Model/iStore.h"

#include <atomic>
#include <memory>
#include <vector>

namespace Block
{

class cBlockListeners
{
public:
    cBlockListeners() = default;
    // Removes the registrations that are left.
    ~cBlockListeners();
    cBlockListeners(const cBlockListeners&) = delete;
    cBlockListeners& operator=(const cBlockListeners&) = delete;

    // Registers iTarget for changes of iId through iHandle, with iUserId; delivered while adopted.
    void add(const std::shared_ptr<Model::iStore>& iStore,
             const std::shared_ptr<Model::iObserverHandle>& iHandle, int iId, int iUserId,
             Model::iObserver* iTarget);
    // Removes the registrations of iTarget (all of them when none is given). Once this returns no
    // dispatch calls it, and one that was calling it on another thread has ended. Not on the audio thread.
    void remove(Model::iObserver* iTarget = nullptr);

    // Set by whoever runs the graph (the engine when it adopts or retires a root), on the thread that
    // dispatches the handles. Adopting delivers the value changes heard meanwhile. // [audio]
    void setAdopted(bool iAdopted);
    bool isAdopted() const { return fAdopted.load(std::memory_order_acquire); } // [any]

private:
    // A registration: for a value change, the registered observer, which passes a notification on only
    // while the graph is adopted; for a tick, the record of one made straight to the target.
    struct cGate final : Model::iObserver
    {
        void objectChanged(int iId, int iUserId) override; // [audio]

        const cBlockListeners* fOwner = nullptr;
        std::shared_ptr<Model::iObserverHandle> fHandle;
        int fId = -1;
        int fUserId = 0;
        Model::iObserver* fTarget = nullptr;
        bool fTick = false;
        std::atomic<bool> fMissed{false};
    };

    std::shared_ptr<Model::iStore> fStore;
    std::vector<std::unique_ptr<cGate>> fGates;
    std::atomic<bool> fAdopted{false};
};

} // namespace Block
