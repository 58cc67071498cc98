/*
 * Adds a streamed noise recording to the signal, gated by the signal's own level or by a shared
 * note-on count. Each block, processAudio picks the type from NoiseType and switches supplier
 * through selectType when it changes. It then refreshes the gain, threshold and decay step only
 * when their knobs move, and reads the recording in 64-frame chunks, updating the hold counter
 * that mix counts down. fPosition, fEnvelope and fHold carry over between blocks. prepare must run
 * first, since it sets the attack step and hold length.
 */
#include "effects/cNoiseBlock.h"

#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/common/Model/ModelUtils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace Block
{

namespace
{
// One stack per type 0..6, looked up by the kit piece id; without globals all seven stay empty, so
// selectType never finds a supplier and the block adds nothing.
cNoiseBlock::tStacks findNoiseStacks(const cBlockSpec& iSpec)
{
    cNoiseBlock::tStacks stacks;
    if (iSpec.fGlobals)
        for (int t = 0; t < cNoiseBlock::kNoiseTypes; ++t)
            stacks[static_cast<size_t>(t)] = iSpec.fGlobals->findStack(cNoiseBlock::kKitPieceId, t);
    return stacks;
}

// The envelope curve: 0 dB at 1 down to -48 dB at 0.
inline float envelopeGain(float iEnvelope) // [audio]
{
    // Amplitude for an envelope in 0..1; for example 0.5 gives 10^-1.2, about 0.063 (-24 dB).
    return std::pow(10.0f, (iEnvelope - 1.0f) * 2.4f);
}
} // namespace

std::shared_ptr<iBlock> createNoiseBlock(const cBlockSpec& iSpec)
{
    return createEffectBlock<cNoiseBlock>("Block::createNoiseBlock", iSpec);
}

cNoiseBlock::cNoiseBlock(const cBlockSpec& iSpec) : cNoiseBlock(iSpec, findNoiseStacks(iSpec)) {}

cNoiseBlock::cNoiseBlock(const cBlockSpec& iSpec, tStacks iStacks)
    : abcEffectBlock(iSpec), fStacks(std::move(iStacks))
{
    bindEffectParam(fNoiseType, "NoiseType", 0.0f);
    bindEffectParam(fNoiseLevel, "NoiseLevel", 0.75f);
    bindEffectParam(fGateLevel, "GateLevel", 0.45f);
    bindEffectParam(fDecayTime, "DecayTime", 0.6f);
    // Enable is listened to only so that objectChanged can wake the block; NoteOnCount is read
    // back each block as the held-notes gate.
    fEnableId = fStore->lookupId((iSpec.fParamPrefix + "Enable").c_str());
    addBlockListener(iSpec.fObserverHandleA, fEnableId, 0, this);
    fNoteOnCountId = findOrCreateShared("NoteOnCount", 0.0f);
}

cNoiseBlock::~cNoiseBlock()
{
    removeBlockListeners();
    release();
}

void cNoiseBlock::release()
{
    // Gives back the one use count taken in selectType; clearing the pointer makes a second call,
    // as from the destructor, do nothing.
    if (fSupplier)
        fSupplier->ChangeUseCount(-1);
    fSupplier = nullptr;
}

void cNoiseBlock::prepare(double iSampleRate, int iBlockSize)
{
    abcEffectBlock::prepare(iSampleRate, iBlockSize);
    // Per-frame rise that takes the envelope from 0 to 1 in 10 ms; at 44.1 kHz that is 1/441.
    fAttackStep = static_cast<float>(1.0 / (iSampleRate * 0.01));
    // Counted in 64-frame chunks, not frames: 44100 * 0.125 / 64 + 0.5 is about 86.6.
    fHoldLength = saturateFrames(iSampleRate * 0.125 / 64.0 + 0.5);
    fEnvelope = 0.0f;
    // The decay step depends on the sample rate, so it must be recomputed on the next block.
    fCachedDecayTime = kUnsetValue;
}

void cNoiseBlock::objectChanged(int iId, int)
{
    if (iId == fEnableId && fEnable.get() > 0.5f)
        wake(0);
}

void cNoiseBlock::selectType(int iType)
{
    // A new type starts at its recording's beginning from silence. fType is set even when no
    // supplier is found, so a missing stack is not retried every block.
    release();
    fPosition = 0;
    fEnvelope = 0.0f;
    fType = iType;
    const std::shared_ptr<iMultiSample>& stack = fStacks[static_cast<size_t>(iType)];
    iSampleDataLayer* layer = nullptr;
    float gain = 0.0f;
    // Any failure leaves fSupplier null, and processAudio then returns before adding noise.
    if (!stack || !stack->GetAltByVelocity(127, true, &gain, &layer) || layer == nullptr)
        return;
    // The first voice channel of the current alternate that has a supplier.
    for (iAESampleDataSupplier* supplier : layer->GetCurrentAlt())
        if (supplier)
        {
            fSupplier = supplier;
            fSupplier->ChangeUseCount(1);
            fSupplier->RequestLoad(1, 0, -1);
            return;
        }
}

void cNoiseBlock::mix(int iFrames, int iChannels, float** ioBuffers, int iAt)
{
    float* left = iChannels > 0 ? ioBuffers[0] + iAt : nullptr;
    float* right = iChannels == 2 ? ioBuffers[1] + iAt : nullptr;
    auto add = [&](int k, float iGain)
    {
        if (left)
            left[k] += fNoiseLeft[k] * iGain;
        if (right)
            right[k] += fNoiseRight[k] * iGain;
    };
    // Gate closed: the envelope falls by fDecayStep a frame until 0. A step of 1 (DecayTime at 0)
    // cuts the noise within one frame.
    if (fHold == 0)
    {
        if (fEnvelope > 0.0f)
            for (int k = 0; k < iFrames; ++k)
            {
                fEnvelope = std::max(fEnvelope - fDecayStep, 0.0f);
                add(k, envelopeGain(fEnvelope) * fGain);
            }
        return;
    }
    // One hold count is used per chunk; processAudio sets or raises fHold before each call.
    --fHold;
    if (fEnvelope < 1.0f)
        for (int k = 0; k < iFrames; ++k)
        {
            fEnvelope = std::min(fEnvelope + fAttackStep, 1.0f);
            add(k, envelopeGain(fEnvelope) * fGain);
        }
    else
        for (int k = 0; k < iFrames; ++k)
            add(k, fGain);
}

void cNoiseBlock::processAudio(int iNumFrames, int iNumChannels, float** ioBuffers, float* ioLevel)
{
    if (!enableStep())
        return;
    const int channels = effectChannels(iNumChannels);
    const bool silent = *ioLevel == 0.0f;
    if (silent)
    {
        if (!(fNoiseLevel.get() > 0.0f) || !(fEnvelope > 0.0f))
        {
            fEnvelope = 0.0f;
            return;
        }
        // A silent input gets zeroed buffers and level 1, so the decaying or held noise is heard
        // alone. The gate is not scanned then, so it cannot reopen.
        for (int c = 0; c < iNumChannels; ++c)
            std::memset(ioBuffers[c], 0,
                        static_cast<size_t>(iNumFrames > 0 ? iNumFrames : 0) * sizeof(float));
        *ioLevel = 1.0f;
    }
    // The whole part, converted saturating; negative numbers and those above 6 give 6.
    const int whole = Model::truncateToInt(fNoiseType.get());
    const int type = whole < 0 || whole > kNoiseTypes - 1 ? kNoiseTypes - 1 : whole;
    if (type != fType)
        selectType(type);
    // Until the frames of this block are streamed in, the block adds nothing and the position
    // stays put.
    if (fSupplier == nullptr || !fSupplier->IsLoaded(fPosition, iNumFrames))
        return;

    const float level = fNoiseLevel.get();
    if (level != fCachedNoiseLevel)
    {
        fCachedNoiseLevel = level;
        // Above 1 the gain would grow without bound: -30 dB at most.
        fGain =
            level <= 0.0f ? 0.0f : std::pow(10.0f, ((std::min(level, 1.0f) - 1.0f) * 48.0f - 30.0f) / 20.0f);
    }
    const float gate = fGateLevel.get();
    if (gate != fCachedGateLevel)
    {
        fCachedGateLevel = gate;
        // Threshold spans 48 dB below full scale; the default 0.45 gives 10^-2.64, about 0.0023.
        fThreshold = gate <= 0.0f ? 0.0f : std::pow(10.0f, (gate - 1.0f) * 4.8f);
    }
    const float decay = fDecayTime.get();
    if (decay != fCachedDecayTime)
    {
        fCachedDecayTime = decay;
        // Past the taper's pole the time turns negative: held to "no decay", where the time grows to.
        const double seconds = static_cast<double>(ApplyKnobTaper(decay, 0.0024f)) * 2000.0;
        // Per-frame envelope drop, so that the fall from 1 to 0 takes `seconds`; it is held to at
        // most 1.
        fDecayStep =
            decay <= 0.0f
                ? 1.0f
                : static_cast<float>(seconds > 0.0 ? std::min(1.0 / (seconds * fSampleRate), 1.0) : 0.0);
    }
    // While notes are held, ++fHold here and --fHold in mix cancel out, keeping the noise
    // attacking or at full level. After the last note the gate closes at once, without the hold
    // length.
    const float held = readShared(fNoteOnCountId, 0.0f);
    const int scanned = channels == 2 ? 2 : channels;

    int d = 0;
    while (d < iNumFrames)
    {
        // Never more than what is left of the block.
        const int ask = std::min(kChunkFrames, iNumFrames - d);
        // The supplier may give fewer frames than asked; r <= 0 ends the block with the remaining
        // frames left without noise.
        const int r = std::min(fSupplier->ReadStereo(fPosition, ask, fNoiseLeft, fNoiseRight), ask);
        if (r <= 0)
            return;
        if (held > 0.0f)
        {
            if (fHold < INT_MAX)
                ++fHold;
        }
        else if (!silent)
        {
            // Any sample of the chunk over the threshold, in the first two channels, restarts the
            // hold at its full length.
            bool open = false;
            for (int c = 0; c < scanned && !open; ++c)
                for (int k = d; k < d + r; ++k)
                    if (std::fabs(ioBuffers[c][k]) > fThreshold)
                    {
                        open = true;
                        break;
                    }
            if (open)
                fHold = fHoldLength;
        }
        mix(r, channels, ioBuffers, d);
        // The position never wraps: past the recording's end the supplier gives zeros.
        fPosition = fPosition > INT_MAX - r ? INT_MAX : fPosition + r;
        d += r;
    }
}

} // namespace Block
