#pragma once
// The analysis of a groove's first bar (four quarter notes) on a grid of S steps: hits counted on and
// off the beat, hit flags per drum lane, and the measures the beats database keeps.
#include <cstdint>
#include <vector>

class cMidiFile;

// The drum lanes the database reads; notes of other lanes count as hits but have no lane here.
enum eBeatLane
{
    eBeatLane_Kick = 0,
    eBeatLane_Snare,
    eBeatLane_Ride,
    eBeatLane_HiHat,
    eBeatLane_Count
};

struct cBeatAnalysis
{
    struct cCounters
    {
        int hits = 0;
        int velocitySum = 0;
        int64_t offsetSum = 0;
        int notes60to63 = 0;
        int notes54to59 = 0;
        int notes48to53 = 0;
        int note42 = 0;
        int notes37to44Other = 0;
    };

    bool valid = false;
    cCounters onBeat;
    cCounters offBeat;
    std::vector<uint8_t> hits[eBeatLane_Count]; // per lane, one flag per step
    float swing = 0.5f;
    float complexity = 0.0f;
    float intensity = 0.0f;
    int32_t hhType = 0;
    int32_t snType = 0;

    // The lane's flags as a hit pattern: for each step, a shift by 1 (even step) or 2 (odd step), then
    // 1 added for a hit; 16 steps use the bits of kHitPatternMask.
    int32_t Pattern(eBeatLane iLane) const;
};

// The lane of a note, or -1 for notes the database does not use.
int BeatLaneOfNote(int iNote);

// iStepsPerBar S steps over the first 7680 ticks (at 1920 per quarter note), beat division iDivision.
// Invalid when the file has no events; measures that would divide 0 by 0 are 0.
cBeatAnalysis AnalyseGroove(const cMidiFile& iFile, int iStepsPerBar, int iDivision);
