/*
 * Two translators turn incoming MIDI into per-string events for the guitar model. The chromatic
 * one sends each note to a string chosen by pitch and emits at once, as needed, a fret change, a
 * damp release and a note 11 carrying the velocity. The chord one counts held notes; once four or
 * more differ it takes a grip from the chord database or builds one, then queues a strum's
 * per-string events into cAEFutureEvents. tick must run once per 64-frame block to release the
 * events that fall due. Releases feed interval timing that can strum on note off and, on the last
 * release, queue the strings' stops.
 */
#include "platform/audio/BlockSystem/GuitarLab/cAEMakroMode.h"

#include "platform/audio/BlockSystem/GuitarLab/cAEString.h"
#include "platform/audio/BlockSystem/GuitarLab/cGuitarLabModel.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Random.h"

#include <algorithm>
#include <cmath>

namespace Block::GuitarLab
{

namespace
{

cMidiEvent makeEvent(int iTime, int iStatus, int iData1, int iData2)
{
    cMidiEvent event;
    event.fTime = iTime;
    event.fStatus = static_cast<uint8_t>(iStatus);
    event.fData1 = static_cast<uint8_t>(iData1);
    event.fData2 = static_cast<uint8_t>(iData2);
    return event;
}

// The bend to every string: six events with the incoming time and data.
void bendAllStrings(const cMidiEvent& iEvent, cMidiEventList& ioOut)
{
    // Every string gets the same bend at the same time; the bend is not split per string.
    for (int s = 0; s < kNumStrings; ++s)
        ioOut.push(makeEvent(iEvent.fTime, stringStatus(0xE0, s), iEvent.fData1, iEvent.fData2));
}

bool isNoteOnEvent(const cMidiEvent& iEvent)
{
    // Velocity 0 is left out here and caught by isNoteOffEvent instead, the usual MIDI convention.
    return (iEvent.fStatus & 0xF0) == 0x90 && iEvent.fData2 > 0;
}

bool isNoteOffEvent(const cMidiEvent& iEvent)
{
    return (iEvent.fStatus & 0xF0) == 0x80 || ((iEvent.fStatus & 0xF0) == 0x90 && iEvent.fData2 == 0);
}

// (a - b) mod 12, between 0 and 11.
int fretModulo(int iNote, int iOpenPitch)
{
    // The + 12 corrects C++'s negative remainder below the open string: note 38 on open 40 gives
    // -2 % 12 = -2, then 10.
    return ((iNote - iOpenPitch) % 12 + 12) % 12;
}

} // namespace

bool cAEFutureEvents::insert(int32_t iTime, int32_t iTag, uint32_t iPacked)
{
    // When full the event is lost and false returned; the trace fires only while fNumDropped is
    // still zero.
    if (fCount == kCapacity)
    {
        if (fNumDropped++ == 0)
            QRV_TRACE("GuitarLab: future events beyond %d dropped", kCapacity);
        return false;
    }
    // Records are delta-coded, each fDelta counting from the record before. The walk passes
    // records while the rest is at least their delta, so equal times keep insertion order. Deltas
    // 10, 20 (times 10, 30) and time 25: rest 15 at index 1, stored as 15, and the next delta
    // becomes 5.
    int i = 0;
    int64_t rest = iTime;
    while (i < fCount && rest >= fRecords[static_cast<size_t>(i)].fDelta)
    {
        rest -= fRecords[static_cast<size_t>(i)].fDelta;
        ++i;
    }
    // With every delta within half the int32 range, the subtraction from the following delta below
    // stays inside int32.
    const int32_t delta = static_cast<int32_t>(std::clamp<int64_t>(rest, INT32_MIN / 2, INT32_MAX / 2));
    for (int k = fCount; k > i; --k)
        fRecords[static_cast<size_t>(k)] = fRecords[static_cast<size_t>(k - 1)];
    fRecords[static_cast<size_t>(i)] = cRecord{delta, iTag, iPacked};
    ++fCount;
    if (i + 1 < fCount)
        fRecords[static_cast<size_t>(i + 1)].fDelta -= delta;
    return true;
}

void cAEFutureEvents::removeFront(int iCount)
{
    // A non-positive count changes nothing; otherwise the rest shift down to the front.
    if (iCount <= 0)
        return;
    for (int k = iCount; k < fCount; ++k)
        fRecords[static_cast<size_t>(k - iCount)] = fRecords[static_cast<size_t>(k)];
    fCount -= iCount;
}

int stringOfNote(int iNote)
{
    // Notes from 64 go to index 5; below that, the highest of indices 1 to 4 whose open pitch is
    // at or below the note, else 0: 57 goes to 3 (open 55), 44 to 0.
    if (iNote >= 64)
        return 5;
    for (int s = 4; s >= 1; --s)
    {
        if (kOpenPitch[s] <= iNote)
            return s;
    }
    return 0;
}

// ---- note translator ----

void cAEMakroMode_Chromatic::processEvents(int iCount, const cMidiEvent* iEvents, cMidiEventList& ioOut)
{
    for (int e = 0; e < iCount; ++e)
        handle(iEvents[e], ioOut);
}

void cAEMakroMode_Chromatic::handle(const cMidiEvent& iEvent, cMidiEventList& ioOut)
{
    const int kind = iEvent.fStatus & 0xF0;
    const int t = iEvent.fTime;
    if (kind == 0x80 || kind == 0x90)
    {
        const int n = iEvent.fData1;
        const int s = stringOfNote(n);
        const size_t i = static_cast<size_t>(s);
        if (isNoteOnEvent(iEvent))
        {
            // d is the distance from the string's last note; a repeated note sends no fret change
            // and only picks again.
            const int d = std::abs(fLastNote[i] - n);
            const int draw = OmxRand::rand();
            // The fret change comes before or after the damp release at random.
            if (draw % 2 == 1 && d != 0)
                ioOut.push(makeEvent(t, stringStatus(0x90, s), n, 1));
            // The damp is released only while the damp switch (controller 28) is off; with it on,
            // the switch's damp stays.
            if (!fDampSwitch && fDampState[i] != 0)
            {
                fDampState[i] = 0;
                ioOut.push(makeEvent(t, stringStatus(0x80, s), 9, 0));
            }
            if (draw % 2 == 0 && d != 0)
                ioOut.push(makeEvent(t, stringStatus(0x90, s), n, 1));
            // Note 11 carries the played velocity, after the fret and damp events of the same
            // time.
            ioOut.push(makeEvent(t, stringStatus(0x90, s), 11, iEvent.fData2));
            fLastNote[i] = n;
        }
        else if (n == fLastNote[i] && !fDampSwitch && fDampState[i] == 0)
        {
            // Only the release of the string's current note damps it, so releasing an older note
            // that a newer one on the same string replaced leaves it ringing.
            fDampState[i] = 1;
            ioOut.push(makeEvent(t, stringStatus(0x90, s), 9, 1));
        }
    }
    else if (kind == 0xE0)
        bendAllStrings(iEvent, ioOut);
    else if (kind == 0xB0 && (iEvent.fData1 == 1 || iEvent.fData1 == 2))
    {
        // Controllers 1 and 2 go to every string; only 1's value is kept.
        if (iEvent.fData1 == 1)
            fLastController1 = iEvent.fData2;
        for (int s = 0; s < kNumStrings; ++s)
            ioOut.push(makeEvent(t, stringStatus(0xB0, s), iEvent.fData1, iEvent.fData2));
    }
    else if (kind == 0xB0 && iEvent.fData1 == 28)
    {
        // Above 64 damps every string, otherwise releases every damp; fDampState is left as it
        // was.
        fDampSwitch = iEvent.fData2 > 64;
        for (int s = 0; s < kNumStrings; ++s)
            ioOut.push(fDampSwitch ? makeEvent(t, stringStatus(0x90, s), 9, 1)
                                   : makeEvent(t, stringStatus(0x80, s), 9, 0));
    }
}

// ---- chord translator ----

cAEMakroMode_Chords::cAEMakroMode_Chords(const cGuitarLabModel& iModel, const cTiming& iTiming,
                                         const std::string& iDatabase)
    : fModel(iModel), fTiming(iTiming)
{
    readChordDatabase(iDatabase, fDatabase);
}

void cAEMakroMode_Chords::processEvents(int iCount, const cMidiEvent* iEvents, cMidiEventList& ioOut)
{
    for (int e = 0; e < iCount; ++e)
    {
        const cMidiEvent& event = iEvents[e];
        // Chord mode reacts only to notes and pitch bend; notes change held state and queue
        // events, while the bend goes out at once.
        if (isNoteOnEvent(event))
            noteOn(event.fData1, event.fTime, event.fData2);
        else if (isNoteOffEvent(event))
            noteOff(event.fData1, event.fTime);
        else if ((event.fStatus & 0xF0) == 0xE0)
            bendAllStrings(event, ioOut);
    }
}

void cAEMakroMode_Chords::tick(cMidiEventList& ioOut)
{
    // Each call stands for one 64-frame block: the time at the current held count grows by 64
    // frames and the queue gives up the records due in it.
    fReleaseIntervals[static_cast<size_t>(fNumHeld)] += 64;
    fQueue.pop(64,
               [&ioOut](const cAEFutureEvents::cRecord& iRecord)
               {
                   // Records with a non-zero tag are consumed without output.
                   if (iRecord.fTag != 0)
                       return;
                   // The word is read back as status in bits 24–31, data 1 in 16–23 and data 2 in
                   // 8–15; the fDelta pop hands over becomes the event time.
                   const int status = static_cast<int>(iRecord.fPacked >> 24);
                   const int d1 = static_cast<int>((iRecord.fPacked >> 16) & 0xFF);
                   const int d2 = static_cast<int>((iRecord.fPacked >> 8) & 0xFF);
                   ioOut.push(makeEvent(iRecord.fDelta, status, d1, d2));
                   QRV_TRACE("GuitarLab: fFutureEvents pop %d %d %d %d", iRecord.fDelta, status, d1, d2);
               });
}

void cAEMakroMode_Chords::rebuildHeld()
{
    // Scanning notes upward leaves fHeld ascending, so fHeld[0] is the lowest and fLowest is -1
    // with none held; a note held twice appears once.
    fNumHeld = 0;
    for (int n = 0; n < 128; ++n)
    {
        if (fHeldCounts[static_cast<size_t>(n)] > 0)
            fHeld[static_cast<size_t>(fNumHeld++)] = n;
    }
    fLowest = fNumHeld ? fHeld[0] : -1;
}

void cAEMakroMode_Chords::noteOn(int iNote, int iTime, int iVelocity)
{
    // Counting lets a note struck twice need two releases; the cap keeps the byte from wrapping.
    uint8_t& count = fHeldCounts[static_cast<size_t>(iNote)];
    if (count < 255)
        ++count;
    fReleaseCount = 0;
    rebuildHeld();
    // Fewer than four distinct held notes make no strum; C3 and C4 count as two.
    if (fNumHeld < 4)
        return;
    chooseGrip();
    fGripActive = true;
    // Clearing drops any pending strum or string stops, so the new strum never mixes with the
    // last.
    fQueue.clear();
    // An unchanged grip keeps the up/down alternation.
    if (fNewGrip != fGrip)
    {
        fUp = false; // a new chord starts down
        fGrip = fNewGrip;
    }
    strum(iTime, iVelocity, fUp);
    if (fModel.get(eParam_StrumUpDown) != 0.0f)
        fUp = !fUp;
}

void cAEMakroMode_Chords::chooseGrip()
{
    const int lowest = fHeld[0];
    const int gap = fHeld[1] - lowest;
    // upper has bit (pitch mod 12) + 1 for each held note above the lowest, the layout of
    // PitchClassMask; lowestBit adds the lowest.
    uint32_t upper = 0;
    for (int k = 1; k < fNumHeld; ++k)
        upper |= 1u << (fHeld[static_cast<size_t>(k)] % 12 + 1);
    const uint32_t lowestBit = 1u << (lowest % 12 + 1);
    std::array<char, kNumStrings> grip;
    grip.fill('X');
    auto take = [&grip](const cChord* iChord, int iFirst)
    {
        const std::string& text = iChord->fGrips.front().fText;
        for (int s = iFirst; s < kNumStrings; ++s)
            grip[static_cast<size_t>(s)] =
                static_cast<size_t>(s) < text.size() ? text[static_cast<size_t>(s)] : 'X';
    };
    // With the lowest two notes under a fifth apart the whole set is one lookup: C3 E3 G3 C4 gives
    // bits 1, 5 and 8.
    if (gap < 7)
    {
        if (const cChord* chord = fDatabase.find(static_cast<int32_t>(upper | lowestBit)))
        {
            take(chord, 0);
            fNewGrip = grip;
            QRV_TRACE("GuitarLab: new grip 3 %.6s", fNewGrip.data());
            return;
        }
        fNewGrip = grip;
        // Without a match, buildGrip fills every string from the held notes, skipping none (-1).
        buildGrip(0, -1);
        return;
    }
    // A separate bass a fifth or more below the rest.
    const int bass = lowest % 12;
    if (const cChord* chord = fDatabase.find(rootKey(bass + 1, upper)))
    {
        take(chord, 0);
        fNewGrip = grip;
        QRV_TRACE("GuitarLab: new grip 1 %.6s", fNewGrip.data());
        return;
    }
    // The bass takes the lowest string where its fret is below the gap to the next string's open
    // pitch and below 9: bass 47 would need fret 7 on index 0, past its gap of 5, so it goes to
    // index 1 at fret 2.
    int bassString = -1;
    for (int s = 0; s < kNumStrings && bassString < 0; ++s)
    {
        const int fret = fretModulo(lowest, kOpenPitch[s]);
        const int interval = s + 1 < kNumStrings ? kOpenPitch[s + 1] - kOpenPitch[s] : 9;
        if (fret < interval && fret < 9)
        {
            bassString = s;
            grip[static_cast<size_t>(s)] = fretCharacter(fret);
        }
    }
    fNewGrip = grip;
    if (bassString >= 0)
    {
        // The strings above the bass take a chord of the upper classes, then of all classes, or
        // else a built grip that skips fHeld[0], the bass already placed.
        const cChord* chord = fDatabase.find(static_cast<int32_t>(upper));
        if (!chord)
            chord = fDatabase.find(static_cast<int32_t>(upper | lowestBit));
        if (chord)
        {
            take(chord, bassString + 1);
            fNewGrip = grip;
        }
        else
            buildGrip(bassString + 1, 0);
    }
    QRV_TRACE("GuitarLab: new grip 2 %.6s", fNewGrip.data());
}

void cAEMakroMode_Chords::buildGrip(int iFirst, int iSkip)
{
    // The candidates: the lowest eight held notes, without the one at index iSkip.
    std::array<int, 8> candidates{};
    int numCandidates = 0;
    for (int k = 0; k < fNumHeld && numCandidates < 8; ++k)
    {
        if (k != iSkip)
            candidates[static_cast<size_t>(numCandidates++)] = fHeld[static_cast<size_t>(k)];
    }
    std::array<bool, 8> used{};
    // Each string takes the first candidate within frets 0 to 5: round 0 only notes not yet
    // placed, round 1 any, so a string may double a note; with neither it stays muted.
    for (int s = iFirst; s < kNumStrings; ++s)
    {
        char& character = fNewGrip[static_cast<size_t>(s)];
        character = 'X';
        for (int round = 0; round < 2 && character == 'X'; ++round)
        {
            for (int c = 0; c < numCandidates; ++c)
            {
                if (round == 0 && used[static_cast<size_t>(c)])
                    continue;
                // fretModulo ignores octaves, so the string sounds the pitch class, not the held
                // octave: C on the A string (open 45) is fret 3.
                const int fret = fretModulo(candidates[static_cast<size_t>(c)], kOpenPitch[s]);
                if (fret < 6)
                {
                    character = fretCharacter(fret);
                    used[static_cast<size_t>(c)] = true;
                    break;
                }
            }
        }
    }
}

void cAEMakroMode_Chords::noteOff(int iNote, int iTime)
{
    if (fReleaseCount < INT32_MAX)
        ++fReleaseCount;
    // fReleaseIntervals[k] gathers frames spent with k notes held: the release's block time closes
    // the old count's interval, and the new count's entry starts at -iTime so the 64 per tick and
    // the next release's time add up to the frames since this one.
    fReleaseIntervals[static_cast<size_t>(fNumHeld)] += iTime;
    uint8_t& held = fHeldCounts[static_cast<size_t>(iNote)];
    if (held > 0)
        --held;
    rebuildHeld();
    fReleaseIntervals[static_cast<size_t>(fNumHeld)] = -iTime;

    const float onNoteOff = fModel.get(eParam_StrumOnNoteOff);
    // When the release leaves one note held, the mean spacing of recent releases under 500 ms sets
    // an upward strum's velocity: 100 ms apart with the parameter at 1 gives 60; with no spacing
    // left, no strum.
    if (onNoteOff != 0.0f && fNumHeld == 1)
    {
        // The mean time between the releases, in ms, of those below half a second.
        const int last = std::min(fReleaseCount, kNumIntervals - 1);
        double sum = 0.0;
        int count = 0;
        for (int k = 1; k <= last; ++k)
        {
            const double ms =
                static_cast<double>(fReleaseIntervals[static_cast<size_t>(k)]) / fTiming.fFramesPerMs;
            if (ms < 500.0)
            {
                sum += ms;
                ++count;
            }
        }
        if (count > 0)
        {
            const int w = Model::truncateToInt(static_cast<float>(sum / count) * 0.6f * onNoteOff);
            if (w > 0)
                strum(iTime, std::min(w, 127), true);
        }
    }
    if (fNumHeld == 0)
    {
        // The last release drops everything pending before queuing the stops.
        fQueue.clear();
        if (fGripActive)
        {
            fGripActive = false;
            fUp = false;
            // The strings stop one after another, 40 ms to about 116 ms after the release.
            for (int j = 0; j < kNumStrings; ++j)
            {
                const float delay = fTiming.frames(randomUnit() + 15.0f * static_cast<float>(j) + 40.0f);
                queue(iTime + Model::truncateToInt(delay), stringStatus(0x90, j), 10, 60);
            }
        }
    }
}

void cAEMakroMode_Chords::queue(int iTime, int iStatus, int iData1, int iData2)
{
    // Every chord-mode event goes through the queue with tag 0, the only tag tick emits; a full
    // queue loses it.
    fQueue.insert(iTime, 0, cAEFutureEvents::pack(iStatus, iData1, iData2));
}

void cAEMakroMode_Chords::strum(int iTime, int iVelocity, bool iUp)
{
    int t = iTime;
    const float timing = fModel.get(eParam_StrumTiming);
    // The jitter is the magnitude of three factors 2r - 1 multiplied, times StrumTiming and 500 ms
    // in frames, so a strum only ever starts at or after iTime.
    if (timing != 0.0f)
    {
        const float r1 = randomUnit();
        const float r2 = randomUnit();
        const float r3 = randomUnit();
        t += Model::truncateToInt(std::fabs((2.0f * r1 - 1.0f) * (2.0f * r2 - 1.0f) * (2.0f * r3 - 1.0f)) *
                                  timing * fTiming.frames(500.0f));
    }
    const float upDownVel = fModel.get(eParam_StrumUpDownVel);
    // c weights the curve by direction: StrumUpDownVel for up strokes, its complement for down.
    const float c = iUp ? upDownVel : 1.0f - upDownVel;
    const float x = static_cast<float>(iVelocity - 1) * 0.007936508f;
    // At the curve's ends the numerator and the denominator both vanish: no rise above 1 there.
    const float numerator = 126.0f * x * c;
    // x maps velocity 1..127 to 0..1; with c = 0.5 the denominator is 0.5 and e equals the
    // velocity (100: 126 × 99/126 × 0.5 / 0.5 = 99, e = 100), while c above 0.5 bends e upward.
    const int e =
        numerator == 0.0f ? 1 : 1 + Model::truncateToInt(numerator / ((2.0f * c - 1.0f) * x + 1.0f - c));
    float m = fModel.get(eParam_StrumAngle) * 2.0f - 1.0f +
              fModel.get(eParam_StrumChaosAngle) * (2.0f * randomUnit() - 1.0f);
    QRV_TRACE("GuitarLab: angle %f %f %f", m, fModel.get(eParam_StrumAngle),
              fModel.get(eParam_StrumChaosAngle));
    // o is the stroke's spread in ms: 170 up; down it shrinks as e grows, e = 64 giving 170 and e
    // = 127 about 86; StrumSpeed 0.5 leaves it, higher shortens it.
    float o = 170.0f;
    if (!iUp)
        o = (1.0f - static_cast<float>(e) * 0.0078125f + 0.5f) * 170.0f; // faster when louder
    else
        m += fModel.get(eParam_StrumUpDownAngle);
    o = o / ((fModel.get(eParam_StrumSpeed) - 0.5f) * 1.8f + 1.0f);
    const float u = (1.6f * m) * (1.6f * m) * 0.25f;
    const float chaos = fModel.get(eParam_StrumChaos1);
    const float sloppy = fModel.get(eParam_StrumSloppy);
    for (int k = 0; k < kNumStrings; ++k)
    {
        const int s = iUp ? kNumStrings - 1 - k : k;
        const char character = fGrip[static_cast<size_t>(s)];
        // w runs from about -0.58 (index 0) to 0.58 (index 5), the cube of the distance from the
        // middle; with m = 1, u = 0.64, index 0 gets a ≈ -1.22 and is skipped, index 5 about -0.06
        // and is played; m = 0 plays all six at a = 0.
        const float w = std::pow((static_cast<float>(s) + 0.5f - 3.0f) * 0.33333334f, 3.0f);
        const float a = w * m - u;
        QRV_TRACE("GuitarLab: stringAngle %f", a);
        if (!(a > -0.5f))
            continue; // the angle misses the string
        // d is 1 plus StrumChaos1 times a factor 2r - 1, scaling velocity and shifting onset.
        const float d = (2.0f * randomUnit() - 1.0f) * chaos + 1.0f;
        const int vel = std::clamp(Model::truncateToInt(static_cast<float>(e) * d + 64.0f * a), 1, 127);
        // Onsets follow stroke order k, not the string: (k/6)^p of o ms after t, p = 0.7 for up
        // strokes, plus d × 30 frames; o = 170, k = 3, down gives 85 ms.
        const int offset = Model::truncateToInt(
            std::pow(static_cast<float>(k) / 6.0f, iUp ? 0.7f : 1.0f) * o * fTiming.fFramesPerMs + d * 30.0f);
        const int at = t + offset;
        const int fret = gripFret(character);
        if (fret < 0)
        {
            // A muted character damps the string; index 0 gets no stroke.
            queue(at, stringStatus(0x90, s), 9, 1);
            if (s != 0)
                queue(at, stringStatus(0x90, s), 11, vel); // a dead stroke
            continue;
        }
        // These share one time and leave the queue in this order, as insert puts equal times after
        // earlier ones: note 10 off, damp off (or on when sloppy), the fret note at velocity 1,
        // then note 11 with the velocity.
        queue(at, stringStatus(0x80, s), 10, 0);
        if (sloppy != 0.0f && randomUnit() < sloppy)
            queue(at, stringStatus(0x90, s), 9, 1);
        else
            queue(at, stringStatus(0x80, s), 9, 0);
        queue(at, stringStatus(0x90, s), kOpenPitch[s] + fret, 1);
        queue(at, stringStatus(0x90, s), 11, vel);
        // A sloppy stroke may be damped again randomUnit() × 400 + 100 ms later.
        if (sloppy != 0.0f && randomUnit() < sloppy)
            queue(at + Model::truncateToInt(fTiming.frames(randomUnit() * 400.0f + 100.0f)),
                  stringStatus(0x90, s), 9, 1);
    }
}

} // namespace Block::GuitarLab
