/*
 * Runs MIDI through a chain of per-event filters and rewrites, with every setting held as a
 * model-synced parameter. Each block first applies pending parameter changes, whose handler may
 * queue note-offs for all tracked notes. Each input event not rejected by
 * isMalformedNoteOrController is then checked against the channel mask and note range, and either
 * becomes a key-switch controller or goes through note tracking and the controller-to-parameter
 * path before being queued. remapOutput runs last on everything queued in the block, so the
 * channel matrix and key feedback also cover generated note-offs. fNotes is the tracking state
 * shared by trackNotes, allNotesOff and the change handler.
 */
#include "platform/audio/BlockMidiProcessing/cMidiToolBlock.h"

#include "midi/MidiEventUtils.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/ParamSets.h"

#include <algorithm>
#include <cstdio>

namespace Block
{

namespace
{

// One row per non-matrix parameter, indexed by eParam; the 16 matrix entries are described through
// kChannelMatrixNames instead.
struct cToolParameter
{
    const char* fName;
    int fKind;
    float fDefault;
};

// Sized by eParam_ChannelMatrix01, so its rows must stay in the enum's order; a row added out of
// place shifts every name and default after it.
constexpr cToolParameter kToolParameters[cMidiToolBlock::eParam_ChannelMatrix01] = {
    {"BlockAll", kSyncedKind_Switch, 0.0f},
    {"BlockNotes", kSyncedKind_Switch, 0.0f},
    {"BlockOutsideNNRangeBegin", kSyncedKind_Number, 0.0f},
    {"BlockOutsideNNRangeEnd", kSyncedKind_Number, 127.0f},
    {"Reset", kSyncedKind_Switch, 0.0f},
    {"FixNoteOnNoteOff", kSyncedKind_Switch, 1.0f},
    {"Transpose", kSyncedKind_Number, 0.0f},
    {"ChannelBlockMask", kSyncedKind_Number, 0.0f},
    {"CCNumberToParam", kSyncedKind_Number, -1.0f},
    {"ParamOutput", kSyncedKind_Number, 0.0f},
    {"ParamRef", kSyncedKind_Number, -1.0f},
    {"KeySwitchMode", kSyncedKind_Switch, 0.0f},
};

constexpr const char* kChannelMatrixNames[16] = {
    "ChannelMatrix01", "ChannelMatrix02", "ChannelMatrix03", "ChannelMatrix04",
    "ChannelMatrix05", "ChannelMatrix06", "ChannelMatrix07", "ChannelMatrix08",
    "ChannelMatrix09", "ChannelMatrix10", "ChannelMatrix11", "ChannelMatrix12",
    "ChannelMatrix13", "ChannelMatrix14", "ChannelMatrix15", "ChannelMatrix16"};

// Status bytes 0x80 to 0xEF carry a channel in the low nibble; system messages from 0xF0 up are
// left alone by the remapping.
bool isChannelMessage(uint8_t iStatus)
{
    return iStatus >= 0x80 && iStatus <= 0xEF;
}

} // namespace

cMidiToolBlock::cMidiToolBlock(const cBlockSpec& iSpec)
    : abcMidiFilter(iSpec), abcModelSyncedParameters(iSpec.fStore, iSpec.fParamPrefix, eParam_Count)
{
    // Matrix defaults 1 .. 16 (each channel to itself) are set before registration and match the
    // defaults describeParameter reports.
    for (int c = 0; c < 16; ++c)
        fChannelMatrix[c] = static_cast<float>(c + 1);
    registerParameters(iSpec.fRegisterInSets, iSpec.fAddToStateSet);
    computeChannelMap();
    // Baseline for parameterChanged, which only cuts notes when the whole-number transpose differs
    // from it.
    fLastTranspose = Model::truncateToInt(fTranspose);
    fKeyFeedback = iSpec.fArgs == "hasKeyFeedback";
    if (fKeyFeedback)
        createKeyFeedbackParameters();
    // Until here parameterChanged returns at once, so no call during construction causes note-offs
    // or a channel-map rebuild.
    fConstructing = false;
    // A trigger left set in the model could never fire again.
    if (fReset)
    {
        fReset = 0;
        fSyncStore->setFloat(getSyncedIds()[eParam_Reset], 0.0f);
    }
}

void cMidiToolBlock::createKeyFeedbackParameters()
{
    for (int c = 0; c < 16; ++c)
        for (int n = 0; n < 128; ++n)
        {
            char name[64];
            // E.g. note 60 on channel index 2 gives "KeyFeedback060c02"; the channel is 0-based,
            // matching fKeyFeedbackIds[c][n].
            std::snprintf(name, sizeof name, "KeyFeedback%03dc%02d", n, c);
            fKeyFeedbackIds[c][n] =
                createParamWithAudioToGui(fSyncStore, (fSpec.fParamPrefix + name).c_str(), 0.0f);
        }
}

// Address of the float member behind a number parameter, or null for switch and out-of-range
// indexes; describeParameter picks this or switchMember by the parameter's kind.
float* cMidiToolBlock::numberMember(int iIndex)
{
    switch (iIndex)
    {
    case eParam_RangeBegin:
        return &fRangeBegin;
    case eParam_RangeEnd:
        return &fRangeEnd;
    case eParam_Transpose:
        return &fTranspose;
    case eParam_ChannelBlockMask:
        return &fChannelBlockMask;
    case eParam_CCNumberToParam:
        return &fCCNumberToParam;
    case eParam_ParamOutput:
        return &fParamOutput;
    case eParam_ParamRef:
        return &fParamRef;
    default:
        return iIndex >= eParam_ChannelMatrix01 && iIndex < eParam_Count
                   ? &fChannelMatrix[iIndex - eParam_ChannelMatrix01]
                   : nullptr;
    }
}

uint8_t* cMidiToolBlock::switchMember(int iIndex)
{
    switch (iIndex)
    {
    case eParam_BlockAll:
        return &fBlockAll;
    case eParam_BlockNotes:
        return &fBlockNotes;
    case eParam_Reset:
        return &fReset;
    case eParam_FixNoteOnNoteOff:
        return &fFixNoteOnNoteOff;
    case eParam_KeySwitchMode:
        return &fKeySwitchMode;
    default:
        return nullptr;
    }
}

void cMidiToolBlock::describeParameter(int iIndex, const char** oName, float* oValue, const float* iValue,
                                       int* oKind, float* oDefault)
{
    // Out-of-range indexes leave every output untouched; each out pointer may be null.
    if (iIndex < 0 || iIndex >= eParam_Count)
        return;
    const bool isMatrix = iIndex >= eParam_ChannelMatrix01;
    const int kind = isMatrix ? kSyncedKind_Number : kToolParameters[iIndex].fKind;
    if (oName)
        *oName =
            isMatrix ? kChannelMatrixNames[iIndex - eParam_ChannelMatrix01] : kToolParameters[iIndex].fName;
    if (oKind)
        *oKind = kind;
    if (oDefault)
        *oDefault = isMatrix ? static_cast<float>(iIndex - eParam_ChannelMatrix01 + 1)
                             : kToolParameters[iIndex].fDefault;
    if (kind == kSyncedKind_Switch)
        exchangeMember(switchMember(iIndex), oValue, iValue);
    else
        exchangeMember(numberMember(iIndex), oValue, iValue);
}

// Matrix values are 1-based channels: 3.7 minus 1 truncates to 2, so that channel goes to index 2.
// Anything outside 0 .. 15 after that (0, 17, negatives) routes to index 0. fMapIsIdentity stays
// true only when every entry maps to itself, which lets remapOutput skip its work.
void cMidiToolBlock::computeChannelMap()
{
    fMapIsIdentity = true;
    for (int c = 0; c < 16; ++c)
    {
        const int target = Model::truncateToInt(fChannelMatrix[c] - 1.0f);
        fChannelMap[c] = target >= 0 && target <= 15 ? target : 0;
        fMapIsIdentity = fMapIsIdentity && fChannelMap[c] == c;
    }
}

void cMidiToolBlock::parameterChanged(int iIndex, int, int)
{
    if (fConstructing)
        return;
    // Tracked notes are cut on every matrix edit, since a note-on and its note-off could otherwise
    // leave on different channels.
    if (iIndex >= eParam_ChannelMatrix01 && iIndex < eParam_Count)
    {
        allNotesOffEverywhere();
        computeChannelMap();
    }
    else if (iIndex == eParam_Transpose)
    {
        // Only the whole-number part counts: 2.3 to 2.9 keeps notes, 2.9 to 3.0 cuts them, as a
        // note-off transposed differently from its note-on would not match it.
        const int transpose = Model::truncateToInt(fTranspose);
        if (transpose != fLastTranspose)
        {
            allNotesOffEverywhere();
            fLastTranspose = transpose;
        }
    }
    else if ((iIndex == eParam_BlockAll && fBlockAll) || (iIndex == eParam_BlockNotes && fBlockNotes))
    {
        if (fFixNoteOnNoteOff)
            allNotesOffEverywhere();
    }
    else if (iIndex == eParam_Reset && fReset)
    {
        if (fFixNoteOnNoteOff)
            allNotesOffEverywhere();
        // Back to 0 also without note tracking, so the trigger can fire again.
        fReset = 0;
        fSyncStore->setFloat(getSyncedIds()[eParam_Reset], 0.0f);
    }
}

void cMidiToolBlock::allNotesOff(int iChannel, bool iOnlyReleased)
{
    cChannelNotes& notes = fNotes[iChannel];
    for (int n = 0; n < 128; ++n)
    {
        if (!notes.fSounding[n] || (iOnlyReleased && !notes.fReleasedUnderPedal[n]))
            continue;
        // Velocity 64 at time 0 on the unmapped channel; both flags are cleared so a note is not
        // released twice.
        fOutEvents.push(makeMidiEvent(0, 0x80 | iChannel, n, 64));
        notes.fSounding[n] = 0;
        notes.fReleasedUnderPedal[n] = 0;
    }
    // Only a full cut lifts the pedal; the pedal-up path passes iOnlyReleased and keeps the pedal
    // state it has just set.
    if (!iOnlyReleased && notes.fPedalDown)
    {
        fOutEvents.push(makeMidiEvent(0, 0xB0 | iChannel, 64, 0));
        notes.fPedalDown = 0;
    }
}

void cMidiToolBlock::allNotesOffEverywhere()
{
    for (int c = 0; c < 16; ++c)
        allNotesOff(c, false);
}

void cMidiToolBlock::processEvents(int, int, int iInCount, const cMidiEvent* iInEvents)
{
    // Applied first so this block's events already see the new settings and any generated
    // note-offs come before them in fOutEvents.
    dispatchParameterChanges();
    if (fBlockAll)
    {
        // Only the note-offs the parameter change produced, sent where their notes sound.
        remapOutput();
        return;
    }
    int begin = Model::truncateToInt(fRangeBegin);
    const int end = Model::truncateToInt(fRangeEnd);
    if (fBlockNotes)
        begin = 128;
    // A full 0 .. 127 range skips the per-note test.
    const bool checkRange = fBlockNotes || begin != 0 || end < 127;
    // Bit c drops channel index c; e.g. mask 5 drops indexes 0 and 2.
    const unsigned blockMask = static_cast<unsigned>(Model::truncateToInt(fChannelBlockMask));
    const int cc = Model::truncateToInt(fCCNumberToParam);

    for (int i = 0; i < iInCount; ++i)
    {
        cMidiEvent event = iInEvents[i];
        if (isMalformedNoteOrController(event))
            continue;
        const int channel = event.fStatus & 0x0F;
        if ((blockMask >> channel) & 1u)
            continue;
        // A note-on with velocity 0 becomes a note-off with velocity 64, so range, tracking and
        // key feedback see one kind of release.
        if ((event.fStatus & 0xF0) == 0x90 && event.fData2 == 0)
            event = makeMidiEvent(event.fTime, 0x80 | channel, event.fData1, 64);
        const int kind = event.fStatus & 0xF0;
        const bool isNote = kind == 0x80 || kind == 0x90;
        if (isNote && checkRange)
        {
            const int note = event.fData1;
            // A begin above the end keeps the two outer parts instead: begin 100, end 20 drops
            // only notes 21 .. 99.
            const bool outside = begin <= end ? (note < begin || note > end) : (note > end && note < begin);
            if (outside)
                continue;
        }
        if (fKeySwitchMode)
        {
            // Only note-ons, as controller cc with the note's place from the range's beginning; a value
            // or controller that is no MIDI data byte is dropped. Wide, as the beginning can be any int.
            const int64_t value = int64_t{event.fData1} - begin;
            if (kind == 0x90 && value >= 0 && value <= 127 && cc >= 0 && cc <= 127)
                fOutEvents.push(makeMidiEvent(event.fTime, 0xB0 | channel, cc, static_cast<int>(value)));
            continue;
        }
        // Transposition happens only inside trackNotes, so with tracking off notes pass
        // untransposed.
        if (fFixNoteOnNoteOff && !trackNotes(event, channel))
            continue;
        // The controller is still output after feeding the parameter.
        if (cc >= 0)
            controllerToParameters(event, cc);
        fOutEvents.push(event);
    }
    remapOutput();
}

bool cMidiToolBlock::trackNotes(cMidiEvent& ioEvent, int iChannel)
{
    cChannelNotes& notes = fNotes[iChannel];
    const int kind = ioEvent.fStatus & 0xF0;
    // Note-ons and note-offs are transposed in place; the clamp keeps the sum a note byte, e.g.
    // note 120 with transpose 12 becomes 127, so several input notes can share one tracked slot.
    if (kind == 0x90 || kind == 0x80)
    {
        const int transpose = std::clamp(Model::truncateToInt(fTranspose), -128, 128);
        const int note = std::clamp(ioEvent.fData1 + transpose, 0, 127);
        ioEvent.fData1 = static_cast<uint8_t>(note);
        if (kind == 0x90)
        {
            notes.fSounding[note] = 1;
            notes.fReleasedUnderPedal[note] = 0;
        }
        else if (notes.fSounding[note])
        {
            // A release under the pedal keeps the note marked sounding; its note-off still passes,
            // and the flag makes a later pedal-up or cut send another.
            if (notes.fPedalDown)
                notes.fReleasedUnderPedal[note] = 1;
            else
                notes.fSounding[note] = notes.fReleasedUnderPedal[note] = 0;
        }
        return true;
    }
    if (kind != 0xB0)
        return true;
    switch (ioEvent.fData1)
    {
    // All Notes Off under the pedal only marks notes released, to end with the pedal; without it
    // the tracked note-offs are sent. The controller itself is always dropped.
    case 123:
        if (notes.fPedalDown)
        {
            for (int n = 0; n < 128; ++n)
                if (notes.fSounding[n])
                    notes.fReleasedUnderPedal[n] = 1;
        }
        else
            allNotesOff(iChannel, false);
        return false;
    // Values 64 and up count as down; on release the held notes' note-offs are queued before the
    // pedal-up event, which still passes on.
    case 64:
        notes.fPedalDown = ioEvent.fData2 > 63 ? 1 : 0;
        if (!notes.fPedalDown)
            allNotesOff(iChannel, true);
        return true;
    // All Sound Off and Reset All Controllers lift the tracked pedal and release only the notes
    // let go under it, then pass on.
    case 120:
    case 121:
        notes.fPedalDown = 0;
        allNotesOff(iChannel, true);
        return true;
    default:
        return true;
    }
}

void cMidiToolBlock::controllerToParameters(const cMidiEvent& iEvent, int iCC)
{
    const int kind = iEvent.fStatus & 0xF0;
    // A controller matches when its number equals iCC; 128 stands for pitch bend, which no
    // controller number reaches.
    if (kind == 0xB0)
    {
        int value = iEvent.fData2;
        bool matches = iEvent.fData1 == iCC;
        if (!matches && iEvent.fData1 == 121 && iCC != 121)
        {
            // Reset all controllers: the controllers it resets, at their reset values.
            if (iCC == 1 || iCC == 11 || (iCC >= 64 && iCC <= 67) || iCC == 128)
                matches = true, value = 0;
            else if (iCC >= 98 && iCC <= 101)
                matches = true, value = 127;
        }
        if (!matches)
            return;
        // Scaled to 0 .. 1: 127 gives 1.0, 64 about 0.504. Only controllers are mirrored to
        // ParamOutput; pitch bend is not.
        const float v = static_cast<float>(value) / 127.0f;
        setReferencedParameter(v);
        fSyncStore->setFloat(getSyncedIds()[eParam_ParamOutput], v);
    }
    else if (kind == 0xE0 && iCC == 128)
        setReferencedParameter(static_cast<float>(iEvent.fData2 * 128 + iEvent.fData1) / 16384.0f);
}

void cMidiToolBlock::setReferencedParameter(float iValue)
{
    // Negative ids, ids past the store's objects and string objects are ignored, so the -1 default
    // writes nothing.
    const int id = Model::truncateToInt(fParamRef);
    if (id < 0 || id >= fSyncStore->getNumObjects() || fSyncStore->isString(id))
        return;
    fSyncStore->setFloat(id, iValue);
}

void cMidiToolBlock::remapOutput()
{
    // With identity routing and no feedback nothing needs rewriting.
    if (fMapIsIdentity && !fKeyFeedback)
        return;
    for (int i = 0; i < fOutEvents.size(); ++i)
    {
        cMidiEvent& event = fOutEvents[i];
        if (!isChannelMessage(event.fStatus))
            continue;
        const int kind = event.fStatus & 0xF0;
        // Each message is mapped once from its queued channel, so a map 1→2, 2→1 swaps channels
        // instead of chaining.
        const int channel = fChannelMap[event.fStatus & 0x0F];
        event.fStatus = static_cast<uint8_t>(kind | channel);
        // Feedback is keyed by the output channel and masked note; note-ons write their velocity
        // byte, note-offs 0.
        if (fKeyFeedback && (kind == 0x90 || kind == 0x80))
            fSyncStore->setFloat(fKeyFeedbackIds[channel][event.fData1 & 0x7F],
                                 kind == 0x90 ? static_cast<float>(event.fData2) : 0.0f);
    }
}

std::shared_ptr<iBlock> createMidiToolBlock(const cBlockSpec& iSpec)
{
    QRV_TRACE_SCOPE("Block::createMidiToolBlock");
    return std::make_shared<cMidiToolBlock>(iSpec);
}

} // namespace Block
