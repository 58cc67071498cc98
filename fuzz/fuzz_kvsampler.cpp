// KVSampler text: the bytes up to the first zero as a sampler block's argument text. A text either loads
// into a kit whose every keymap cell names an existing slot and stroke type, or raises the format error.
// A text that loads then makes a sampler block, which either stands or throws having freed what it had
// made (a port name given twice).
#include "platform/audio/BlockSystem/BlockConstructionRecord.h"
#include "platform/audio/KVSampler/cKVSamplerBlock.h"
#include "platform/audio/KVSampler/scAEGlobals.h"
#include "platform/common/Model/iStore.h"
#include "platform/common/ZRExceptions.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    const std::string text(reinterpret_cast<const char*>(iData), iSize);
    auto store = Model::createStore(4000);
    const Block::cBlockSpec blockSpec("Root/Drums", "cKVSampler", store, nullptr, nullptr, "Drums_",
                                      text.c_str(), true, true, nullptr);
    scAEGlobals kit;
    std::vector<std::string> mixer;
    try
    {
        kit.LoadKeymap(blockSpec, mixer);
    }
    catch (const xZRFormatException&)
    {
        return 0;
    }
    catch (const std::runtime_error&) // the store is full
    {
        return 0;
    }
    if (mixer.size() > size_t(kAEMaxMixerChannels))
        std::abort();
    for (const auto& port : kit.fPortSpecs)
        for (int c : port.fChannels)
            if (c < 0 || c >= kit.GetNumChannels())
                std::abort();
    for (int note = 0; note < 128; ++note)
        for (const cAEKeymapEntry& cell : kit.GetNoteEntries(note))
        {
            if (cell.fStrokeTypeIndex < 0)
                break;
            if (cell.fSlotIndex < 0 || cell.fSlotIndex >= kit.GetNumSlots() ||
                cell.fStrokeTypeIndex >= kit.GetSlot(cell.fSlotIndex).fNumStrokeTypes ||
                cell.fGainController > 127 || cell.fMidiChannel < 0)
                std::abort();
        }
    const Block::cBlockSpec sampler(
        "Root/Drums", "cKVSampler", store, store->createObserverHandle(nullptr, false),
        store->createObserverHandle(nullptr, false), "Drums_", text.c_str(), true, true, nullptr);
    try
    {
        Block::createKVSamplerBlock(sampler);
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
