/*
 * Builds the sampler engine from a block spec: the kit's slots, the voice pool and the store
 * objects it reads and writes, with listeners on two ticks and on the parameters the render uses.
 * A write of a render parameter on any thread only raises fRenderParamsChanged. RenderBlock, on
 * the audio thread, then rereads the values, applies changed voice counts to the pool, ramps pitch
 * bend and cross-modulation, derives the vibrato depth and has the pool render. objectChanged, on
 * the tick threads, prefaults voice frames and runs the loading indicator, which
 * OnSlotContentChanged restarts by setting progress 0 and data 1.
 */
#include "platform/audio/KVSampler/cZRAudioEngine.h"

#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/audio/BlockSystem/BlockConstructionRecord.h"
#include "platform/audio/KVSampler/SamplerCurves.h"
#include "platform/audio/KVShared/iAESampleManager.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Random.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace
{
// The user id of the render's parameters on the immediate handle (the ticks use 0).
constexpr int kRenderParamUser = 1;

// Turns a store value into a count in 1..iMax. Non-finite values give 1, and the inner clamp keeps
// the float inside int range before the cast: 3.7 truncates to 3, -5 gives 1, 1e9 gives iMax.
int ClampCount(float v, int iMax)
{
    if (!std::isfinite(v))
        return 1;
    return std::clamp(int(std::clamp(v, -1.0e6f, 1.0e6f)), 1, iMax);
}

// cAELinearRamp::Tick, answered here for a ramp at rest given its target again (it gives the target and
// reports no change): the engine ticks two ramps every block, nearly always at rest. // [audio]
bool TickRamp(cAELinearRamp& ioRamp, float* oValue, float iTarget)
{
    // At rest means the step index has reached the step count and both the ramp's target and its
    // current value equal iTarget. The bit comparison also tells -0 from +0, and a NaN target
    // fails the equality, so both cases go to Tick.
    if (ioRamp.fStepIndex >= 0 && ioRamp.fStepIndex >= ioRamp.fStepCount && iTarget == ioRamp.fTarget &&
        std::bit_cast<uint32_t>(iTarget) == std::bit_cast<uint32_t>(ioRamp.fCurrent))
    {
        *oValue = iTarget;
        return false;
    }
    return ioRamp.Tick(oValue, iTarget);
}
} // namespace

// Both channels get the same value, rand() scaled so that 0 gives -1 and 32767 gives 1. The
// position is ignored, and every call reports all iCount frames read.
int cTestSampleDataSupplier::ReadStereo(int, int iCount, float* oLeft, float* oRight)
{
    for (int i = 0; i < iCount; ++i)
        oLeft[i] = oRight[i] = float(OmxRand::rand()) / 32767.0f * 2.0f - 1.0f;
    return iCount;
}

cZRAudioEngine::cZRAudioEngine(const std::shared_ptr<scAEGlobals>& iGlobals, const Block::cBlockSpec& iSpec,
                               Block::cBlockListeners& iListeners)
    : fGlobals(iGlobals), fStore(iSpec.fStore), fQuilloGlobals(iSpec.fGlobals), fPrefix(iSpec.fParamPrefix)
{
    // -1 marks a note tuning id not yet created; the loop further down fills all 128.
    std::fill(std::begin(fNoteTuningIds), std::end(fNoteTuningIds), -1);
    for (auto& channel : fControllers)
    {
        // Each channel starts with controller 7 at 100 and controller 10 at 64, the same values
        // HandleControlChange restores on controller 121.
        channel[7] = 100;
        channel[10] = 64;
    }
    (void)GetCatmullRomTable();
    std::vector<std::string> mixerChannelNames;
    // LoadKeymap fills mixerChannelNames, which every slot's parameters take when built next;
    // UpdateSoloState reads the slots, so it runs after them.
    fGlobals->LoadKeymap(iSpec, mixerChannelNames);
    for (int s = 0; s < fGlobals->GetNumSlots(); ++s)
        fSlots.push_back(std::make_shared<cAEKPSlotParams>(fGlobals->GetSlot(s), iSpec, this,
                                                           mixerChannelNames, iListeners));
    // Sets each slot's fSilenced from the mute and solo flags the slots start with.
    UpdateSoloState();
    fVoicePool = std::make_unique<cAEVoicePool>(&fEngineState, *fGlobals);

    const Model::tStorePtr& store = fStore;
    // Gives the id of the named float object, creating it with the default when the store lacks
    // it. Most names carry the block's prefix; the ticks, PitchBend, XMod and FX_ResetCounter are
    // shared without it.
    auto param = [&](const std::string& iName, float iDefault)
    { return Model::findOrCreateFloatObject(store, iName.c_str(), iDefault); };
    fVoiceCounterId = param(fPrefix + "VoiceCounter", 0.0f);
    fTotalVoiceCountId = param(fPrefix + "TotalVoiceCount", float(fVoicePool->fTotalVoiceCount));
    fMinActiveVoiceCountId = param(fPrefix + "MinActiveVoiceCount", float(fVoicePool->fMinActiveVoiceCount));
    fMaxActiveVoiceCountId = param(fPrefix + "MaxActiveVoiceCount", float(fVoicePool->fMaxActiveVoiceCount));
    fTraceFilenamesId = param(fPrefix + "TraceFilenames", 0.0f);
    fLoadingProgressId = param(fPrefix + "LoadingProgress", 0.0f);
    fLoadingDataId = param(fPrefix + "LoadingData", 0.0f);
    // The handle must exist before the addListener calls. The ticks listen with user id 0, which
    // objectChanged treats as tick work rather than as a render parameter.
    fHandle = fStore->createObserverHandle(this, true);
    fIdleTimerTickId = param("IdleTimerTick", 0.0f);
    fStore->addListener(fHandle, fIdleTimerTickId, 0, this);
    fPrefaultTickId = param("PrefaultTick", 0.0f);
    fStore->addListener(fHandle, fPrefaultTickId, 0, this);
    fFilterEnvUpdateRateId = param(fPrefix + "FilterEnvUpdateRate", 2.0f);
    fPitchBendId = param("PitchBend", 0.5f);
    fPitchBendRangeUpId = param(fPrefix + "PitchBendRangeUp", 2.0f);
    fPitchBendRangeDownId = param(fPrefix + "PitchBendRangeDown", -2.0f);
    for (int n = 0; n < 128; ++n)
        fNoteTuningIds[n] = param(fPrefix + "NoteTuning_" + std::to_string(n), 0.0f);
    fVibratoRateId = param(fPrefix + "Vibrato_Rate", 0.0f);
    fVibratoDepthId = param(fPrefix + "Vibrato_Depth", 0.0f);
    fVibratoXModId = param(fPrefix + "Vibrato_XMod", 0.5f);
    fXModId = param("XMod", 0.0f);
    // Looked up, not created: each stays -1 when the store has no such object, and Param and the
    // NonRealtime checks then take their fallbacks.
    fHostTempoId = fStore->lookupId("HostTempo");
    fHostPositionId = fStore->lookupId("HostPosition");
    fNonRealtimeId = fStore->lookupId("NonRealtime");
    fFXResetCounterId = param("FX_ResetCounter", 0.0f);
    // These listen with kRenderParamUser, so a write of any of them only raises
    // fRenderParamsChanged.
    for (int id : {fMinActiveVoiceCountId, fMaxActiveVoiceCountId, fTotalVoiceCountId, fFilterEnvUpdateRateId,
                   fPitchBendId, fPitchBendRangeUpId, fPitchBendRangeDownId, fXModId, fVibratoRateId,
                   fVibratoDepthId, fVibratoXModId})
        fStore->addListener(fHandle, id, kRenderParamUser, this);

    // The pool starts from the stored counts; later changes reach it through ReadRenderParams and
    // RenderBlock.
    fVoicePool->fTotalVoiceCount = ClampCount(fStore->getFloat(fTotalVoiceCountId), kAEMaxVoices);
    fVoicePool->fMinActiveVoiceCount = ClampCount(fStore->getFloat(fMinActiveVoiceCountId), kAEMaxVoices);
    fVoicePool->fMaxActiveVoiceCount = ClampCount(fStore->getFloat(fMaxActiveVoiceCountId), kAEMaxVoices);
}

cZRAudioEngine::~cZRAudioEngine()
{
    fHandle.reset(); // no loading-indicator call from here on
    // Timeouts counted since the last tick are logged before the engine goes.
    ReportOfflineHeadTimeouts();
    // The globals, slots and pool are released in that order, and the store last.
    fQuilloGlobals.reset();
    fSlots.clear();
    fVoicePool.reset();
    fStore.reset();
}

// An id of -1, an object the store lacked, gives iDefault.
float cZRAudioEngine::Param(int iId, float iDefault) const
{
    return iId >= 0 ? fStore->getFloat(iId) : iDefault;
}

double cZRAudioEngine::GetHostTimeSeconds()
{
    const double tempo = Param(fHostTempoId, 0.0f);
    const double position = Param(fHostPositionId, 0.0f);
    // Without a tempo (or with a value that is not a number) the song has no time.
    if (!(tempo > 0.0) || !std::isfinite(tempo) || !std::isfinite(position))
        return 0.0;
    // Position counts 1920 units per beat: position 3840 at tempo 120 gives 3840*60/(120*1920) = 1
    // s.
    const double seconds = position * 60.0 / (tempo * 1920.0);
    return std::isfinite(seconds) ? seconds : 0.0;
}

void cZRAudioEngine::Prepare(double iSampleRate)
{
    fEngineState.fSampleRate = float(iSampleRate);
    fEngineState.fMuteStep = MuteStep(float(iSampleRate));
    // Frames for the stored total voice count are prefaulted before the pool resets at the new
    // rate.
    fVoicePool->PrefaultVoices(ClampCount(fStore->getFloat(fTotalVoiceCountId), kAEMaxVoices));
    if (auto manager = fQuilloGlobals ? fQuilloGlobals->getSampleManager() : nullptr)
        manager->PrefaultRings();
    fVoicePool->Reset(float(iSampleRate));
    // The cross-modulation ramp's default step count is 2% of a second's frames divided by 64: at
    // 48000 Hz, int(960/64) = 15.
    fXModRamp.fDefaultStepCount = int(iSampleRate * 0.02 * 0.015625);
    // The largest step per tick is 4410/rate, 0.1 at 44100 Hz; a rate of zero or less leaves the
    // limit at 1e6.
    fXModRamp.fMaxStep = iSampleRate > 0.0 ? float(4410.0 / iSampleRate) : 1000000.0f;
    // A new prepare lets an offline render wait for sample heads again.
    fOfflineWaitGivenUp = false;
}

void cZRAudioEngine::UpdateSoloState()
{
    // A slot is silenced when it is muted, or when any slot is soloed and it is not; with one
    // soloed slot every other slot is silenced.
    bool anySolo = false;
    for (const auto& slot : fSlots)
        anySolo = anySolo || slot->fSolo;
    for (const auto& slot : fSlots)
        slot->fSilenced = slot->fMute || (anySolo && !slot->fSolo);
}

void cZRAudioEngine::OnSlotContentChanged()
{
    // Without an FX_ResetCounter id nothing is done, not even the loading flags.
    if (fFXResetCounterId < 0)
        return;
    // The counter rises by one for its listeners. Progress 0 with data 1 makes the next
    // IdleTimerTick in objectChanged restart the slots' load counts.
    fStore->setFloat(fFXResetCounterId, fStore->getFloat(fFXResetCounterId) + 1.0f);
    fStore->setFloat(fLoadingProgressId, 0.0f);
    fStore->setFloat(fLoadingDataId, 1.0f);
}

void cZRAudioEngine::RenderBlock(cAESilentMarks& ioSilent, int iNumChannels, float** ioChannels)
{
    cAEVoicePool& pool = *fVoicePool;
    // A render that gave up waiting ends when real time comes back; the next one waits again.
    if (fOfflineWaitGivenUp && !(fNonRealtimeId >= 0 && fStore->getFloat(fNonRealtimeId) != 0.0f))
        fOfflineWaitGivenUp = false;
    // Relaxed first: nearly every block finds it lowered; the exchange orders the reads after the writes.
    if (fRenderParamsChanged.load(std::memory_order_relaxed) &&
        fRenderParamsChanged.exchange(false, std::memory_order_acquire))
        ReadRenderParams();
    // The pool is reset only when a count actually differs, so a write of an unrelated render
    // parameter costs no reset.
    const int minCount = fMinActiveParam, maxCount = fMaxActiveParam, total = fTotalParam;
    fEngineState.fFilterEnvUpdateRate = fFilterEnvUpdateRateParam;
    if (minCount != pool.fMinActiveVoiceCount || maxCount != pool.fMaxActiveVoiceCount ||
        total != pool.fTotalVoiceCount)
    {
        pool.fMinActiveVoiceCount = minCount;
        pool.fMaxActiveVoiceCount = maxCount;
        pool.fTotalVoiceCount = total;
        pool.Reset(fEngineState.fSampleRate);
    }

    // The bend target in semitones is ramped. The ratio is recomputed when the ramp moves or when
    // a note started since the last block, so a new voice gets the current bend even while the
    // ramp is at rest.
    const float s = fBendTarget;
    float smoothed = 0.0f;
    const bool changed = TickRamp(fPitchBendRamp, &smoothed, s);
    if (changed || fNoteStarted)
    {
        // Semitones to a frequency ratio: 2 semitones gives 2^(2/12), about 1.122.
        const double ratio = std::pow(2.0, double(smoothed) / 12.0);
        fEngineState.fBendFactor = ratio;
        pool.ApplyBend(ratio);
        fNoteStarted = false;
    }
    TickRamp(fXModRamp, &fEngineState.fXMod, fXModParam);

    fEngineState.fVibratoRate = fVibratoRateParam;
    float d = fVibratoDepthParam;
    const float x = fVibratoXModParam;
    // Cross-modulation pushes the vibrato depth toward 1 or toward 0 by m = 2*xmod*(x - 0.5). With
    // depth 0.4, xmod 1 and x 0.75, m is 0.5 and the depth becomes 0.4 + 0.6*0.5 = 0.7; with x
    // 0.25, m is -0.5 and the depth becomes 0.2.
    if (fEngineState.fXMod != 0.0f && x != 0.5f)
    {
        const float m = 2.0f * fEngineState.fXMod * (x - 0.5f);
        d = m > 0.0f ? d + (1.0f - d) * m : d * (1.0f + m);
    }
    fEngineState.fVibratoDepth = d;

    // The number of sounding voices goes to the VoiceCounter object each block, when that object
    // exists.
    const int sounding = pool.Render(ioSilent, iNumChannels, ioChannels);
    if (fVoiceCounterId >= 0)
        fStore->setFloat(fVoiceCounterId, float(sounding));
}

void cZRAudioEngine::ReadRenderParams()
{
    fMinActiveParam = ClampCount(fStore->getFloat(fMinActiveVoiceCountId), kAEMaxVoices);
    fMaxActiveParam = ClampCount(fStore->getFloat(fMaxActiveVoiceCountId), kAEMaxVoices);
    fTotalParam = ClampCount(fStore->getFloat(fTotalVoiceCountId), kAEMaxVoices);
    // The filter envelope update rate is held to 1..64.
    fFilterEnvUpdateRateParam = ClampCount(fStore->getFloat(fFilterEnvUpdateRateId), 64);
    // PitchBend 0..1 maps to b in -1..1, with a dead zone of ±0.05 around the centre. Above it, b
    // scales the up range; below it, b scales the down range and is negated. A down range of -2
    // with PitchBend 0 gives b = -1 and s = -(-2 * -1) = -2 semitones.
    const float b = (fStore->getFloat(fPitchBendId) - 0.5f) * 2.0f;
    float s = 0.0f;
    if (b < -0.05f || b > 0.05f)
        s = b > 0.0f ? fStore->getFloat(fPitchBendRangeUpId) * b
                     : -(fStore->getFloat(fPitchBendRangeDownId) * b);
    // A non-finite bend, from a bad range value, falls back to no bend.
    fBendTarget = std::isfinite(s) ? s : 0.0f;
    const float xmod = fStore->getFloat(fXModId);
    fXModParam = std::isfinite(xmod) ? xmod : 0.0f;
    // The vibrato rate goes through ParamCurve over 0..24 with curve 0.25 and is never below 0.1.
    fVibratoRateParam = std::max(ParamCurve(fStore->getFloat(fVibratoRateId), 0.0f, 24.0f, 0.25f), 0.1f);
    fVibratoDepthParam = fStore->getFloat(fVibratoDepthId);
    fVibratoXModParam = fStore->getFloat(fVibratoXModId);
}

void cZRAudioEngine::ReportOfflineHeadTimeouts()
{
    // exchange(0) takes and clears the count in one step, so a note the audio thread counts
    // meanwhile goes into the next report and is not lost.
    if (const int notes = fOfflineHeadTimeouts.exchange(0))
        LogMessage(
            "Warning! Offline render: %d notes did not play: their samples could not be loaded within %g s.",
            notes, kOfflineHeadLoadSeconds);
}

void cZRAudioEngine::objectChanged(int iId, int iUserId)
{
    // Only the flag is raised here; the store values are read on the audio thread at its next
    // block.
    if (iUserId == kRenderParamUser)
    {
        fRenderParamsChanged.store(true, std::memory_order_release);
        return;
    }
    // A total voice count raised since the last tick: the frames of its new voices are made present here,
    // on the idle's thread, rather than by their first notes on the audio thread.
    fVoicePool->PrefaultVoices(ClampCount(fStore->getFloat(fTotalVoiceCountId), kAEMaxVoices));
    // Only the two ticks listen with user id 0, so past this point it is the IdleTimerTick.
    if (iId == fPrefaultTickId)
        return;
    ReportOfflineHeadTimeouts();
    // Data 0 means nothing is loading and pins progress at 1. Progress 1 with data 1 waits for the
    // sample manager to be idle, or absent, before clearing data. Progress 0 restarts every slot's
    // counts and moves to 0.001. Any other progress steps every slot's counts.
    const float d = fStore->getFloat(fLoadingDataId);
    const float p = fStore->getFloat(fLoadingProgressId);
    if (d == 0.0f)
    {
        if (p != 1.0f)
            fStore->setFloat(fLoadingProgressId, 1.0f);
        return;
    }
    if (p == 1.0f)
    {
        auto manager = fQuilloGlobals ? fQuilloGlobals->getSampleManager() : nullptr;
        if (!manager || manager->IsIdle())
            fStore->setFloat(fLoadingDataId, 0.0f);
        return;
    }
    if (p == 0.0f)
    {
        for (const auto& slot : fSlots)
            slot->ResetLoadProgress();
        fStore->setFloat(fLoadingProgressId, 0.001f);
    }
    int loaded = 0, counted = 0;
    for (const auto& slot : fSlots)
    {
        int l = 0, c = 0;
        slot->StepLoadProgress(&l, &c, 32);
        loaded += l;
        counted += c;
    }
    // Progress only rises. 30 of 40 loaded gives 0.75, written only when it is above the current
    // value; nothing counted gives 1, and the next tick then clears data.
    const float q = counted > 0 ? float(loaded) / float(counted) : 1.0f;
    if (q > p)
        fStore->setFloat(fLoadingProgressId, q);
}
