#pragma once
// One port: its own channel buffers, its sources (what it pulls and mixes) with a gain and an active
// flag each, and its destinations (what it wakes). It does its work once per frame stamp.
#include "platform/audio/BlockSystem/cConnection.h"
#include "platform/audio/BlockSystem/cMidiEventList.h"
#include "platform/audio/BlockSystem/iProcessor.h"
#include "platform/common/DspBuffers.h"
#include "platform/common/Model/iStore.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Block
{

// Aligned to a cache line, with what the audio thread reads first: a pull's checks and state on the first
// line, its source connection and the wake's stamp on the second, the destinations a wake reaches on the
// third. By a block's turn the voices have been through the cache, and each port would otherwise cost a
// miss on several lines.
class alignas(64) cPortData final : public iProcessor
{
    int fLastAudioStamp = -1;
    const int fNumChannels;
    float fLevel = 0.0f;
    // One source, no mix kept for others, prepared: see refreshShape.
    bool fOneSource = false;
    // One source, its mix kept for others, prepared: see refreshShape.
    bool fOneSourceKept = false;
    // Several sources, no mix kept for others, prepared: see refreshShape.
    bool fSeveralSources = false;
    bool fPrepared = false;
    // The first source where it is a port itself: pulled through pullThrough.
    cPortData* fSourcePort = nullptr;

public:
    struct cSourceState
    {
        float fGain = 1.0f;
        bool fActive = true;
        // The source answers silence until it says otherwise: a wake does not arm it.
        bool fDormant = false;
    };
    // Whoever changes how many sources or destinations there are calls refreshShape.
    boost::container::small_vector<cSourceState, 1> fSourceStates; // one per source
    tConnections fSources;

private:
    int fTimeStampId = -1;
    int fLastWakeStamp = -1;
    std::shared_ptr<Model::iStore> fStore;

public:
    // Changed with fSources, as its comment says.
    tConnections fDestinations;

    // iOwner none and no store for a block's internal ports; with a store the port finds (or creates)
    // "TimeStamp", by which it passes on one wake per internal block.
    cPortData(const std::string& iName, const std::string& iOwnerPath, int iNumChannels, iPortManager* iOwner,
              const std::shared_ptr<Model::iStore>& iStore);
    cPortData(const cPortData&) = delete;
    cPortData& operator=(const cPortData&) = delete;

    iBlock* asBlock() override { return nullptr; }
    iPortManager* asPortManager() override { return fOwner; }
    // Sizes the channel buffers to the block size and clears them.
    void prepare(double iSampleRate, int iBlockSize) override;
    // Arms the sources with a gain other than 0 and wakes the destinations, once per "TimeStamp".
    void wake(int iPortId) override; // [audio]
    // Mixes the active sources with a gain above 0 once per stamp; a second pull of the stamp answers
    // the kept mix (zeros at level 1 when the stamp's mix was not kept, see fLastMixUnkept). Asked for more
    // channels than the port has, it mixes its own and zero-fills the rest. Without sources, or before its
    // first prepare: silence at level 0.
    void process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                 float* oLevel) override; // [audio]
    // As process; only the one-source path passes the source's marks on (a kept or mixed copy would take
    // an unwritten channel for sound).
    void processSparse(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                       float* oLevel, uint64_t* oSilent) override; // [audio]
    // Appends the events of every armed source (disarming it), those of sources with a gain above 0
    // kept, sorted by time when there are several sources; after setPendingReset an All Sound Off comes
    // first. Without sources: none but that.
    void processMidi(int iPortId, int iStamp, int iNumFrames, int* oCount,
                     cMidiEvent** oEvents) override; // [audio]
    // Whether processMidi at iStamp would answer no events without calling a source; when so, the
    // port's state is left as that call leaves it. Else nothing changes. Inline: a MIDI input pulled
    // every block by a clock mostly has nothing armed. // [audio]
    bool takeQuietMidi(int iStamp)
    {
        if (iStamp == fLastMidiStamp)
            return fEvents.empty();
        if (midiArmed())
            return false;
        fLastMidiStamp = iStamp;
        fEvents.clear();
        return true;
    }

    // ioConnection.pull (or pullSparse) where ioConnection leads to this port (a block's own port, as
    // registerPort makes them): the same answer and the same state changes, but the ports on the way
    // that pass one source on at gain 1 are passed in one loop instead of a call each. // [audio]
    template <bool kSparse>
    void pullThrough(cConnection& ioConnection, int iStamp, int iNumFrames, int iNumChannels,
                     float** ioBuffers, float* oLevel, uint64_t* oSilent); // [audio]
    // pullThrough inline, for a caller whose pulls are most of its work (a merge's inputs, a meter's
    // input): no call and no second save of the caller's registers. // [audio]
    template <bool kSparse>
    [[gnu::always_inline]] inline void pullThroughInline(cConnection& ioConnection, int iStamp,
                                                         int iNumFrames, int iNumChannels, float** ioBuffers,
                                                         float* oLevel, uint64_t* oSilent)
    {
        // The marks are cleared as the first connection's pullSparse would; nothing writes them before
        // the pull at the end of the run.
        if constexpr (kSparse)
            *oSilent = 0;
        pullStep<kSparse, kPortsInOnePull>(ioConnection, this, iStamp, iNumFrames, iNumChannels, ioBuffers,
                                           oLevel, oSilent);
    }
    // Whether a pull through iConnection finds this port asleep (its one source disarmed, not yet pulled
    // at this stamp): if so, the pull's state changes are made here and its answer is level 0; otherwise
    // nothing changes. Inline for a caller that pulls many ports of which most sleep. // [audio]
    bool answersAsleep(const cConnection& iConnection, int iStamp, int iNumChannels)
    {
        if (iConnection.fBusy || !passesStraight(iStamp, iNumChannels) || fSourceStates[0].fActive)
            return false;
        fLastAudioStamp = iStamp;
        fLevel = 0.0f;
        return true;
    }
    // answersAsleep, also for a port of several sources none of which may contribute (a mix of roads
    // that all sleep), for a caller that pulls one port every block. // [audio]
    bool answersAsleepOfAny(const cConnection& iConnection, int iStamp, int iNumChannels)
    {
        if (answersAsleep(iConnection, iStamp, iNumChannels))
            return true;
        if (iConnection.fBusy || !passesFirstOfSeveral(iStamp, iNumChannels) || fSourceStates[0].fActive)
            return false;
        fLastAudioStamp = iStamp;
        fLevel = 0.0f;
        return true;
    }

    // Other destinations (or pullers) may ask for a stamp's mix again.
    bool keepsMixForOthers() const
    {
        size_t pullers = static_cast<size_t>(fOutsidePulls);
        for (const cConnection& destination : fDestinations)
            pullers += destination.fDormant ? 0 : 1;
        return pullers >= 2 || fKeepMix;
    }
    int getNumChannels() const { return fNumChannels; }
    // The next MIDI pull starts with {0, 0xB0, 120, 0}.
    void setPendingReset() { fPendingReset = true; }

    const std::string fName;
    const std::string fPath; // owner path "." name

    // Keeps each mix for a second pull of the same stamp also with fewer than two destinations (a
    // mixer's input read by several of its mixing ports).
    void setKeepMix(bool iKeep)
    {
        fKeepMix = iKeep;
        refreshShape();
    }
    bool keepsMix() const { return fKeepMix; }
    // A puller that is none of the destinations (the engine's pull of the root's output or of the
    // monitored port) counts as one more: with a destination besides it, a loop back to the port gets
    // the port's mix of the block before. iDelta 1 when such a pull starts, -1 when it ends.
    // A destination's dormant marks on its sources are cleared: an outside pull may ask for the mix.
    void countOutsidePull(int iDelta); // [audio]
    // A block whose output stands silent whatever its input (a plug chain cut at rest) stops and
    // resumes pulling: iDestination (its input port) marked dormant at each of this port's sources that is
    // a port, so a source keeps no mix for it. Nothing for a destination the port does not have. Cleared
    // also when the port gains a destination or an outside puller. [audio]
    void setDormantAtSources(bool iDormant);
    // The same block's output: this port marked as a dormant source at each of its destinations that
    // is a port (not armed by their wakes while dormant, armed again when it resumes), and its own
    // sources dormant too. [audio]
    void setDormantAtDestinations(bool iDormant);
    // After a change of the sources, the destinations, the kept mix or the buffers: whether a pull takes
    // the one-source path.
    void refreshShape()
    {
        const bool keeps = keepsMixForOthers();
        // Kept from now on: the mix of the stamp pulled last was not, so a puller that comes for it
        // finds none. No longer kept: a second pull is a loop's, answered as before.
        if (keeps != fKeeps)
            fLastMixUnkept = keeps;
        fKeeps = keeps;
        fOneSource = fSources.size() == 1 && !keeps && fPrepared;
        fOneSourceKept = fSources.size() == 1 && keeps && fPrepared;
        fSeveralSources = fSources.size() >= 2 && !keeps && fPrepared;
        fSourcePort = !fSources.empty() ? dynamic_cast<cPortData*>(fSources[0].fProcessor) : nullptr;
    }
    // A source of this port that is a port passed its mix of iStamp on, sounding, without keeping it for
    // another pull (see fLastMixUnkept): a pull of this port at iStamp would get zeros from it. [audio]
    bool sourceLostMixOf(int iStamp) const;

private:
    // iDestination's dormant mark. [audio]
    void markDestination(const iProcessor* iDestination, bool iDormant);
    // The one-source path's conditions: the stamp's first pull, one source, no mix kept for others,
    // prepared, no channels asked beyond the port's own.
    bool passesStraight(int iStamp, int iNumChannels) const
    {
        return iStamp != fLastAudioStamp && fOneSource && iNumChannels <= fNumChannels;
    }
    // The same conditions for a port of several sources of which only the first may contribute (the
    // others at a gain of 0, a send at 0, or disarmed by their silence, a side that sleeps): the mix
    // pulls none of the others, so it is the first source's part alone. The gains are read here, at the
    // pull: a mixer sets them without telling the port.
    bool passesFirstOfSeveral(int iStamp, int iNumChannels) const
    {
        return iStamp != fLastAudioStamp && fSeveralSources && iNumChannels <= fNumChannels &&
               !othersMayContribute();
    }
    // A source but the first is armed with a gain above 0.
    bool othersMayContribute() const
    {
        for (size_t i = 1; i < fSourceStates.size(); ++i)
        {
            if (fSourceStates[i].fActive && fSourceStates[i].fGain > 0.0f)
                return true;
        }
        return false;
    }
    // The mix of a port that passesFirstOfSeveral. // [audio]
    void passFirstOfSeveral(int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers, float* oLevel);
    // After the one source's pull at gain 1 on the one-source path: the port's level from the level the
    // pull wrote to *ioLevel, which becomes the port's.
    [[gnu::always_inline]] inline void takeOneSourceLevel(int iNumFrames, int iNumChannels, float** ioBuffers,
                                                          float* ioLevel); // [audio]
    // pullThrough's step: ioConnection leads to iPort (none: not a port); a port that passes its one
    // source on at gain 1 takes the next step inline, kPorts of them at most.
    static constexpr int kPortsInOnePull = 3;
    template <bool kSparse, int kPorts>
    [[gnu::always_inline]] static inline void
    pullStep(cConnection& ioConnection, cPortData* iPort, int iStamp, int iNumFrames, int iNumChannels,
             float** ioBuffers, float* oLevel, uint64_t* oSilent); // [audio]
    // process and processSparse: one source pulled straight into the caller's buffers, or mixSources.
    template <bool kSparse>
    [[gnu::always_inline]] inline void passOn(int iPortId, int iStamp, int iNumFrames, int iNumChannels,
                                              float** ioBuffers, float* oLevel, uint64_t* oSilent); // [audio]
    // passOn's first pull of a stamp for a port that keeps its one source's mix for other destinations:
    // that source pulled straight into the caller's buffers at gain 1, then the mix kept; otherwise
    // mixSources. No marks: a kept copy would take an unwritten channel for sound.
    [[gnu::noinline]] void passOnKept(int iPortId, int iStamp, int iNumFrames, int iNumChannels,
                                      float** ioBuffers, float* oLevel); // [audio]
    // Every case of process: several sources, a mix kept for other destinations, channels asked beyond
    // the port's own, a second pull of a stamp, no sources, not prepared.
    [[gnu::noinline]] void mixSources(int iPortId, int iStamp, int iNumFrames, int iNumChannels,
                                      float** ioBuffers,
                                      float* oLevel); // [audio]
    // The first source's contribution (gain times level), its samples scaled in the caller's buffers.
    [[gnu::noinline]] float pullFirstSource(int iStamp, int iNumFrames, int iNumChannels,
                                            float** ioBuffers); // [audio]
    // The first source's contribution from the level its pull reported; disarms a silent source.
    [[gnu::noinline]] float takeFirstLevel(float iLevel, int iNumFrames, int iNumChannels,
                                           float** ioBuffers); // [audio]
    // Adds the other sources' parts to the caller's buffers; returns iSum with their contributions.
    float mixOtherSources(int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                          float iSum); // [audio]
    // A source armed or a reset pending: processMidi has events to take.
    bool midiArmed() const
    {
        bool armed = fPendingReset;
        for (size_t i = 0; i < fSources.size() && !armed; ++i)
            armed = fSourceStates[i].fActive;
        return armed;
    }
    // processMidi's work when a source is armed or a reset pending: the events into fEvents.
    [[gnu::noinline]] void takeSourceEvents(int iStamp, int iNumFrames); // [audio]
    void sortEventsByTime();                                             // [audio]

    int fLastMidiStamp = -1;
    std::vector<cAlignedBuffer> fChannelBuffers;
    std::vector<float*> fChannelPointers;
    cMidiEventList fEvents;
    iPortManager* fOwner;
    bool fPendingReset = false;
    bool fKeepMix = false;
    int fOutsidePulls = 0;
    // keepsMixForOthers as refreshShape last saw it.
    bool fKeeps = false;
    // The port keeps its mix, but that of fLastAudioStamp was passed on unkept before a puller came (a
    // destination that stops being dormant, a monitor): until the next stamp's pull, a second pull of
    // that one answers zeros at level 1, as a busy connection does, rather than the older mix the
    // buffers hold.
    bool fLastMixUnkept = false;
};

// The first line ends with fSourceStates (8 + 24 + 32) and the second with fStore (40 + 8 + 16): larger
// ones push what a pull reads onto another line.
static_assert(sizeof(boost::container::small_vector<cPortData::cSourceState, 1>) == 32);
static_assert(sizeof(tConnections) == 40);

// Exactly iValue == 1.0f: only 1 itself has the bits of 1 (an integer compare, where a float compare
// takes two branches).
inline bool isOneBits(float iValue)
{
    return std::bit_cast<std::uint32_t>(iValue) == std::bit_cast<std::uint32_t>(1.0f);
}

inline void cPortData::takeOneSourceLevel(int iNumFrames, int iNumChannels, float** ioBuffers, float* ioLevel)
{
    const float level = *ioLevel;
    // The gain as it stands after the pull: a mixer pulled again from inside it (a feedback path, or its
    // MIDI) applies the gains set meanwhile to its ports.
    if (isOneBits(fSourceStates[0].fGain))
    {
        // Mostly level 1: the source's level is the port's, written by the pull itself, and there is
        // nothing to scale.
        if (isOneBits(level))
        {
            fLevel = 1.0f;
            return;
        }
        // Silent: the contribution is 0 at gain 1.
        if (level == 0.0f)
        {
            fSourceStates[0].fActive = false;
            fLevel = 0.0f;
            *ioLevel = 0.0f;
            return;
        }
    }
    fLevel = takeFirstLevel(level, iNumFrames, iNumChannels, ioBuffers) != 0.0f ? 1.0f : 0.0f;
    *ioLevel = fLevel;
}

template <bool kSparse, int kPorts>
inline void cPortData::pullStep(cConnection& ioConnection, cPortData* iPort, int iStamp, int iNumFrames,
                                int iNumChannels, float** ioBuffers, float* oLevel, uint64_t* oSilent)
{
    if constexpr (kPorts > 0)
    {
        // A port that passes its one source on at gain 1 does here what its own call would: before the
        // pull its stamp and its connection's busy flag, after it the level.
        if (iPort && !ioConnection.fBusy && iPort->passesStraight(iStamp, iNumChannels))
        {
            const cSourceState& state = iPort->fSourceStates[0];
            if (!state.fActive)
            {
                iPort->fLastAudioStamp = iStamp;
                iPort->fLevel = 0.0f;
                *oLevel = 0.0f;
                return;
            }
            if (isOneBits(state.fGain))
            {
                cConnection::cBusyScope busy{ioConnection.fBusy};
                iPort->fLastAudioStamp = iStamp;
                pullStep<kSparse, kPorts - 1>(iPort->fSources[0], iPort->fSourcePort, iStamp, iNumFrames,
                                              iNumChannels, ioBuffers, oLevel, oSilent);
                iPort->takeOneSourceLevel(iNumFrames, iNumChannels, ioBuffers, oLevel);
                return;
            }
        }
    }
    // A block, a busy connection, any other port, or the last port of this run: the pull as it is.
    ioConnection.pullAs<kSparse>(iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel, oSilent);
}

} // namespace Block
