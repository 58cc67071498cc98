/*
 * Plays stored samples on note-ons. Each slot reads its sample source and its level, rate and note
 * parameters from the store under the prefix "SlotN_", and a fixed pool of voices plays slots to
 * their end. Store changes arrive through the block's own observer handle, dispatched at the start
 * of each process call, and only mark a slot dirty. The slot rereads its values lazily on the next
 * note-on or render. Slot and voice counts are fixed at construction, and out-of-range counts
 * throw.
 */
#include "platform/audio/BlockSystem/cBasicSamplerBlock.h"

#include "platform/audio/BlockSystem/BlockBuffers.h"
#include "platform/audio/BlockSystem/InstrumentMidi.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace Block
{

namespace
{
// Source channels used: left and right.
constexpr int kSamplerChannels = 2;
} // namespace

// NaN fails the first test because it does not equal itself; any count outside iMin to iMax throws
// with the type name, the parameter and the value in the message.
int checkedCount(const cBlockSpec& iSpec, const char* iName, float iValue, int iMax, int iMin)
{
    const int count = Model::truncateToInt(iValue);
    if (iValue != iValue || count < iMin || count > iMax)
    {
        char text[256];
        std::snprintf(text, sizeof(text), "%s: %s must be %d to %d, not %g", iSpec.fTypeName.c_str(), iName,
                      iMin, iMax, static_cast<double>(iValue));
        QRV_THROW(std::runtime_error(text));
    }
    return count;
}

void cBasicSamplerSlot::refresh(const Model::iStore& iStore)
{
    // Values are reread only after objectChanged has cleared fClean, so a render between changes
    // costs nothing.
    if (fClean)
        return;
    fSource.refresh();
    fLevelLL = iStore.getFloat(fLevelLLId);
    fLevelRR = iStore.getFloat(fLevelRRId);
    fLevelLR = iStore.getFloat(fLevelLRId);
    fLevelRL = iStore.getFloat(fLevelRLId);
    fRate = iStore.getFloat(fRateId);
    fNote = Model::truncateToInt(iStore.getFloat(fNoteNumberId));
    fClean = true;
}

bool cBasicSamplerSlot::canStart() const
{
    // A slot with all four levels at zero never starts a voice, even with a sample loaded.
    const bool audible = fLevelLL != 0.0f || fLevelRR != 0.0f || fLevelLR != 0.0f || fLevelRL != 0.0f;
    return audible && fSource.hasData();
}

cBasicSamplerBlock::cBasicSamplerBlock(const cBlockSpec& iSpec)
    : abcAudioBlock(iSpec), fHandle(iSpec.fStore->createObserverHandle(this, false))
{
    registerPort(fInMidi, "inMidi", 0, 0);
    registerPort(fOut, "out", kFirstOutputPortId, 2);
    bindParam(fNumSlots, fSpec, "NumSlots", 1.0f, nullptr);
    bindParam(fNumVoices, fSpec, "NumVoices", 1.0f, nullptr);
    // Read once: later changes have no effect on the block.
    const int numSlots = checkedCount(fSpec, "NumSlots", fNumSlots.get(), kMaxSlots);
    const int numVoices = checkedCount(fSpec, "NumVoices", fNumVoices.get(), kMaxVoices);
    fVoices.resize(static_cast<size_t>(numVoices));
    fSlots.reserve(static_cast<size_t>(numSlots));

    const std::shared_ptr<Model::iStore>& store = fSpec.fStore;
    // Slots count from 1 so that k serves as the listener's user id, which objectChanged maps back
    // to fSlots[k - 1].
    for (int k = 1; k <= numSlots; ++k)
    {
        char prefixText[32];
        std::snprintf(prefixText, sizeof(prefixText), "Slot%d_", k);
        const std::string prefix = fSpec.fParamPrefix + prefixText;
        auto floatParam = [&](const char* iName, float iDefault)
        { return Model::findOrCreateFloatObject(store, (prefix + iName).c_str(), iDefault); };
        auto slot = std::make_unique<cBasicSamplerSlot>();
        slot->fSource.init(store, prefix + "SampleSourcePtr", kSamplerChannels);
        slot->fLevelLLId = floatParam("LevelLL", 1.0f);
        slot->fLevelRRId = floatParam("LevelRR", 1.0f);
        slot->fLevelLRId = floatParam("LevelLR", 0.0f);
        slot->fLevelRLId = floatParam("LevelRL", 0.0f);
        slot->fRateId = floatParam("Rate", 1.0f);
        slot->fNoteNumberId = floatParam("NoteNumber", -1.0f);
        for (int id : {slot->fSource.getBlobId(), slot->fLevelLLId, slot->fLevelRRId, slot->fLevelLRId,
                       slot->fLevelRLId, slot->fRateId, slot->fNoteNumberId})
            store->addListener(fHandle, id, k, nullptr);
        fSlots.push_back(std::move(slot));
    }
}

cBasicSamplerBlock::~cBasicSamplerBlock()
{
    // Its registrations go with it, before the slots they point at.
    fHandle.reset();
}

void cBasicSamplerBlock::objectChanged(int, int iUserId)
{
    // Ids outside 1 to the slot count are ignored.
    if (iUserId >= 1 && iUserId <= static_cast<int>(fSlots.size()))
        fSlots[static_cast<size_t>(iUserId - 1)]->fClean = false;
}

void cBasicSamplerBlock::noteOn(int iNote, int iVelocity)
{
    const Model::iStore& store = *fSpec.fStore;
    for (const std::unique_ptr<cBasicSamplerSlot>& slot : fSlots)
    {
        slot->refresh(store);
        // Every slot whose note matches starts its own voice, so two slots on one note sound
        // together.
        if (slot->fNote != iNote || fVoices.empty())
            continue;
        // The first free voice, else voice 0 is taken over, even when the slot then cannot start.
        cBasicSamplerVoice* voice = &fVoices[0];
        for (cBasicSamplerVoice& candidate : fVoices)
        {
            if (!candidate.fActive)
            {
                voice = &candidate;
                break;
            }
        }
        voice->fSlot = slot.get();
        slot->refresh(store);
        if (slot->canStart())
        {
            voice->fPosition = 0;
            voice->fFraction = 0.0f;
            // Velocity 64 gives a gain of about 0.504.
            voice->fGain = static_cast<float>(iVelocity) * 0.007874016f;
            voice->fActive = true;
        }
    }
}

void cBasicSamplerBlock::renderVoice(cBasicSamplerVoice& ioVoice, float* oLeft, float* oRight)
{
    cBasicSamplerSlot& slot = *ioVoice.fSlot;
    slot.refresh(*fSpec.fStore);
    const cSampleSourceReader& source = slot.fSource;
    if (!source.hasData())
    {
        ioVoice.fActive = false;
        return;
    }
    const float* left = source.getChannel(0);
    const float* right = source.getNumChannels() == 1 ? left : source.getChannel(1);
    const long long numFrames = source.getNumFrames();
    for (int i = 0; i < kInternalBlockFrames; ++i)
    {
        // The rate is added before the read: with rate 1.5 and a fraction of 0.5, the voice moves
        // 2 frames and keeps a fraction of 0.
        const float fraction = ioVoice.fFraction + slot.fRate;
        // A step beyond the integer range (or not a number) ends the voice.
        if (!(fraction > -2147483648.0f && fraction < 2147483648.0f))
        {
            ioVoice.fActive = false;
            return;
        }
        const int whole = static_cast<int>(fraction);
        const long long position = static_cast<long long>(ioVoice.fPosition) + whole;
        ioVoice.fFraction = fraction - static_cast<float>(whole);
        // Interpolation reads position + 1, so the voice ends one frame before the last; a
        // negative rate ends it at the start.
        if (position + 1 >= numFrames || position < 0)
        {
            ioVoice.fActive = false;
            return;
        }
        ioVoice.fPosition = static_cast<int>(position);
        const size_t p = static_cast<size_t>(position);
        const float l = left[p] + (left[p + 1] - left[p]) * ioVoice.fFraction;
        const float r = right[p] + (right[p + 1] - right[p]) * ioVoice.fFraction;
        // LL and RR route each side to itself, RL adds the right source to the left output, and LR
        // adds the left source to the right output.
        oLeft[i] += ioVoice.fGain * (slot.fLevelLL * l + slot.fLevelRL * r);
        oRight[i] += ioVoice.fGain * (slot.fLevelLR * l + slot.fLevelRR * r);
    }
}

void cBasicSamplerBlock::process(int, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                                 float* oLevel)
{
    // Changes are delivered here, on the audio thread, before note-ons are handled, so noteOn sees
    // the dirty flags they set.
    fSpec.fStore->dispatchNotifications(fHandle);
    // Only note-ons: a voice plays its sample to the end.
    forEachMidiEvent(fInMidi, iStamp, iNumFrames,
                     [this](const cMidiEvent& iEvent)
                     {
                         if (isNoteOn(iEvent))
                             noteOn(iEvent.fData1, iEvent.fData2);
                     });

    *oLevel = 0.0f;
    if (iNumChannels < 1)
        return;
    float* left = ioBuffers[0];
    // With one channel, both sides sum into the same buffer.
    float* right = iNumChannels >= 2 ? ioBuffers[1] : ioBuffers[0];
    std::fill_n(left, kInternalBlockFrames, 0.0f);
    std::fill_n(right, kInternalBlockFrames, 0.0f);
    // The level is 1 when any voice was active at the start of its render, even one that ended at
    // once.
    for (cBasicSamplerVoice& voice : fVoices)
    {
        if (!voice.fActive)
            continue;
        renderVoice(voice, left, right);
        *oLevel = 1.0f;
    }
}

std::shared_ptr<iBlock> createBasicSamplerBlock(const cBlockSpec& iSpec)
{
    QRV_TRACE_SCOPE("Block::createBasicSamplerBlock");
    return std::make_shared<cBasicSamplerBlock>(iSpec);
}

} // namespace Block
