/*
 * Rounds the note-on events of a groove's first bar to a grid of steps and derives the
 * beats-database measures from them. AnalyseGroove flags each hit in its lane through
 * BeatLaneOfNote and adds it to the on-beat or off-beat counters. Swing, complexity, intensity and
 * the hi-hat and snare types all come from those two counters, and Pattern packs one lane's flags
 * into the integer the row stores.
 */
#include "midi/cBeatAnalysis.h"

#include "midi/cMidiFile.h"
#include "midi/cZRSequencerData.h"

#include <algorithm>

namespace
{
constexpr int kGridTicks = 4 * kSequencerTicksPerQuarter;
} // namespace

// The tests run in order, so note 36 goes to the kick even though it also lies in the snare range
// 26..44.
int BeatLaneOfNote(int iNote)
{
    if (iNote == 36)
        return eBeatLane_Kick;
    if (iNote >= 26 && iNote <= 44)
        return eBeatLane_Snare;
    if (iNote == 45 || (iNote >= 60 && iNote <= 63))
        return eBeatLane_Ride;
    if (iNote >= 48 && iNote <= 59)
        return eBeatLane_HiHat;
    return -1;
}

int32_t cBeatAnalysis::Pattern(eBeatLane iLane) const
{
    uint32_t pattern = 0;
    const std::vector<uint8_t>& flags = hits[iLane];
    for (size_t i = 0; i < flags.size(); ++i)
    {
        // The first shift acts on zero and changes nothing. With hits on steps 0 and 15 only, the
        // pattern is bit 23 plus bit 0, that is 0x800001.
        pattern <<= i % 2 == 0 ? 1 : 2;
        pattern += flags[i] ? 1 : 0;
    }
    return static_cast<int32_t>(pattern);
}

cBeatAnalysis AnalyseGroove(const cMidiFile& iFile, int iStepsPerBar, int iDivision)
{
    cBeatAnalysis result;
    // A step count or division below 1 becomes 1, so the divisions below never divide by zero.
    const int steps = std::max(iStepsPerBar, 1);
    const int division = std::max(iDivision, 1);
    for (std::vector<uint8_t>& flags : result.hits)
        flags.assign(static_cast<size_t>(steps), 0);
    cMidiPlayerData data;
    iFile.ToPlayerData(data);
    if (data.numEvents == 0)
        return result;
    // With 16 steps and the 7680-tick bar, each step is 480 ticks long.
    const int stepLength = std::max(kGridTicks / steps, 1);
    for (int i = 0; i < data.numEvents; ++i)
    {
        const cMidiEvent& event = data.events[i];
        if ((event.fStatus & 0xF0) != 0x90)
            continue;
        // Adding 0.5 before truncating rounds to the nearest step. Tick 600 gives 1.25 + 0.5, so
        // step 1 with an offset of +120. A hit that rounds to step S or beyond is dropped.
        const double position = double(event.fTime) / stepLength + 0.5;
        if (position < 0.0 || position >= steps)
            continue;
        const int step = static_cast<int>(position);
        const int note = event.fData1;
        const int lane = BeatLaneOfNote(note);
        if (lane >= 0)
            result.hits[lane][static_cast<size_t>(step)] = 1;
        // With division 2, the even steps count as on the beat and the odd steps as off the beat.
        cBeatAnalysis::cCounters& group = step % division == 0 ? result.onBeat : result.offBeat;
        ++group.hits;
        group.velocitySum += event.fData2;
        group.offsetSum += int64_t(event.fTime) - int64_t(step) * stepLength;
        group.notes60to63 += note >= 60 && note <= 63;
        group.notes54to59 += note >= 54 && note <= 59;
        group.notes48to53 += note >= 48 && note <= 53;
        group.note42 += note == 42;
        group.notes37to44Other += note >= 37 && note <= 44 && note != 42;
    }
    const cBeatAnalysis::cCounters& on = result.onBeat;
    const cBeatAnalysis::cCounters& off = result.offBeat;
    // The mean off-beat offset is relative to the step length and lies in [-0.5, 0.5). One
    // off-beat hit 120 ticks late on 480-tick steps gives 0.5 + 0.25 = 0.75.
    result.swing = off.hits == 0 ? 0.5f
                                 : 0.5f + static_cast<float>(off.offsetSum) / static_cast<float>(off.hits) /
                                              static_cast<float>(stepLength);
    const int allHits = on.hits + off.hits;
    // The result is 1 whenever off-beat hits are at least as many as on-beat ones. With 8 on and 4
    // off it is 0.5.
    result.complexity =
        allHits == 0 ? 0.0f : static_cast<float>(off.hits) / static_cast<float>(std::max(off.hits, on.hits));
    // Both halves lie in 0..1: the hit count saturates at 20 hits, and the mean velocity is scaled
    // by 127. Ten hits at velocity 127 give 0.5 * (0.5 + 1) = 0.75.
    result.intensity =
        allHits == 0
            ? 0.0f
            : 0.5f * (static_cast<float>(std::min(allHits, 20)) * 0.05f +
                      (static_cast<float>(on.velocitySum + off.velocitySum) / static_cast<float>(allHits)) *
                          (1.0f / 127.0f));
    const int a = on.notes60to63 + off.notes60to63;
    const int b = on.notes54to59 + off.notes54to59;
    const int c = on.notes48to53 + off.notes48to53;
    // The result is 2 when a exceeds both b and c, and 0 when a ≤ b ≤ c. Every other case gives 1.
    if (a > b)
        result.hhType = a > c ? 2 : 1;
    else
        result.hhType = b > c ? 1 : 0;
    // A tie, including no notes in either group, gives 1.
    result.snType = on.note42 + off.note42 >= on.notes37to44Other + off.notes37to44Other ? 1 : 0;
    result.valid = true;
    return result;
}
