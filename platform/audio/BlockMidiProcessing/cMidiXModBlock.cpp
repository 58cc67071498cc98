/*
 * Reads incoming MIDI to publish performance state into model parameters, passing on every event
 * not rejected by isMalformedNoteOrController and rewriting only note-on velocities. Settings
 * arrive through objectChanged and are cached in members, while pedal parameters changed from the
 * GUI wake the block and are sent as controllers in a block without input. Each processEvents call
 * refreshes the source switches, handles notes, controllers, channel pressure and pitch bend in
 * order, and writes XMod once at the end when a source changed. Note tracking (fSounding,
 * fHeldBySustain, fSoundingCount) is shared by noteOn, noteOff and the pedal and mode controllers,
 * and mirrored to NoteOnCount.
 */
#include "platform/audio/BlockMidiProcessing/cMidiXModBlock.h"

#include "midi/MidiEventUtils.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/ParamSets.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Block
{

namespace
{

// Controller numbers in ePedal order, matching kPedalNames: sustain 64, soft 67, sostenuto 66.
constexpr uint8_t kPedalControllers[3] = {64, 67, 66};
constexpr const char* kPedalNames[3] = {"SustainPedalDown", "SoftPedalDown", "SostenutoPedalDown"};

// A model value as a switch: above 0.5 is on.
bool isOn(float iValue)
{
    return iValue > 0.5f;
}

// A finite value, or the default.
float finiteOr(float iValue, float iDefault)
{
    return std::isfinite(iValue) ? iValue : iDefault;
}

} // namespace

cMidiXModBlock::cMidiXModBlock(const cBlockSpec& iSpec) : abcMidiFilter(iSpec), fStore(iSpec.fStore)
{
    const auto find = [&](const char* iName, float iDefault)
    { return Model::findOrCreateFloatObject(fStore, iName, iDefault); };
    fXModId = createParamWithAudioToGui(fStore, "XMod", 0.0f);
    fModEnableId = find("XModMidiModulationEnable", 1.0f);
    fAftertouchEnableId = find("XModMidiAftertouchEnable", 0.0f);
    fCCEnableId = find("XModMidiCCNumberEnable", 0.0f);
    fCCNumberId = find("XModMidiCCNumber", 0.0f);
    fLearnId = find("XModMidiCCNumberLearn", 0.0f);
    fPitchBendId = createParamWithAudioToGui(fStore, "PitchBend", 0.5f);
    for (int p = 0; p < ePedal_Count; ++p)
        fPedalIds[p] = createParamWithAudioToGui(fStore, kPedalNames[p], 0.0f);
    fLedId = createParamWithAudioToGui(fStore, "MidiEventLed", 0.0f);
    fLastNoteOn.bind(fStore, createParamWithAudioToGui(fStore, "MidiLastNoteOn", 0.0f), nullptr, 0, nullptr);
    fNoteOnCountId = find("NoteOnCount", 0.0f);
    fResponseId = find("GlobalVelocityResponse", 0.5f);
    fMinId = find("GlobalVelocityResponseMin", 0.0f);
    fMaxId = find("GlobalVelocityResponseMax", 1.0f);
    fVelRangeCCId = find("VelocityRangeByMidiCCNumber", 17.0f);
    fVelRangeEnableId = find("VelocityRangeByMidiCCNumberEnable", 0.0f);
    fVolumeCCId = find("VolumeByMidiCCNumber", 7.0f);
    fVolumeEnableId = find("VolumeByMidiCCNumberEnable", 0.0f);
    fVolumeValueId = find("VolumeByMidiCCNumberValue", 1.0f);

    // User id 0 marks the pedals and 1 the settings, which objectChanged tells apart; the source
    // enables and the CC number are read each block instead.
    for (int id : fPedalIds)
        addBlockListener(iSpec.fObserverHandleA, id, 0, this);
    for (int id :
         {fResponseId, fMinId, fMaxId, fVelRangeCCId, fVolumeCCId, fVelRangeEnableId, fVolumeEnableId})
        addBlockListener(iSpec.fObserverHandleA, id, 1, this);
}

cMidiXModBlock::~cMidiXModBlock()
{
    removeBlockListeners();
}

void cMidiXModBlock::objectChanged(int iId, int iUserId)
{
    if (iUserId != 1)
    {
        wake(0);
        return;
    }
    const float value = fStore->getFloat(iId);
    if (iId == fResponseId)
        fResponse = std::clamp(finiteOr(value, 0.5f), 0.001f, 0.999f);
    else if (iId == fMinId)
        fMin = finiteOr(value, 0.0f);
    else if (iId == fMaxId)
        fMax = finiteOr(value, 1.0f);
    else if (iId == fVelRangeCCId)
        fVelRangeCC = static_cast<uint8_t>(Model::truncateToInt(value) & 0xFF);
    else if (iId == fVolumeCCId)
        fVolumeCC = static_cast<uint8_t>(Model::truncateToInt(value) & 0xFF);
    else if (iId == fVelRangeEnableId)
        fVelRangeOn = value != 0.0f;
    else if (iId == fVolumeEnableId)
    {
        fVolumeOn = value != 0.0f;
        // Turning volume control off resets the published volume to full.
        if (!fVolumeOn)
        {
            fVolumeValue = 1.0f;
            fStore->setFloat(fVolumeValueId, 1.0f);
        }
    }
    else
    {
        try
        {
            QRV_THROW(std::runtime_error("cMidiXModBlock objectChanged unexpected change!"));
        }
        catch (const std::exception&)
        {
        }
    }
}

void cMidiXModBlock::sendPedalsFromModel()
{
    for (int p = 0; p < ePedal_Count; ++p)
    {
        // Sent only when the model differs from fPedalDown; setPedal keeps both in step for pedals
        // from MIDI, so those are not echoed back.
        const bool down = isOn(fStore->getFloat(fPedalIds[p]));
        if (down != fPedalDown[p])
        {
            fPedalDown[p] = down;
            // On channel 1 (status 0xB0) at time 0.
            fOutEvents.push(makeMidiEvent(0, 0xB0, kPedalControllers[p], down ? 127 : 0));
        }
    }
}

void cMidiXModBlock::readSourceSwitches()
{
    // Toggling a source resets its value and fine part and forces an XMod rewrite, so a source
    // switched off stops contributing.
    const auto update = [this](cSource& ioSource, int iEnableId)
    {
        const bool on = isOn(fStore->getFloat(iEnableId));
        if (on != ioSource.fOn)
        {
            ioSource.fOn = on;
            ioSource.fValue = 0.0f;
            ioSource.fFine = 255;
            fXModDirty = true;
        }
    };
    update(fModulation, fModEnableId);
    update(fAftertouch, fAftertouchEnableId);
    update(fChosen, fCCEnableId);
    if (!fChosen.fOn)
        return;
    const int n = Model::truncateToInt(fStore->getFloat(fCCNumberId));
    // Out-of-range numbers become 255, which no controller byte matches; controllers below 32 take
    // their fine part 32 higher, e.g. 7 pairs with 39.
    const uint8_t chosen = n >= 0 && n <= 127 ? static_cast<uint8_t>(n) : 255;
    if (chosen != fChosenCC)
    {
        fChosenCC = chosen;
        fChosenFineCC = chosen < 32 ? static_cast<uint8_t>(chosen + 32) : 255;
        fChosen.fValue = 0.0f;
        fChosen.fFine = 255;
        fXModDirty = true;
    }
}

float cMidiXModBlock::velocityCurve(int iVelocity) const
{
    // Velocity 1 maps to x = 0 and 127 to x = 1. The curve is linear at r = 0.5 and bends up above
    // it: r = 0.75, x = 0.5 gives 0.375 / 0.5 = 0.75. The result is then scaled into fMin .. fMax.
    const float x = static_cast<float>(iVelocity - 1) / 126.0f;
    const float r = fResponse;
    float y = x * r / ((2.0f * r - 1.0f) * x + 1.0f - r) * (fMax - fMin) + fMin;
    if (fVelRangeOn)
        y = fVelRange > 0.5f ? 1.0f - (1.0f - y) * 2.0f * (1.0f - fVelRange) : y * 2.0f * fVelRange;
    return y;
}

void cMidiXModBlock::writeNoteOnCount()
{
    fStore->setFloat(fNoteOnCountId, static_cast<float>(fSoundingCount));
}

void cMidiXModBlock::noteOn(cMidiEvent& ioEvent)
{
    const int note = ioEvent.fData1;
    // A repeated note-on of a sounding note is not counted twice.
    if (!fSounding[note])
    {
        ++fSoundingCount;
        writeNoteOnCount();
    }
    fSounding[note] = 1;
    fHeldBySustain[note] = 0;
    // Curve 0 .. 1 maps to velocity 1 .. 127; a NaN fails the self-comparison below and becomes 1.
    const float velocity = 1.0f + std::trunc(126.0f * velocityCurve(ioEvent.fData2));
    // Curves beyond 0 .. 1 (a minimum or maximum outside it) still give a velocity byte.
    ioEvent.fData2 = static_cast<uint8_t>(std::clamp(velocity == velocity ? velocity : 1.0f, 1.0f, 127.0f));
    fLastNote = note;
}

void cMidiXModBlock::noteOff(int iNote)
{
    // A note-off of a note not sounding changes nothing; under sustain the note stays counted
    // until the pedal goes up.
    if (!fSounding[iNote])
        return;
    if (fPedalDown[ePedal_Sustain])
    {
        fHeldBySustain[iNote] = 1;
        return;
    }
    fSoundingCount = std::max(fSoundingCount - 1, 0);
    writeNoteOnCount();
    fSounding[iNote] = 0;
    fHeldBySustain[iNote] = 0;
}

void cMidiXModBlock::setPedal(int iPedal, bool iDown)
{
    fPedalDown[iPedal] = iDown;
    fStore->setFloat(fPedalIds[iPedal], iDown ? 1.0f : 0.0f);
}

void cMidiXModBlock::releaseSustainedNotes()
{
    int released = 0;
    for (int note = 0; note < 128; ++note)
        if (fHeldBySustain[note])
        {
            fHeldBySustain[note] = 0;
            fSounding[note] = 0;
            ++released;
        }
    // The count drops by the number released, never below 0.
    fSoundingCount = std::max(fSoundingCount - released, 0);
    writeNoteOnCount();
}

void cMidiXModBlock::clearAllNotes()
{
    std::fill(std::begin(fSounding), std::end(fSounding), 0);
    std::fill(std::begin(fHeldBySustain), std::end(fHeldBySustain), 0);
    fSoundingCount = 0;
    writeNoteOnCount();
}

void cMidiXModBlock::controller(const cMidiEvent& iEvent, bool& ioLearnOn)
{
    const int cc = iEvent.fData1;
    const int value = iEvent.fData2;
    // A 14-bit controller: coarse and fine when a fine part was seen, else coarse alone.
    const auto coarse = [value](cSource& ioSource)
    {
        // With a fine part, 64 and 0 give 8192 / 16383, about 0.5; the fine part stays stored and
        // applies to every later coarse value until the source is reset.
        ioSource.fValue = ioSource.fFine != 255 ? static_cast<float>(value * 128 + ioSource.fFine) / 16383.0f
                                                : static_cast<float>(value) / 127.0f;
    };
    if (fModulation.fOn)
    {
        if (cc == 1)
        {
            coarse(fModulation);
            fXModDirty = true;
        }
        else if (cc == 33)
            fModulation.fFine = static_cast<uint8_t>(value);
    }
    if (fChosen.fOn)
    {
        if (cc == fChosenCC)
        {
            coarse(fChosen);
            fXModDirty = true;
        }
        else if (cc == fChosenFineCC)
            fChosen.fFine = static_cast<uint8_t>(value);
    }
    // Learns the first controller outside the fine range 32 .. 63, once per block through the
    // caller's flag; the learned number drives XMod only after the switch and number are read
    // again.
    if (ioLearnOn && (cc < 32 || cc > 63))
    {
        fStore->setFloat(fCCNumberId, static_cast<float>(cc));
        fStore->setFloat(fLearnId, 0.0f);
        ioLearnOn = false;
        fChosen.fOn = false; // until its switch is read again in the next block
    }
    if (fVolumeOn && cc == fVolumeCC)
    {
        const float v = static_cast<float>(value) / 127.0f;
        // Squared for a volume taper: 64 gives about 0.254.
        fVolumeValue = v * v;
        fStore->setFloat(fVolumeValueId, fVolumeValue);
    }
    if (fVelRangeOn && cc == fVelRangeCC)
        fVelRange = static_cast<float>(value) / 127.0f;
    switch (cc)
    {
    // Values above 63 mean down; a sustain release frees the notes it held.
    case 64:
        setPedal(ePedal_Sustain, value > 63);
        if (value <= 63)
            releaseSustainedNotes();
        break;
    case 67:
        setPedal(ePedal_Soft, value > 63);
        break;
    case 66:
        setPedal(ePedal_Sostenuto, value > 63);
        break;
    case 120:
        clearAllNotes();
        break;
    case 123:
        // All Notes Off under sustain holds every sounding note until the pedal goes up instead of
        // clearing them.
        if (fPedalDown[ePedal_Sustain])
        {
            for (int note = 0; note < 128; ++note)
                if (fSounding[note])
                    fHeldBySustain[note] = 1;
        }
        else
            clearAllNotes();
        break;
    // Reset All Controllers zeroes the wheel and pressure, resets a chosen controller to 0 or 1.0
    // by its number, centers the bend and lifts all pedals in the model.
    case 121:
        fModulation.fValue = 0.0f;
        fAftertouch.fValue = 0.0f;
        if (fChosen.fOn && (fChosenCC == 1 || fChosenCC == 11 || (fChosenCC >= 64 && fChosenCC <= 67)))
        {
            fChosen.fValue = 0.0f;
            fChosen.fFine = 255;
        }
        else if (fChosen.fOn && fChosenCC >= 98 && fChosenCC <= 101)
        {
            fChosen.fValue = 1.0f;
            fChosen.fFine = 255;
        }
        fStore->setFloat(fPitchBendId, 0.5f);
        for (int p = 0; p < ePedal_Count; ++p)
            setPedal(p, false);
        fXModDirty = true;
        break;
    default:
        break;
    }
}

void cMidiXModBlock::processEvents(int, int, int iInCount, const cMidiEvent* iInEvents)
{
    // The activity counter steps once per block with input and wraps below 9999, e.g. 9998 goes to
    // 0; pedals from the model are sent only in blocks without input.
    if (iInCount > 0)
        fStore->setFloat(
            fLedId, static_cast<float>((Model::truncateToInt(fStore->getFloat(fLedId)) % 9999 + 1) % 9999));
    else
        sendPedalsFromModel();
    readSourceSwitches();
    bool learnOn = isOn(fStore->getFloat(fLearnId));
    bool noteOnOut = false;
    for (int i = 0; i < iInCount; ++i)
    {
        cMidiEvent event = iInEvents[i];
        if (isMalformedNoteOrController(event))
            continue;
        const int kind = event.fStatus & 0xF0;
        // A note-on with velocity 0 counts as a note-off.
        if (kind == 0x90 && event.fData2 > 0)
        {
            noteOn(event);
            noteOnOut = true;
        }
        else if (kind == 0x80 || kind == 0x90)
            noteOff(event.fData1);
        else if (kind == 0xB0)
            controller(event, learnOn);
        else if (kind == 0xD0 && fAftertouch.fOn)
        {
            fAftertouch.fValue = static_cast<float>(event.fData1 & 0x7F) / 127.0f;
            fXModDirty = true;
        }
        else if (kind == 0xE0)
        {
            const int bend = (event.fData2 & 0x7F) * 128 + (event.fData1 & 0x7F);
            // Bend over 16384: center 8192 gives 0.5, and the top value 16383 is lifted to exactly
            // 1.0.
            fStore->setFloat(fPitchBendId, static_cast<float>(bend == 16383 ? 16384 : bend) / 16384.0f);
        }
        // Every accepted event is passed on, note-ons with their reshaped velocity.
        fOutEvents.push(event);
    }
    if (fXModDirty)
    {
        fXModDirty = false;
        // Sources add up, capped at 1, and are written once per block only when one changed.
        fStore->setFloat(fXModId, std::min(fAftertouch.fValue + fModulation.fValue + fChosen.fValue, 1.0f));
    }
    if (noteOnOut)
        fLastNoteOn.set(static_cast<float>(fLastNote));
}

std::shared_ptr<iBlock> createMidiXModBlock(const cBlockSpec& iSpec)
{
    QRV_TRACE_SCOPE("Block::createMidiXModBlock");
    return std::make_shared<cMidiXModBlock>(iSpec);
}

} // namespace Block
