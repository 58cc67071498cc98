/*
 * Tracks the chord held on the inMidiChord connection and re-voices incoming MIDI against it, per
 * channel. In each block, processEvents pulls the chord input and counts held notes per pitch. It
 * recognises the chord a short delay after the last press, or forgets it after the release time,
 * and feeds pitch classes and bass to the model. Only then does it route incoming events by their
 * channel's mode: through, mute, chord mode or one of the arpeggio modes. The tables fOutputOf and
 * fTriggerOf link each trigger note to the note it sounds and back, so a note-off can end the note
 * its note-on started.
 */
#include "platform/audio/BlockMidiProcessing/cMidiChordTransformBlock.h"

#include "midi/MidiCurves.h"
#include "midi/MidiEventUtils.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"

#include <algorithm>
#include <cstring>

namespace Block
{

namespace
{

// After the last chord note-on, the chord is recognised this many seconds later.
constexpr float kRecognitionDelay = 0.04f;

bool isNoteOn(const cMidiEvent& iEvent)
{
    // A note-on with velocity 0 is not a press; isNoteOff counts it as a release.
    return (iEvent.fStatus & 0xF0) == 0x90 && iEvent.fData2 > 0;
}

bool isNoteOff(const cMidiEvent& iEvent)
{
    const int kind = iEvent.fStatus & 0xF0;
    return kind == 0x80 || (kind == 0x90 && iEvent.fData2 == 0);
}

} // namespace

cMidiChordTransformBlock::cMidiChordTransformBlock(const cBlockSpec& iSpec)
    : abcMidiFilter(iSpec), abcModelSyncedParameters(iSpec.fStore, iSpec.fParamPrefix, 1),
      fStore(iSpec.fStore)
{
    // 255 marks an empty link in both byte tables; notes run from 0 to 127, so it never collides
    // with a real note.
    std::memset(fOutputOf, kNone, sizeof fOutputOf);
    std::memset(fTriggerOf, kNone, sizeof fTriggerOf);
    std::fill(std::begin(fSingleNote), std::end(fSingleNote), -1);
    registerPort(fInChord, "inMidiChord", 1, 0);
    fGlobalTimeId = Model::findOrCreateFloatObject(fStore, "GlobalTime", 0.0f);
    fChordFeedbackId =
        Model::findOrCreateFloatObject(fStore, (iSpec.fParamPrefix + "ChordAndBassFeedback").c_str(), 0.0f);
    fBassFeedbackId =
        Model::findOrCreateFloatObject(fStore, (iSpec.fParamPrefix + "BassFeedback").c_str(), 0.0f);
    fTimeStampId = Model::findOrCreateFloatObject(fStore, "TimeStamp", 0.0f);
    // The -1 here is the index parameterChanged looks for together with the TimeStamp id.
    addBlockListener(iSpec.fObserverHandleA, fTimeStampId, -1, this);
    registerParameters(iSpec.fRegisterInSets, iSpec.fAddToStateSet);
    // Mode_0 to Mode_15 default to 8, eMode_Through, so an unset channel passes its MIDI
    // unchanged; octaves default to 1 and single-note repeat to on.
    registerParameterArray(iSpec.fRegisterInSets, iSpec.fAddToStateSet, fModes, "Mode_%d", 16, 8.0f);
    registerParameterArray(iSpec.fRegisterInSets, iSpec.fAddToStateSet, fNumOctaves, "NumOctaves_%d", 16,
                           1.0f);
    registerParameterArray(iSpec.fRegisterInSets, iSpec.fAddToStateSet, fSingleNoteRepeat,
                           "SingleNoteRepeat_%d", 16, 1.0f);
}

cMidiChordTransformBlock::~cMidiChordTransformBlock()
{
    removeBlockListeners();
}

void cMidiChordTransformBlock::describeParameter(int iIndex, const char** oName, float* oValue,
                                                 const float* iValue, int* oKind, float* oDefault)
{
    // Only index 0 exists. The old value is written out before a new one is taken, so a caller
    // that sets and reads at once gets the previous value.
    if (iIndex != 0)
        return;
    if (oName)
        *oName = "ChordReleaseTime";
    if (oValue)
        *oValue = fChordReleaseTime;
    if (iValue)
        fChordReleaseTime = *iValue;
    if (oKind)
        *oKind = kSyncedKind_Number;
    if (oDefault)
        *oDefault = 0.0f;
}

void cMidiChordTransformBlock::parameterChanged(int iIndex, int, int iId)
{
    // Wakes only while recognition or release is pending; at other times this listener does
    // nothing.
    if (iIndex == -1 && iId == fTimeStampId && (fOnsetPending || fReleasePending))
        wake(0);
}

void cMidiChordTransformBlock::prepare(double iSampleRate, int)
{
    fSampleRate = static_cast<float>(iSampleRate);
}

int cMidiChordTransformBlock::modeOf(int iChannel) const
{
    return Model::truncateToInt(fModes[iChannel]);
}

bool cMidiChordTransformBlock::inChord(int iNote) const
{
    // Notes above 49 match any pitch class of the chord, lower notes only the bass: with fBass 3,
    // note 38 (38 % 12 = 2) matches, and note 62 matches only if fFlags[2] is set.
    if (iNote > 49)
        return fFlags[iNote % 12] != 0;
    return fBass != 0 && iNote % 12 == fBass - 1;
}

bool cMidiChordTransformBlock::fits(int iNote, int iChannel) const
{
    // A chord note already sounded by another trigger on the channel is taken, so two held
    // triggers never share one output.
    return inChord(iNote) && fTriggerOf[iChannel][iNote] == kNone;
}

int cMidiChordTransformBlock::nearestChordNote(int iTrigger, int iChannel) const
{
    if (fBass == 0)
        return -1;
    if (fits(iTrigger, iChannel))
        return iTrigger;
    // Searches outward, below before above at each distance: with flags 0, 4 and 7 set, trigger 61
    // goes to 60. If every chord note within 11 semitones is taken, the result is -1.
    for (int distance = 1; distance <= 11; ++distance)
    {
        if (iTrigger - distance >= 0 && fits(iTrigger - distance, iChannel))
            return iTrigger - distance;
        if (iTrigger + distance <= 127 && fits(iTrigger + distance, iChannel))
            return iTrigger + distance;
    }
    return -1;
}

int cMidiChordTransformBlock::lowestHeld(int iIndex) const
{
    // Counts distinct held notes from the bottom, so repeated presses of one note are a single
    // entry here.
    for (int note = 0; note < 128; ++note)
        if (fChordCount[note] && iIndex-- == 0)
            return note;
    return -1;
}

void cMidiChordTransformBlock::readChordInput(int iCount, const cMidiEvent* iEvents)
{
    fChordEventTime = 0;
    fChordActivity = false;
    const float now = fStore->getFloat(fGlobalTimeId);
    for (int e = 0; e < iCount; ++e)
    {
        const cMidiEvent& event = iEvents[e];
        if (isMalformedNoteOrController(event))
            continue;
        const int note = event.fData1;
        if (isNoteOn(event))
        {
            // The count saturates at 255 so the byte never wraps; further presses change neither
            // count.
            if (fChordCount[note] < 255)
            {
                ++fChordCount[note];
                ++fHeldCount;
            }
            fChordEventTime = event.fTime;
            // Every press restarts the recognition delay from the current global time and cancels
            // a pending release.
            fOnsetPending = true;
            fOnsetTime = now;
            fReleasePending = false;
            // The list keeps press order for eMode_AsPlayed; presses past 256 are still counted
            // above.
            if (fHeldListLength < kMaxListedChordNotes)
                fHeldList[fHeldListLength++] = static_cast<uint8_t>(note);
        }
        else if (isNoteOff(event))
        {
            // A note-off of a note never pressed leaves nothing held.
            if (fChordCount[note])
            {
                --fChordCount[note];
                --fHeldCount;
            }
            // The release timer starts only once the last held note is released.
            fReleasePending = fHeldCount == 0;
            fReleaseTime = now;
            // std::remove drops every listed copy of the note even when its count is still above
            // zero; arpeggio copes with a list shorter than the count.
            fHeldListLength =
                static_cast<int>(std::remove(fHeldList, fHeldList + fHeldListLength, note) - fHeldList);
        }
        else
        {
            // Controller 1 scales chord-mode velocities (127 gives 1.0); other non-note events are
            // dropped and do not count as chord activity.
            if ((event.fStatus & 0xF0) == 0xB0 && note == 1)
                fVelocityScale = static_cast<float>(event.fData2) / 127.0f;
            continue;
        }
        if (!fChordActivity)
            fFirstChordEvent = event;
        fChordActivity = true;
    }
}

void cMidiChordTransformBlock::recogniseChord(int iTime)
{
    // The lowest held note is the bass, and every other held note sets its pitch class.
    uint8_t flags[12] = {};
    int bassNote = -1, second = -1, held = 0;
    for (int note = 0; note < 128; ++note)
    {
        if (!fChordCount[note])
            continue;
        ++held;
        if (bassNote < 0)
            bassNote = note;
        else
        {
            if (second < 0)
                second = note;
            flags[note % 12] = 1;
        }
    }
    if (bassNote < 0)
        return;
    // The bass's own pitch class joins the chord only when the next note is within 9 semitones or
    // at most two notes are held: 36, 43, 52 gives flags 0, 4, 7, while 36, 50, 53, 57 gives 2, 5,
    // 9.
    if ((second >= 0 && second - bassNote < 10) || held <= 2)
        flags[bassNote % 12] = 1;
    // Stored plus one so that 0 stays free for no chord; pitch class 0 is stored as 1.
    const int bass = bassNote % 12 + 1;
    // An unchanged chord sends no feedback and leaves fChordChanged as it is.
    if (bass == fBass && std::memcmp(flags, fFlags, sizeof flags) == 0)
        return;
    std::memcpy(fFlags, flags, sizeof flags);
    fBass = bass;
    chordFeedback(iTime);
}

void cMidiChordTransformBlock::chordFeedback(int iTime)
{
    // Chord-mode channels whose pedal is down get a sustain-off, so notes of the old chord are let
    // go; chordMode presses the pedal again at the next note-on.
    for (int c = 0; c < 16; ++c)
        if (modeOf(c) == eMode_Chord && fLastSustain[c] > 63)
        {
            fSustainSent[c] = 0;
            fOutEvents.push(makeMidiEvent(iTime, 0xB0 + c, 64, 0));
        }
    int bits = 0;
    for (int k = 0; k < 12; ++k)
        bits |= fFlags[k] << k;
    // Packs bass and flags into one float as bass * 65536 plus one bit per pitch class: bass 1
    // with flags 0, 4, 7 gives 65536 + 145 = 65681. The largest value stays below 2^24, so the
    // float holds it exactly.
    fStore->setFloat(fChordFeedbackId, static_cast<float>(fBass * 65536 + bits));
    fStore->setFloat(fBassFeedbackId, static_cast<float>(fBass));
    // Makes the next note-on on any chord-mode channel re-voice what is sounding.
    fChordChanged = true;
}

void cMidiChordTransformBlock::playTrigger(int iTrigger, int iOutput, int iTime, int iChannel)
{
    // A -1 from nearestChordNote leaves the trigger active but silent until a chord change plays
    // it again.
    if (iOutput < 0)
        return;
    // A note the trigger still sounds from an arpeggio (its channel changed mode) ends first, so no
    // note hangs and no record points at a trigger that sounds another note.
    if (fOutputOf[iChannel][iTrigger] != kNone)
        stopTrigger(iTrigger, iTime, iChannel);
    fOutEvents.push(makeMidiEvent(iTime, 0x90 + iChannel, iOutput, fVelocity[iChannel][iTrigger]));
    fOutputOf[iChannel][iTrigger] = static_cast<uint8_t>(iOutput);
    fTriggerOf[iChannel][iOutput] = static_cast<uint8_t>(iTrigger);
}

void cMidiChordTransformBlock::stopTrigger(int iTrigger, int iTime, int iChannel)
{
    const uint8_t output = fOutputOf[iChannel][iTrigger];
    if (output == kNone)
        return;
    fOutEvents.push(makeMidiEvent(iTime, 0x80 + iChannel, output, 64));
    fOutputOf[iChannel][iTrigger] = kNone;
    fTriggerOf[iChannel][output] = kNone;
}

void cMidiChordTransformBlock::chordMode(const cMidiEvent& iEvent, int iChannel)
{
    const int note = iEvent.fData1;
    if (isNoteOn(iEvent))
    {
        if (fChordChanged)
        {
            fChordChanged = false;
            // The re-voicing covers all 16 channels at once, not just the channel that received
            // the note.
            for (int k = 0; k < 16; ++k)
            {
                if (fLastSustain[k] > 63 && fSustainSent[k] != 127)
                {
                    fSustainSent[k] = 127;
                    fOutEvents.push(makeMidiEvent(iEvent.fTime, 0xB0 + k, 64, 127));
                }
                // Notes no longer in the chord end at the chord input's time; then active triggers
                // left silent take their nearest new chord note.
                for (int output = 0; output < 128; ++output)
                    if (fTriggerOf[k][output] != kNone && !inChord(output))
                        stopTrigger(fTriggerOf[k][output], fChordEventTime, k);
                for (int trigger = 0; trigger < 128; ++trigger)
                    if (fActive[k][trigger] && fOutputOf[k][trigger] == kNone)
                        playTrigger(trigger, nearestChordNote(trigger, k), fChordEventTime, k);
            }
        }
        // A repeated note-on for a held trigger is ignored, so one key never stacks two outputs.
        if (!fActive[iChannel][note])
        {
            fActive[iChannel][note] = 1;
            // With the default scale of 0.5 the velocity passes unchanged; with controller 1 at
            // 127, a velocity of 100 becomes 200 and clamps to 127. The floor of 1 keeps the
            // note-on from reading as a note-off.
            const int velocity =
                SaturatingFloatToInt(static_cast<float>(iEvent.fData2) * fVelocityScale * 2.0f);
            fVelocity[iChannel][note] = static_cast<uint8_t>(std::clamp(velocity, 1, 127));
            playTrigger(note, nearestChordNote(note, iChannel), iEvent.fTime, iChannel);
        }
    }
    else if (isNoteOff(iEvent))
    {
        if (!fActive[iChannel][note])
            return;
        fActive[iChannel][note] = 0;
        fVelocity[iChannel][note] = 0;
        if (fOutputOf[iChannel][note] != kNone)
            stopTrigger(note, iEvent.fTime, iChannel);
    }
    else if ((iEvent.fStatus & 0xF0) == 0xB0 && note == 64)
    {
        const int value = iEvent.fData2;
        // While a chord change waits, pedal moves are only recorded; the next note-on sends the
        // pedal again if it is held.
        if (!fChordChanged)
        {
            if (fLastSustain[iChannel] < 64 && value >= 64)
            {
                fOutEvents.push(makeMidiEvent(iEvent.fTime, 0xB0 + iChannel, 64, 127));
                fSustainSent[iChannel] = 127;
            }
            else if (fLastSustain[iChannel] >= 64 && value < 64)
            {
                fOutEvents.push(makeMidiEvent(iEvent.fTime, 0xB0 + iChannel, 64, 0));
                fSustainSent[iChannel] = 0;
            }
        }
        fLastSustain[iChannel] = value;
    }
}

void cMidiChordTransformBlock::arpeggio(const cMidiEvent& iEvent, int iChannel)
{
    const int mode = modeOf(iChannel);
    const bool repeatSingle = fSingleNoteRepeat[iChannel] != 0.0f;
    const int trigger = iEvent.fData1;
    // Without repeat, fewer than two held chord notes leave note-ons to singleNotes, but a
    // note-off still ends what its trigger sounds.
    if (!isNoteOn(iEvent) || (!repeatSingle && fHeldCount < 2))
    {
        if (isNoteOff(iEvent) && fOutputOf[iChannel][trigger] != kNone)
            stopTrigger(trigger, iEvent.fTime, iChannel);
        return;
    }
    // The lone chord note passed on by singleNotes ends before the arpeggio takes over.
    if (!repeatSingle && fSingleNote[iChannel] >= 0)
    {
        fOutEvents.push(makeMidiEvent(iEvent.fTime, 0x80 + iChannel, fSingleNote[iChannel], 64));
        fSingleNote[iChannel] = -1;
    }
    // The list can be empty while the count says held (one note held on two channels, released on
    // one): no chord note to play then either.
    const int x = fHeldListLength;
    if (fHeldCount == 0 || x == 0)
    {
        fStep[iChannel] = 0;
        return;
    }
    // Octaves and steps in 64 bits: any octave count from the model is a valid one.
    const int64_t y = std::max(Model::truncateToInt(fNumOctaves[iChannel]), 1);
    const int64_t w = fStep[iChannel];
    const int64_t span = int64_t(x) * y;
    int i = static_cast<int>(w % x);
    int64_t z = (w / x) % y;
    int64_t step = w;
    switch (mode)
    {
    case eMode_Up:
    case eMode_AsPlayed:
        // With 3 notes and 2 octaves, span is 6: step 4 plays list note 1 one octave up, the next
        // step is 5, and then it wraps to 0.
        step = (w + 1) % span;
        break;
    case eMode_UpDown:
    {
        // Goes up and back without repeating the ends. For span 6 the period is 10, and steps 6 to
        // 9 play positions 4, 3, 2, 1 (step 6: i = 4 % 3 = 1, z = 4 - 2 - 1 = 1). A span of 1
        // gives a period of 1.
        const int64_t period = std::max<int64_t>(2 * span - 2, 1);
        const int64_t wrapped = w % period;
        if (wrapped >= span)
        {
            i = static_cast<int>((period - wrapped) % x);
            z = 2 * y - (wrapped + 1) / x - 1;
        }
        step = (wrapped + 1) % period;
        break;
    }
    case eMode_Down:
        i = x - i - 1;
        z = y - z - 1;
        step = (w + 1) % span;
        break;
    case eMode_Random:
    {
        const uint32_t h = JenkinsHash(static_cast<uint32_t>(w)) & 0x7FFFFFFF;
        i = static_cast<int>(h % static_cast<uint32_t>(x));
        z = (h / static_cast<uint32_t>(x)) % y;
        // The step grows without wrapping and is hashed, so the same sequence repeats after each
        // reset to 0.
        step = w + 1;
        break;
    }
    case eMode_ByKey:
        // The trigger note picks both the chord note and the octave, and the step does not move.
        i = trigger % x;
        z = (trigger / x) % y;
        break;
    default:
        break;
    }
    fStep[iChannel] = step;
    // AsPlayed reads the press order; the other modes read the held notes from lowest up.
    const int chordNote = mode == eMode_AsPlayed ? fHeldList[i] : lowestHeld(i);
    // A note pressed twice stands twice in the list but once among the held notes.
    if (chordNote < 0)
        return;
    const int output = static_cast<int>(std::min<int64_t>(chordNote + 12 * z, 127));
    if (fOutputOf[iChannel][trigger] != kNone)
        stopTrigger(trigger, iEvent.fTime, iChannel);
    fOutputOf[iChannel][trigger] = static_cast<uint8_t>(output);
    fTriggerOf[iChannel][output] = static_cast<uint8_t>(trigger);
    fOutEvents.push(makeMidiEvent(iEvent.fTime, 0x90 + iChannel, output, iEvent.fData2));
}

void cMidiChordTransformBlock::singleNotes()
{
    if (!fChordActivity || fHeldCount >= 2)
        return;
    for (int c = 0; c < 16; ++c)
    {
        const int mode = modeOf(c);
        // Each arpeggio-mode channel without repeat passes the block's first chord note event on
        // unchanged, once per such channel, so a single chord note is heard as itself.
        if (mode < eMode_Up || mode > eMode_ByKey || fSingleNoteRepeat[c] != 0.0f)
            continue;
        fOutEvents.push(fFirstChordEvent);
        // Remembered while that note is still held, so arpeggio can end it.
        fSingleNote[c] = fHeldCount ? fFirstChordEvent.fData1 : -1;
    }
}

void cMidiChordTransformBlock::processEvents(int iStamp, int iNumFrames, int iInCount,
                                             const cMidiEvent* iInEvents)
{
    int chordCount = 0;
    cMidiEvent* chordEvents = nullptr;
    fInChord.fProcessor->processMidi(fInChord.fPortId, iStamp, iNumFrames, &chordCount, &chordEvents);
    // Parameter changes take effect before this block's chord input and events are read.
    dispatchParameterChanges();
    readChordInput(chordCount, chordEvents);

    const float now = fStore->getFloat(fGlobalTimeId);
    if (fOnsetPending)
    {
        const float elapsed = now - fOnsetTime;
        // Recognition waits until 0.04 s after the last press, or runs at once when everything has
        // been released.
        if (elapsed > kRecognitionDelay || fHeldCount == 0)
        {
            // The overshoot becomes a frame offset: 0.05 s elapsed at 44100 Hz gives 441 frames,
            // clamped to the internal block, and a negative overshoot clamps to 0.
            const int offset = std::clamp(SaturatingFloatToInt((elapsed - kRecognitionDelay) * fSampleRate),
                                          0, kInternalBlockFrames);
            recogniseChord(offset);
            fOnsetPending = false;
        }
    }
    // After the release time with nothing held, the chord is forgotten and bass 0 is reported.
    if (fReleasePending && now - fReleaseTime > fChordReleaseTime)
    {
        std::memset(fFlags, 0, sizeof fFlags);
        fBass = 0;
        chordFeedback(0);
        fReleasePending = false;
    }
    singleNotes();

    for (int e = 0; e < iInCount; ++e)
    {
        const cMidiEvent& event = iInEvents[e];
        if (isMalformedNoteOrController(event))
            continue;
        const int channel = event.fStatus & 0x0F;
        const int mode = modeOf(channel);
        if (mode == eMode_Mute)
            continue;
        if (mode == eMode_Through)
            fOutEvents.push(event);
        else if (mode == eMode_Chord)
            chordMode(event, channel);
        else
            arpeggio(event, channel);
    }
}

std::shared_ptr<iBlock> createMidiChordTransformBlock(const cBlockSpec& iSpec)
{
    QRV_TRACE_SCOPE("Block::createMidiChordTransformBlock");
    return std::make_shared<cMidiChordTransformBlock>(iSpec);
}

} // namespace Block
