// "ChannelMixer" texts of a kit-piece slot: the first half of the input stored before the slot is made
// (refused with "Invalid Channel-Mixer" or applied), the second arriving while it plays (applied, or
// ignored with the routing kept). The routing always names kit channels of the kit.
#include "platform/audio/BlockSystem/BlockConstructionRecord.h"
#include "platform/audio/KVSampler/cAEKPSlotParams.h"
#include "platform/common/Model/iStore.h"
#include "platform/common/ZRExceptions.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
// An owner whose callbacks do nothing and whose filter-envelope update rate is fixed at 2.
struct cOwner : iOwnerCallbacks
{
    void UpdateSoloState() override {}
    int GetFilterEnvUpdateRate() override { return 2; }
    void OnSlotContentChanged() override {}
};

// Aborts when a slot position routes to a channel below -1 or at or past the kit's channel count.
// It also aborts when that position's extra outputs have no -1 within their first
// kAENumSlotPositions + 1 entries.
void Check(const cAEKPSlotParams& iSlot, int iNumChannels)
{
    for (int m = 0; m < kAENumSlotPositions; ++m)
    {
        if (iSlot.fOutChannel[m] < -1 || iSlot.fOutChannel[m] >= iNumChannels)
            std::abort();
        int k = 0;
        while (k <= kAENumSlotPositions && iSlot.fExtraOutChannels[m][k] != -1)
            ++k;
        if (k > kAENumSlotPositions)
            std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    // An odd size gives the extra byte to the second half: 5 bytes split into 2 and 3.
    const std::string first(reinterpret_cast<const char*>(iData), iSize / 2);
    const std::string second(reinterpret_cast<const char*>(iData) + iSize / 2, iSize - iSize / 2);
    auto store = Model::createStore(2000);
    auto handleA = store->createObserverHandle(nullptr, false);
    // A kit with a stereo port Main and a mono port K, and one slot, Kick, whose columns name K, L
    // and R. LoadKeymap reads it together with mixer, which is then passed to the slot.
    const Block::cBlockSpec blockSpec("Root/Drums", "cKVSampler", store, handleA, nullptr, "Drums_",
                                      "OutPortName\nMain\t2\tL\tR\nK\t1\tK\n---\n"
                                      "KPSlotName\tVoiceStealingGroup\tMonoMix\tClose_L\tClose_R\n"
                                      "Kick\tDrums\tK\tL\tR\n---\nNote\n",
                                      true, true, nullptr);
    scAEGlobals kit;
    std::vector<std::string> mixer;
    kit.LoadKeymap(blockSpec, mixer);
    // The object exists before the slot is built, so the first text is read at construction.
    const int id = store->createObject("Drums_Kick_ChannelMixer", Model::eObjectKind_String);
    store->setString(id, first.data(), int(first.size()));
    cOwner owner;
    Block::cBlockListeners listeners;
    listeners.setAdopted(true);
    std::unique_ptr<cAEKPSlotParams> slot;
    try
    {
        slot = std::make_unique<cAEKPSlotParams>(kit.GetSlot(0), blockSpec, &owner, mixer, listeners);
    }
    catch (const xZRFormatException&)
    {
        // After the first text is refused, the empty text lets the second construction go ahead,
        // so the routing checks still run.
        store->setString(id, "", 0);
        slot = std::make_unique<cAEKPSlotParams>(kit.GetSlot(0), blockSpec, &owner, mixer, listeners);
    }
    Check(*slot, kit.GetNumChannels());
    // The second text reaches the live slot only through dispatching handleA's notifications.
    store->setString(id, second.data(), int(second.size()));
    store->dispatchNotifications(handleA);
    Check(*slot, kit.GetNumChannels());
    return 0;
}
