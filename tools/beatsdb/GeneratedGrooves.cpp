/*
 * Builds a seeded list of named, randomly varied drum grooves, each as the bytes of a standard
 * MIDI file. MakeGeneratedGrooves seeds OmxRand once and then, for each index, builds a name from
 * its group and draws the fill, tempo and pattern choices. makeFile collects note-ons at absolute
 * ticks, sorts them, and writes them as delta-timed events, each followed by a zero-delta
 * note-off. All draws come from the one sequence, so the order of pick calls decides what each
 * groove gets.
 */
#include "tools/beatsdb/GeneratedGrooves.h"

#include "midi/MidiParserStreams.h"
#include "midi/cMidiFile.h"
#include "platform/common/Random.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{

constexpr const char* kCategories[] = {"Rock", "Funk", "Jazz", "Blues", "Pop", "Latin", "Metal", "Reggae"};
constexpr const char* kWords[] = {"Steady", "Tight", "Loose", "Heavy", "Light", "Driving", "Lazy", "Busy"};
constexpr const char* kVariants[] = {"A", "B", "C", "Intro", "Verse", "Chorus"};
constexpr int kTicksPerQuarter = 480;
constexpr int kStep = kTicksPerQuarter / 4;
// The notes of the kit's lanes as the database reads them.
constexpr int kHiHatNote = 50;
constexpr int kRideNote = 61;
constexpr int kSnareNote = 38;
constexpr int kSideStickNote = 42;

int pick(int iCount)
{
    // iCount must be positive, or the modulo divides by zero.
    return OmxRand::rand() % iCount;
}

std::vector<uint8_t> makeFile(int iBars, bool iSwung, bool iRide, bool iSideStick, bool iFill, double iTempo)
{
    std::vector<std::pair<int, cMidiEvent>> notes; // absolute tick, note-on
    auto hit = [&](int iTick, int iNote, int iVelocity) {
        notes.push_back(
            {iTick, cMidiEvent{0, 0x99, uint8_t(iNote), uint8_t(std::clamp(iVelocity, 1, 127)), 0}});
    };
    // Bits 0 and 8 put a kick on steps 0 and 8. The drawn bits, shifted to 1..8 and masked by
    // 0xFEFE, can only add steps 1 to 7. For example, a draw of 3 gives 6, which adds steps 1 and
    // 2.
    const int kickMask = 1 | (1 << 8) | (pick(256) << 1 & 0xFEFE);
    // Straight eighths or sixteenths, or sixteenths whose off-beats come a third of a step late.
    const int hatSteps = !iSwung && pick(2) ? 2 : 1;
    for (int bar = 0; bar < iBars; ++bar)
    {
        const int start = bar * 16 * kStep;
        const bool fillBar = iFill && bar == iBars - 1;
        for (int s = 0; s < 16; s += hatSteps)
        {
            // Swing forces hatSteps to 1, so odd steps exist; each comes 120/3 = 40 ticks late.
            const int late = iSwung && s % 2 == 1 ? kStep / 3 : 0;
            hit(start + s * kStep + late, iRide ? kRideNote : kHiHatNote, 70 + pick(50));
        }
        for (int s = 0; s < 16; ++s)
            if (kickMask >> s & 1)
                hit(start + s * kStep, 36, 90 + pick(37));
        for (int s : {4, 12})
            hit(start + s * kStep, iSideStick ? kSideStickNote : kSnareNote, 100 + pick(27));
        if (fillBar)
            for (int s = 12; s < 16; ++s)
                hit(start + s * kStep, 45 + 2 * (s - 12), 110);
    }
    std::stable_sort(notes.begin(), notes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    cMidiFile file;
    file.deltaTicksPerQuarterNote = kTicksPerQuarter;
    // For example, a tempo of 120 gives 500000 µs a quarter.
    file.microsecondsPerQuarterNote = static_cast<uint32_t>(std::lround(60000000.0 / iTempo));
    file.tracks.resize(1);
    int last = 0;
    for (auto [tick, event] : notes)
    {
        event.fTime = tick - last;
        last = tick;
        file.tracks[0].events.push_back(event);
        cMidiEvent off = event;
        off.fStatus = 0x89;
        off.fData2 = 0;
        off.fTime = 0;
        file.tracks[0].events.push_back(off);
    }
    // Pads the track to whole bars; for 2 bars that is 3840 ticks minus the last onset.
    file.tracks[0].endPadding = iBars * 16 * kStep - last;
    std::vector<uint8_t> bytes;
    cMidiParserWriteStreamMem out(bytes);
    file.WriteSMF(&out, 0, nullptr);
    return bytes;
}

} // namespace

std::vector<cGeneratedGroove> MakeGeneratedGrooves(int iCount, uint32_t iSeed)
{
    OmxRand::srand(iSeed);
    std::vector<cGeneratedGroove> grooves;
    // A negative count reserves nothing and returns an empty list.
    grooves.reserve(static_cast<size_t>(std::max(iCount, 0)));
    for (int i = 0; i < iCount; ++i)
    {
        // A few variants share a group.
        const int group = i / 3;
        const std::string category = kCategories[group % 8];
        std::string name = std::string(kWords[group / 8 % 8]) + " " + category + " " + std::to_string(group);
        if (i % 3 != 0)
            name += "_V_" + std::string(kVariants[(group + i % 3) % 6]);
        const bool fill = pick(5) == 0;
        name += "_C_" + category + (fill ? "_F_" : "") + ".mid";
        // The tempo is a whole number from 60 to 180 BPM.
        const double tempo = 60.0 + pick(121);
        grooves.push_back(
            {name, makeFile(1 + pick(4), pick(3) == 0, pick(4) == 0, pick(3) == 0, fill, tempo)});
    }
    return grooves;
}
