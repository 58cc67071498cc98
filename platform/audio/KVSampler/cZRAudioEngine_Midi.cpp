// MIDI handling of the sampler engine: controller and held-note state, the pedals as pseudo-notes, and
// the note trigger that walks a note's keymap rows into voice starts.
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/audio/KVSampler/SamplerCurves.h"
#include "platform/audio/KVSampler/cZRAudioEngine.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/iStore.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
// The head every voice start needs readable: frames 0..32767 of each used channel's supplier,
// checked in TryStartVoice and loaded in LoadHeadsBlocking.
constexpr int kHeadFrames = 32768;
// Stroke-type ids 0..126 are keys; every other id names a stroke type.
constexpr int kFirstStrokeTypeId = 127;

// A pedal controller counts as down from 64, as MIDI switch controllers do.
bool IsDown(int v)
{
    return v >= 64;
}

// The copy keeps the cause's time and other fields and gets a new status and new data bytes;
// pseudo-notes also clear fSpare.
cMidiEvent Derived(const cMidiEvent& iCause, int iStatus, int iData1, int iData2, bool iPseudo)
{
    cMidiEvent e = iCause;
    e.fStatus = uint8_t(iStatus);
    e.fData1 = uint8_t(iData1);
    e.fData2 = uint8_t(iData2);
    if (iPseudo)
        e.fSpare = 0;
    return e;
}
} // namespace

void cZRAudioEngine::HandleMidiEvent(const cMidiEvent& iEvent)
{
    // Only events whose time lies outside -1..63 are traced.
    if (IsTraceEnabled() && (iEvent.fTime < -1 || iEvent.fTime > 63))
        QRV_TRACE("Midi msg: %d(%x)\t%d(%02x): %d(%02x), %d(%02x), %d(%02x)", int(iEvent.fTime),
                  unsigned(iEvent.fTime), iEvent.fStatus, iEvent.fStatus, iEvent.fData1, iEvent.fData1,
                  iEvent.fData2, iEvent.fData2, iEvent.fSpare, iEvent.fSpare);
    // Data bytes have the top bit clear; anything else is not MIDI.
    if (iEvent.fData1 >= 0x80 || iEvent.fData2 >= 0x80)
        return;
    const int type = iEvent.fStatus & 0xF0;
    // c is the MIDI channel 0..15, the first index of every per-channel state array.
    const int c = iEvent.fStatus & 0x0F;
    const int note = iEvent.fData1;
    // A note-on with velocity 0 falls through to the note-off branch below, as MIDI allows.
    if (type == 0x90 && iEvent.fData2 > 0)
    {
        // A new press cancels a release that sustain kept pending for this note.
        ++fHeldCount[c][note];
        fSustainPending[c][note] = 0;
        // With sustain down, a pedal-down sample is triggered first and then the normal attack.
        if (IsDown(fControllers[c][64]))
            TriggerNote(iEvent, eTriggerMode_PedalDown);
        TriggerNote(iEvent, eTriggerMode_Normal);
        return;
    }
    if (type == 0x80 || type == 0x90)
    {
        // A note-on with velocity 0 is rewritten as a real note-off, status 0x80 with velocity 0,
        // so TriggerNote sees an off.
        const cMidiEvent off = type == 0x90 ? Derived(iEvent, 0x80 | c, note, 0, false) : iEvent;
        fHeldCount[c][note] = 0;
        // With sustain down, the release waits for sustain up. With sostenuto down and the note
        // caught by it, the release waits for sostenuto up.
        if (IsDown(fControllers[c][64]))
        {
            fSustainPending[c][note] = 1;
            return;
        }
        if (IsDown(fControllers[c][66]) && fSostenutoHeld[c][note])
            return;
        // The sostenuto mark is cleared after the release is triggered, so a later press of this
        // note is not caught.
        TriggerNote(off, eTriggerMode_Normal);
        fSostenutoHeld[c][note] = 0;
        return;
    }
    if (type == 0xB0)
        HandleControlChange(iEvent);
}

void cZRAudioEngine::PseudoNote(const cMidiEvent& iCause, int iOnNote, int iOffNote)
{
    const int c = iCause.fStatus & 0x0F;
    // Each pedal edge sounds as an on of one pseudo-key and an off of its partner, both at
    // velocity 64 in noise mode: sustain down plays on 1 and off 2, sustain up on 2 and off 1;
    // sostenuto uses 3 and 4, the soft pedal 5 and 6.
    TriggerNote(Derived(iCause, 0x90 | c, iOnNote, 64, true), eTriggerMode_Noise);
    TriggerNote(Derived(iCause, 0x80 | c, iOffNote, 64, true), eTriggerMode_Noise);
}

void cZRAudioEngine::NoteOffToTrigger(const cMidiEvent& iCause, int iChannel, int iNote)
{
    // A deferred note-off at velocity 64; it is not a pseudo-note, so fSpare keeps the cause's
    // value.
    TriggerNote(Derived(iCause, 0x80 | iChannel, iNote, 64, false), eTriggerMode_Normal);
}

void cZRAudioEngine::HandleControlChange(const cMidiEvent& iEvent)
{
    const int c = iEvent.fStatus & 0x0F;
    const int n = iEvent.fData1;
    const int v = iEvent.fData2;
    const int old = fControllers[c][n];
    // down and up are edges across 64 against the stored value. A value that stays on one side
    // triggers nothing: sustain 80 followed by 100 gives no second pseudo-note.
    const bool down = IsDown(v) && !IsDown(old);
    const bool up = !IsDown(v) && IsDown(old);
    switch (n)
    {
    case 64:
        if (down)
            PseudoNote(iEvent, 1, 2);
        else if (up)
        {
            // On sustain up, each pending release fires unless sostenuto caught the note or the
            // note is held again.
            for (int k = 0; k < 128; ++k)
            {
                if (!fSustainPending[c][k])
                    continue;
                if (!fSostenutoHeld[c][k] && fHeldCount[c][k] == 0)
                    NoteOffToTrigger(iEvent, c, k);
                fSustainPending[c][k] = 0;
            }
            // Pedal-down voices are released after the deferred note-offs and before the up
            // pseudo-note.
            fVoicePool->ReleasePedalDownVoices();
            PseudoNote(iEvent, 2, 1);
        }
        break;
    case 66:
        if (down)
        {
            // Sostenuto catches only the notes held at the moment it goes down.
            for (int k = 0; k < 128; ++k)
                if (fHeldCount[c][k] != 0)
                    fSostenutoHeld[c][k] = 1;
            PseudoNote(iEvent, 3, 4);
        }
        else if (up)
        {
            for (int k = 0; k < 128; ++k)
            {
                if (!fSostenutoHeld[c][k])
                    continue;
                // While sustain is down, caught notes become sustain-pending, and the sustain-up
                // pass checks whether they are still held. Otherwise caught notes that are no
                // longer held get their note-off now.
                if (IsDown(fControllers[c][64]))
                    fSustainPending[c][k] = 1;
                else if (fHeldCount[c][k] == 0)
                    NoteOffToTrigger(iEvent, c, k);
                fSostenutoHeld[c][k] = 0;
            }
            PseudoNote(iEvent, 4, 3);
        }
        break;
    case 67:
        if (down)
            PseudoNote(iEvent, 5, 6);
        else if (up)
            PseudoNote(iEvent, 6, 5);
        break;
    case 120:
        // Controller 120 releases all voices of the pool, whatever the channel c.
        fVoicePool->ReleaseAll();
        break;
    case 121:
        // Controller 121 zeros the channel's controllers, restores 7 to 100 and 10 to 64, and
        // recentres the shared PitchBend object. The held and pedal arrays are left as they are.
        std::fill(std::begin(fControllers[c]), std::end(fControllers[c]), int8_t(0));
        fControllers[c][7] = 100;
        fControllers[c][10] = 64;
        if (fPitchBendId >= 0)
            fStore->setFloat(fPitchBendId, 0.5f);
        break;
    default:
        break;
    }
    // The value is stored after the switch, so the edge tests above compare against the previous
    // value. For 121 it writes controller 121's own value over the cleared array.
    fControllers[c][n] = int8_t(v);
}

void cZRAudioEngine::TriggerNote(const cMidiEvent& iEvent, eTriggerMode iMode)
{
    const bool isOff = (iEvent.fStatus & 0xF0) == 0x80;
    const int c = iEvent.fStatus & 0x0F;
    const int note = iEvent.fData1 & 0x7F;
    const int velocity = iEvent.fData2;
    float rowGain = 1.0f;
    bool primaryOpen = false;
    // The note's keymap rows are walked in order; a row with a negative stroke-type index ends the
    // list.
    for (const cAEKeymapEntry& row : fGlobals->GetNoteEntries(note))
    {
        if (row.fStrokeTypeIndex < 0)
            break;
        // Row channel 0 matches any channel; otherwise row channels 1..16 are matched against c +
        // 1.
        if (row.fMidiChannel != 0 && row.fMidiChannel != c + 1)
            continue;
        cAEKPSlotParams& slot = *fSlots[size_t(row.fSlotIndex)];
        int kind = 0;
        float kindGain = 1.0f;
        bool releaseLike = false;
        // The mode chooses the sample kind used for the selection lookups: 3 for noise, 2 for
        // pedal down, 1 for a release on a note-off, 0 for the attack. Each kind brings its own
        // slot gain.
        if (iMode == eTriggerMode_Noise)
        {
            kind = 3;
            kindGain = slot.fNoisesGain;
            releaseLike = true;
        }
        else if (iMode == eTriggerMode_PedalDown)
        {
            if (slot.GetActiveSelection(2) == 0)
                continue;
            kind = 2;
            kindGain = slot.fPedalDownGain;
        }
        else if (isOff)
        {
            // With note-off mode set, the envelopes of the row's own group are released even when
            // the slot has no release selection.
            if (slot.fNoteOffMode)
                fVoicePool->ReleaseEnvelopesOfGroup(row.fOwnGroup);
            if (slot.GetActiveSelection(1) == 0)
                continue;
            kind = 1;
            kindGain = slot.fReleaseGain;
            releaseLike = true;
        }
        // Secondary rows play only after the primary row before them has started a voice, because
        // primaryOpen stays true until TryStartVoice succeeds. rowGain is reset only at a primary
        // row, so a secondary's gain factors multiply onto its primary's.
        if (!row.fSecondary)
        {
            rowGain = 1.0f;
            primaryOpen = true;
        }
        else if (primaryOpen)
            continue;
        if (!slot.fAnyChannelUsed || slot.fSilenced)
            continue;
        const int selection = slot.GetActiveSelection(kind);
        // A slot whose requested selection differs from its active one is skipped for this kind.
        if (slot.GetRequestedSelection(kind) != selection)
            continue;
        const int strokeId = slot.GetSlot().fStrokeTypeIds[size_t(row.fStrokeTypeIndex)];
        int key = strokeId;
        // Keys 0..126 are transposed, checked against the slot's note range, lowered by fRateShift
        // and must then lie in 0..127. Key 60 with transpose 2 and rate shift 12 is range-checked
        // as 62 and looked up as 50. Stroke-type ids and noise keys pass unchanged.
        if (iMode != eTriggerMode_Noise && key >= 0 && key < kFirstStrokeTypeId)
        {
            key += slot.fNoteTranspose;
            if (key < slot.fNoteRangeLow || key > slot.fNoteRangeHigh)
                continue;
            key -= slot.fRateShift;
            if (key < 0 || key > 127)
                continue;
            // Releases are skipped from fDisableReleaseFromKey upwards, tested on the shifted key.
            if (isOff && key >= slot.fDisableReleaseFromKey)
                continue;
        }
        std::shared_ptr<iMultiSample> stack =
            fQuilloGlobals ? fQuilloGlobals->findStack(selection, key) : nullptr;
        if (!stack)
            continue;
        if (row.fGainParamId >= 0)
        {
            const float v = fStore->getFloat(row.fGainParamId);
            // A gain parameter below 1e-5, or NaN, mutes the row.
            if (!(v >= 1e-5f))
                continue;
            rowGain *= KPGainToLinear(std::min(v, 1.0f)); // held to its range: the curve overflows past 40
        }
        if (row.fGainController >= 0 && row.fGainController < 128)
        {
            int k = fControllers[c][row.fGainController];
            if (row.fGainInvert)
                k = 127 - k;
            // A controller scales the gain by (k/127)^gamma: k 64 with gamma 2 gives about 0.254.
            rowGain *= std::pow(float(k) / 127.0f, row.fGainGamma);
        }

        cAEVoice* previous = nullptr;
        float releaseGain = 0.0f, fadeFactor = 1.0f;
        int followVelocity = 0;
        iSampleDataLayer* layer = nullptr;
        float layerTop = 0.0f, offsetInLayer = 0.0f;
        // A level-following row takes its velocity from the loudest voice of the choke group, or
        // of its own group on a note-off. Levels from -80 to -20 dB map onto 1..127: level 0.01,
        // which is -40 dB, gives 40*126/60 + 1 = 85.
        if (row.fLevelFollows)
        {
            float level = 0.0f;
            previous = fVoicePool->FindLoudestOfGroupAsLevel(isOff ? row.fOwnGroup : row.fChokeGroup, &level);
            if (previous && level > 0.0f)
                followVelocity = int(
                    std::clamp((20.0f * std::log10(level) + 80.0f) * 126.0f / 60.0f + 1.0f, 1.0f, 127.0f));
        }
        else if (isOff)
        {
            float loudness = 0.0f;
            previous = fVoicePool->FindLoudestOfGroup(row.fOwnGroup, &loudness);
            if (previous)
            {
                // On a note-off the release takes the layer at the playing voice's layer position.
                // Its gain is the voice's loudness relative to its last layer, capped at 1, times
                // 0.42, divided by the layer's top level in linear terms. Without such a layer,
                // the loudness itself is the gain.
                if (stack->PickByPosition(previous->GetLayerPosition(), &layer, &layerTop, &offsetInLayer))
                {
                    const float last = previous->fStack ? previous->fStack->EvalLastLayer() : 0.0f;
                    releaseGain = std::min(1.0f, loudness / std::pow(10.0f, last / 20.0f)) * 0.42f /
                                  std::pow(10.0f, layerTop / 20.0f);
                    if (releaseLike && slot.fLongerCrossFade > 0.0f)
                    {
                        // The longer crossfade shrinks the fade factor most on low keys: x runs
                        // from 0 at key 20 to 1 at key 64, so keys from 64 up keep a factor of 1.
                        const float x = float(std::clamp(key - 20, 0, 44)) / 44.0f;
                        fadeFactor =
                            1.0f / (1.0f + slot.fLongerCrossFade * std::pow(10.0f, layerTop / 20.0f) *
                                               (1.0f - x) * (1.0f - x));
                    }
                }
                else
                {
                    layer = nullptr;
                    releaseGain = loudness;
                }
            }
        }
        // Release and noise starts first release the row's own group; the flag passed is false
        // only for noise.
        if (releaseLike)
            fVoicePool->ReleaseGroup(row.fOwnGroup, iMode != eTriggerMode_Noise, fadeFactor);

        // Velocity 1..127 maps to 0..1. On an attack, the soft pedal scales it down by up to 1 -
        // fSoftPedalAmount when controller 67 is at 127.
        float vel = float(velocity - 1) / 126.0f;
        if (!isOff && fControllers[c][67] != 0)
            vel *= 1.0f - (1.0f - slot.fSoftPedalAmount) * float(fControllers[c][67]) / 127.0f;
        float gain = 1.0f;
        // Without a layer from the release path, one is chosen here: level-following rows by the
        // derived velocity, the non-legacy path by the layer curve taken as a position in
        // 1/127..1, and legacy trigging by the raw velocity.
        if (!layer)
        {
            if (row.fLevelFollows)
            {
                if (!stack->GetAltByVelocity(followVelocity, !slot.fUseAlts, &gain, &layer))
                    continue;
                gain *= rowGain;
            }
            else if (slot.fLegacyTrigging == 0.0f)
            {
                const float curve =
                    ParamCurve(vel, slot.fLayerByVelMin, slot.fLayerByVelMax, slot.fLayerByVelCurve) * 127.0f;
                const float p =
                    float(std::clamp(std::isfinite(curve) ? Model::truncateToInt(curve) : 1, 1, 127)) /
                    127.0f;
                if (!stack->PickByPosition(p, &layer, &layerTop, &offsetInLayer))
                    continue;
                // The layer's top level in dB is divided out: a top of 6 dB divides the gain by
                // about 2.
                gain = rowGain / std::pow(10.0f, layerTop / 20.0f);
            }
            else
            {
                if (!stack->GetAltByVelocity(velocity, !slot.fUseAlts, &gain, &layer))
                    continue;
                gain *= rowGain;
            }
        }
        if (!row.fLevelFollows && !isOff && slot.fLegacyTrigging == 0.0f)
        {
            // On the non-legacy attack path, the gain is multiplied by the square of the velocity
            // amp curve. On a note-off that does not follow level, the release gain replaces the
            // gain.
            const float a = ParamCurve((vel * 126.0f + 1.0f) / 127.0f, slot.fAmpByVelMin, slot.fAmpByVelMax,
                                       slot.fAmpByVelCurve);
            gain *= a * a;
        }
        else if (isOff && !row.fLevelFollows)
            gain = releaseGain;

        double ratio = stack->GetPitchRatio();
        // The per-note tuning in semitones multiplies the stack's pitch ratio, and the slot's rate
        // shift ratio follows.
        const float tuning = fStore->getFloat(fNoteTuningIds[note]);
        if (tuning != 0.0f && std::isfinite(tuning))
            ratio *= std::pow(2.0, double(tuning) / 12.0);
        ratio *= double(slot.fRateShiftRatio);
        gain *= kindGain;

        // With alternates in use, the layer's current alternate is taken and committed only after
        // a successful start. Otherwise the alternate is index 0 when the layer-by-velocity range
        // is a single value, else the one for the velocity.
        const cAEAlternate& alt =
            slot.fUseAlts ? layer->GetCurrentAlt()
                          : layer->GetAlt(slot.fLayerByVelMin == slot.fLayerByVelMax ? 0 : velocity);
        cAEStartRequest request;
        request.fRow = &row;
        request.fSlot = &slot;
        request.fAlternate = &alt;
        request.fVelocity = vel;
        request.fGain = gain;
        request.fChannelGains = stack->GetChannelGains();
        request.fFrameOffset = iEvent.fTime;
        request.fPrevious = previous;
        request.fRatio = ratio;
        request.fMode = iMode;
        request.fLayer = layer;
        request.fStack = std::move(stack);
        // A started voice clears primaryOpen, so the following secondary rows may play, and raises
        // fNoteStarted for the render's bend update.
        if (TryStartVoice(request))
        {
            if (slot.fUseAlts)
                layer->CommitAlt();
            primaryOpen = false;
            fNoteStarted = true;
        }
    }
}

bool cZRAudioEngine::LoadHeadsBlocking(const cAEStartRequest& r)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(kOfflineHeadLoadSeconds);
    for (;;)
    {
        // Each pass loads every used channel whose head is not readable and keeps the largest
        // outcome. All Done ends the wait. Failed gives up at once and counts one timeout.
        // Anything else retries every millisecond until the deadline.
        eBlockingLoad worst = eBlockingLoad_Done;
        for (int i = 0; i < kAENumVoiceChannels; ++i)
        {
            iAESampleDataSupplier* supplier = (*r.fAlternate)[size_t(i)];
            if (supplier && r.fSlot->fUsedChannels[i] && !supplier->IsLoaded(0, kHeadFrames))
                worst = std::max(worst, supplier->LoadBlocking(0, kHeadFrames));
        }
        if (worst == eBlockingLoad_Done)
            return true;
        if (worst == eBlockingLoad_Failed)
        {
            fOfflineHeadTimeouts.fetch_add(1);
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline)
        {
            // A disk this slow would cost every later note of the render the whole bound again.
            fOfflineWaitGivenUp = true;
            fOfflineHeadTimeouts.fetch_add(1);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool cZRAudioEngine::TryStartVoice(cAEStartRequest& r)
{
    const cAEKPSlotParams& slot = *r.fSlot;
    bool missing = false;
    for (int i = 0; i < kAENumVoiceChannels; ++i)
    {
        iAESampleDataSupplier* supplier = (*r.fAlternate)[size_t(i)];
        if (!supplier || !slot.fUsedChannels[i])
            continue;
        // Every used channel missing its head gets a load request for its first kHeadFrames
        // frames, even when the note then gives up.
        if (!supplier->IsLoaded(0, kHeadFrames))
        {
            supplier->RequestLoad(2, 0, kHeadFrames);
            missing = true;
        }
    }
    if (missing)
    {
        // In real time a missing head drops the note. Offline, the note waits in
        // LoadHeadsBlocking, unless an earlier wait of this render ran out; in that case the note
        // is counted as a timeout at once.
        if (!(fNonRealtimeId >= 0 && fStore->getFloat(fNonRealtimeId) != 0.0f))
            return false;
        if (fOfflineWaitGivenUp)
        {
            fOfflineHeadTimeouts.fetch_add(1);
            return false;
        }
        if (!LoadHeadsBlocking(r))
            return false;
    }
    // The host time is stored in the engine state just before the voice starts.
    fEngineState.fHostTimeSeconds = GetHostTimeSeconds();
    fVoicePool->StartVoice(r);
    // With TraceFilenames set and tracing on, only the first used channel's supplier name is
    // traced for each start.
    if (fTraceFilenamesId >= 0 && fStore->getFloat(fTraceFilenamesId) != 0.0f && IsTraceEnabled())
        for (int i = 0; i < kAENumVoiceChannels; ++i)
            if (iAESampleDataSupplier* supplier = (*r.fAlternate)[size_t(i)];
                supplier && slot.fUsedChannels[i])
            {
                QRV_TRACE("Sampler Trig: %s", supplier->GetName().c_str());
                break;
            }
    return true;
}
