#include "platform/audio/BlockSystem/cPortData.h"

#include "platform/audio/BlockSystem/BlockBuffers.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/StableRunSort.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace Block
{

cPortData::cPortData(const std::string& iName, const std::string& iOwnerPath, int iNumChannels,
                     iPortManager* iOwner, const std::shared_ptr<Model::iStore>& iStore)
    : fNumChannels(iNumChannels), fStore(iStore), fName(iName), fPath(iOwnerPath + "." + iName),
      fChannelBuffers(static_cast<size_t>(iNumChannels)),
      fChannelPointers(static_cast<size_t>(iNumChannels), nullptr), fOwner(iOwner)
{
    if (fStore)
        fTimeStampId = Model::findOrCreateFloatObject(fStore, "TimeStamp", 0.0f);
}

void cPortData::prepare(double, int iBlockSize)
{
    for (size_t c = 0; c < fChannelBuffers.size(); ++c)
    {
        if (fChannelBuffers[c].fSize != iBlockSize)
            fChannelBuffers[c].allocate(iBlockSize);
        fChannelPointers[c] = fChannelBuffers[c].fSamples;
        std::fill_n(fChannelPointers[c], iBlockSize, 0.0f);
    }
    fPrepared = true;
    refreshShape();
}

void cPortData::wake(int)
{
    if (fStore)
    {
        int stamp = Model::truncateToInt(fStore->getFloat(fTimeStampId));
        if (stamp == fLastWakeStamp)
            return;
        fLastWakeStamp = stamp;
    }
    for (cSourceState& state : fSourceStates)
    {
        if (state.fGain != 0.0f && !state.fDormant)
            state.fActive = true;
    }
    for (cConnection& destination : fDestinations)
        destination.fProcessor->wake(destination.fPortId);
}

void cPortData::countOutsidePull(int iDelta)
{
    fOutsidePulls += iDelta;
    if (iDelta > 0)
        setDormantAtSources(false);
    refreshShape();
}

void cPortData::markDestination(const iProcessor* iDestination, bool iDormant)
{
    for (cConnection& destination : fDestinations)
        if (destination.fProcessor == iDestination && destination.fDormant != iDormant)
        {
            destination.fDormant = iDormant;
            refreshShape();
        }
}

void cPortData::setDormantAtSources(bool iDormant)
{
    for (const cConnection& source : fSources)
        if (auto* port = dynamic_cast<cPortData*>(source.fProcessor))
            port->markDestination(this, iDormant);
}

void cPortData::setDormantAtDestinations(bool iDormant)
{
    for (cSourceState& state : fSourceStates)
    {
        state.fDormant = iDormant;
        state.fActive = !iDormant;
    }
    for (const cConnection& destination : fDestinations)
    {
        auto* port = dynamic_cast<cPortData*>(destination.fProcessor);
        if (!port)
            continue;
        for (size_t i = 0; i < port->fSources.size(); ++i)
            if (port->fSources[i].fProcessor == this)
            {
                port->fSourceStates[i].fDormant = iDormant;
                port->fSourceStates[i].fActive = !iDormant;
            }
    }
}

bool cPortData::sourceLostMixOf(int iStamp) const
{
    for (const cConnection& source : fSources)
    {
        const auto* port = dynamic_cast<const cPortData*>(source.fProcessor);
        if (port && port->fLastAudioStamp == iStamp && port->fLastMixUnkept && port->fLevel != 0.0f)
            return true;
    }
    return false;
}

float cPortData::pullFirstSource(int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers)
{
    const cSourceState& state = fSourceStates[0];
    if (!state.fActive || !(state.fGain > 0.0f))
        return 0.0f;
    float level = 0.0f;
    fSources[0].pull(iStamp, iNumFrames, iNumChannels, ioBuffers, &level);
    return takeFirstLevel(level, iNumFrames, iNumChannels, ioBuffers);
}

float cPortData::takeFirstLevel(float iLevel, int iNumFrames, int iNumChannels, float** ioBuffers)
{
    cSourceState& state = fSourceStates[0];
    if (iLevel == 0.0f)
        state.fActive = false;
    const float contribution = state.fGain * iLevel;
    if (contribution != 0.0f && contribution != 1.0f)
        scaleChannels(ioBuffers, contribution, iNumChannels, iNumFrames);
    return contribution;
}

void cPortData::process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                        float* oLevel)
{
    passOn<false>(iPortId, iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel, nullptr);
}

void cPortData::processSparse(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                              float* oLevel, uint64_t* oSilent)
{
    passOn<true>(iPortId, iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel, oSilent);
}

template <bool kSparse>
void cPortData::passOn(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                       float* oLevel, uint64_t* oSilent)
{
    // Nearly every port has one source and no other destination to keep its mix for: the source is
    // pulled straight into the caller's buffers, without the mixing path's bookkeeping.
    if (!passesStraight(iStamp, iNumChannels))
    {
        if (!kSparse && passesFirstOfSeveral(iStamp, iNumChannels))
            passFirstOfSeveral(iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel);
        else if (fOneSourceKept)
            passOnKept(iPortId, iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel);
        else
            mixSources(iPortId, iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel);
        return;
    }
    fLastAudioStamp = iStamp;
    const cSourceState& state = fSourceStates[0];
    // A source disarmed by its silence stays unpulled until a wake.
    if (!state.fActive)
    {
        fLevel = 0.0f;
        *oLevel = 0.0f;
        return;
    }
    // Mostly an armed source at gain 1 answering level 1. Only 1 itself has the bits of 1: an integer
    // compare, where a float compare takes two branches (and here a spill).
    if (!isOneBits(state.fGain))
    {
        fLevel = pullFirstSource(iStamp, iNumFrames, iNumChannels, ioBuffers) != 0.0f ? 1.0f : 0.0f;
        *oLevel = fLevel;
        return;
    }
    // Marked channels pass through: a scale leaves what they hold to the caller's zeros.
    if (fSourcePort)
        fSourcePort->pullThrough<kSparse>(fSources[0], iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel,
                                          oSilent);
    else if constexpr (kSparse)
        fSources[0].pullSparse(iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel, oSilent);
    else
        fSources[0].pull(iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel);
    takeOneSourceLevel(iNumFrames, iNumChannels, ioBuffers, oLevel);
}

void cPortData::passFirstOfSeveral(int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                                   float* oLevel)
{
    // mixSources' steps where only the first source may contribute: it is pulled through its port's hops,
    // and its marks are not passed on.
    fLastAudioStamp = iStamp;
    float sum = 0.0f;
    const cSourceState& state = fSourceStates[0];
    if (state.fActive && state.fGain > 0.0f)
    {
        float level = 0.0f;
        if (fSourcePort)
            fSourcePort->pullThrough<false>(fSources[0], iStamp, iNumFrames, iNumChannels, ioBuffers, &level,
                                            nullptr);
        else
            fSources[0].pull(iStamp, iNumFrames, iNumChannels, ioBuffers, &level);
        // Mostly level 1 at gain 1 (read after the pull, as takeFirstLevel reads it): nothing to scale.
        sum += isOneBits(state.fGain) && isOneBits(level)
                   ? 1.0f
                   : takeFirstLevel(level, iNumFrames, iNumChannels, ioBuffers);
    }
    // A mixer pulled again from inside the pull (a feedback path, or its MIDI) may have given another
    // source a gain meanwhile, or a wake armed one: it is mixed in as mixSources would.
    if (othersMayContribute())
        sum = mixOtherSources(iStamp, iNumFrames, iNumChannels, ioBuffers, sum);
    fLevel = sum != 0.0f ? 1.0f : 0.0f;
    *oLevel = fLevel;
}

template <bool kSparse>
void cPortData::pullThrough(cConnection& ioConnection, int iStamp, int iNumFrames, int iNumChannels,
                            float** ioBuffers, float* oLevel, uint64_t* oSilent)
{
    pullThroughInline<kSparse>(ioConnection, iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel, oSilent);
}

template void cPortData::pullThrough<false>(cConnection&, int, int, int, float**, float*, uint64_t*);
template void cPortData::pullThrough<true>(cConnection&, int, int, int, float**, float*, uint64_t*);

void cPortData::passOnKept(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                           float* oLevel)
{
    // The mix mostly has one source at gain 1 (an output read by two destinations): mixSources' result
    // without its general bookkeeping. A loop back inside the pull finds the stamp taken and answers
    // the mix of the block before, as mixSources would.
    if (iStamp == fLastAudioStamp || iNumChannels > fNumChannels || !isOneBits(fSourceStates[0].fGain))
    {
        mixSources(iPortId, iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel);
        return;
    }
    fLastAudioStamp = iStamp;
    fLastMixUnkept = false;
    if (!fSourceStates[0].fActive)
    {
        fLevel = 0.0f;
        *oLevel = 0.0f;
        return;
    }
    *oLevel = 0.0f;
    if (fSourcePort)
        fSourcePort->pullThrough<false>(fSources[0], iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel,
                                        nullptr);
    else
        fSources[0].pull(iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel);
    takeOneSourceLevel(iNumFrames, iNumChannels, ioBuffers, oLevel);
    if (fLevel != 0.0f)
        copyChannels(fChannelPointers.data(), ioBuffers, iNumChannels, iNumFrames);
}

void cPortData::mixSources(int, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                           float* oLevel)
{
    // The port's buffers exist for its own channels only; channels asked beyond them are zero-filled.
    // A port never prepared has no buffers of its own to mix in: silence until its first prepare, its
    // sources left unpulled.
    if (!fPrepared)
    {
        zeroChannels(ioBuffers, iNumChannels, iNumFrames);
        *oLevel = 0.0f;
        return;
    }
    const int numChannels = std::min(iNumChannels, getNumChannels());
    if (iStamp == fLastAudioStamp)
    {
        if (fLastMixUnkept && fLevel != 0.0f)
        {
            zeroChannels(ioBuffers, iNumChannels, iNumFrames);
            *oLevel = 1.0f;
            return;
        }
        if (fLevel != 0.0f)
        {
            copyChannels(ioBuffers, fChannelPointers.data(), numChannels, iNumFrames);
            if (numChannels < iNumChannels)
                zeroChannels(ioBuffers + numChannels, iNumChannels - numChannels, iNumFrames);
        }
        *oLevel = fLevel;
        return;
    }
    fLastAudioStamp = iStamp;
    fLastMixUnkept = false;
    // Unconnected: silence. The graph's check names such ports when it is connected, on the message thread.
    if (fSources.empty())
    {
        zeroChannels(ioBuffers, iNumChannels, iNumFrames);
        fLevel = 0.0f;
        *oLevel = fLevel;
        return;
    }

    float sum = 0.0f + pullFirstSource(iStamp, iNumFrames, numChannels, ioBuffers);
    if (fSources.size() > 1)
        sum = mixOtherSources(iStamp, iNumFrames, numChannels, ioBuffers, sum);
    fLevel = sum != 0.0f ? 1.0f : 0.0f;
    if (fLevel != 0.0f)
    {
        if (numChannels < iNumChannels)
            zeroChannels(ioBuffers + numChannels, iNumChannels - numChannels, iNumFrames);
        // Other destinations asking for this stamp get the same mix.
        if (keepsMixForOthers())
            copyChannels(fChannelPointers.data(), ioBuffers, numChannels, iNumFrames);
    }
    *oLevel = fLevel;
}

float cPortData::mixOtherSources(int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers, float iSum)
{
    float sum = iSum;
    // Until a source contributes, the caller's buffers hold nothing of the mix.
    bool first = iSum == 0.0f;
    for (size_t i = 1; i < fSources.size(); ++i)
    {
        cSourceState& state = fSourceStates[i];
        if (!state.fActive || !(state.fGain > 0.0f))
            continue;
        float level = 0.0f;
        fSources[i].pull(iStamp, iNumFrames, iNumChannels, fChannelPointers.data(), &level);
        if (level == 0.0f)
            state.fActive = false;
        const float contribution = state.fGain * level;
        sum += contribution;
        if (contribution == 0.0f)
            continue;
        if (contribution != 1.0f)
            scaleChannels(fChannelPointers.data(), contribution, iNumChannels, iNumFrames);
        if (first)
            copyChannels(ioBuffers, fChannelPointers.data(), iNumChannels, iNumFrames);
        else
            addChannels(ioBuffers, fChannelPointers.data(), iNumChannels, iNumFrames);
        first = false;
    }
    return sum;
}

void cPortData::processMidi(int, int iStamp, int iNumFrames, int* oCount, cMidiEvent** oEvents)
{
    if (iStamp == fLastMidiStamp)
    {
        fEvents.answer(oCount, oEvents);
        return;
    }
    fLastMidiStamp = iStamp;
    fEvents.clear();
    // Mostly no source is armed (a MIDI port pulled every block by the player's clock): nothing to take.
    if (midiArmed())
        takeSourceEvents(iStamp, iNumFrames);
    fEvents.answer(oCount, oEvents);
}

void cPortData::takeSourceEvents(int iStamp, int iNumFrames)
{
    if (fPendingReset)
    {
        cMidiEvent allSoundOff;
        allSoundOff.fStatus = 0xB0;
        allSoundOff.fData1 = 120;
        fEvents.push(allSoundOff);
        fPendingReset = false;
    }
    for (size_t i = 0; i < fSources.size(); ++i)
    {
        cSourceState& state = fSourceStates[i];
        if (!state.fActive)
            continue;
        int count = 0;
        cMidiEvent* events = nullptr;
        fSources[i].fProcessor->processMidi(fSources[i].fPortId, iStamp, iNumFrames, &count, &events);
        if (state.fGain > 0.0f)
        {
            for (int e = 0; e < count; ++e)
                fEvents.push(events[e]);
        }
        state.fActive = false;
    }
    if (fSources.size() >= 2)
        sortEventsByTime();
}

void cPortData::sortEventsByTime()
{
    // Each source hands on its events in time order: this merges its runs, equal times in source order.
    StableRunSort::sort(fEvents.data(), fEvents.size(),
                        [](const cMidiEvent& iA, const cMidiEvent& iB) { return iA.fTime < iB.fTime; });
}

} // namespace Block
