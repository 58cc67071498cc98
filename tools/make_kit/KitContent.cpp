#include "tools/make_kit/KitContent.h"
#include "tools/tool_common/ToolCommon.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>

namespace
{
const char* const kMonoStems[] = {"Kick", "Snare", "HiHat", "Xtra", "Tom 1", "Tom 2", "Tom 3", "Tom 4"};
const char* const kStereoStems[] = {"OH", "Room", "Bus"};
// The default content's slots in the order of their selection ids, from 101: the Kit_<slot>_KPSelection
// rows of content/Params.csv, which a test holds this table to.
const char* const kContentSlots[] = {"Kick",  "Snare",  "HiHat", "TomHigh", "TomMid",  "TomFloor",
                                     "Crash", "Splash", "Ride",  "Ride24",  "Cowbell", "HandClap"};
constexpr int kFirstContentSelection = 101;

bool StartsWith(const std::string& iText, const char* iStart)
{
    return iText.rfind(iStart, 0) == 0;
}

bool IsCymbal(const std::string& iName)
{
    for (const char* c : {"Crash", "Ride", "Splash", "China", "Cymbal"})
        if (iName.find(c) != std::string::npos)
            return true;
    return false;
}

// The kit pieces in order of first appearance.
std::vector<const cKitRow*> Pieces(const std::vector<cKitRow>& iRows)
{
    std::vector<const cKitRow*> pieces;
    std::set<std::string> seen;
    for (const cKitRow& row : iRows)
        if (seen.insert(row.fKitPiece).second)
            pieces.push_back(&row);
    return pieces;
}

std::string Hex(const std::string& iBytes)
{
    std::string out;
    char text[4];
    for (unsigned char c : iBytes)
    {
        std::snprintf(text, sizeof(text), "%02X", c);
        out += text;
    }
    return out;
}
} // namespace

int ContentSlotSelection(const std::string& iKitPiece)
{
    for (size_t i = 0; i < std::size(kContentSlots); ++i)
        if (iKitPiece == kContentSlots[i])
            return kFirstContentSelection + int(i);
    return 0;
}

std::string ContentSlotNames()
{
    std::string names;
    for (const char* slot : kContentSlots)
        names += (names.empty() ? "" : ", ") + std::string(slot);
    return names;
}

std::string KitPieceStem(const std::string& iKitPiece, std::vector<std::string>& ioToms)
{
    if (StartsWith(iKitPiece, "Kick"))
        return "Kick";
    if (StartsWith(iKitPiece, "Snare"))
        return "Snare";
    if (StartsWith(iKitPiece, "HiHat") || StartsWith(iKitPiece, "Hat"))
        return "HiHat";
    if (IsCymbal(iKitPiece))
        return "OH";
    if (StartsWith(iKitPiece, "Tom"))
    {
        auto found = std::find(ioToms.begin(), ioToms.end(), iKitPiece);
        if (found == ioToms.end() && ioToms.size() < 4)
            found = ioToms.insert(ioToms.end(), iKitPiece);
        if (found != ioToms.end())
            return "Tom " + std::to_string(found - ioToms.begin() + 1);
    }
    return "Xtra";
}

std::string MakeKitText(const std::vector<cKitRow>& iRows)
{
    std::string text = "OutPortName\tNumChannels\tChannels\nMain\t2\tL\tR\n";
    for (const char* stem : kMonoStems)
        text += std::string(stem) + "\t1\t" + stem + "\n";
    for (const char* stem : kStereoStems)
        text += std::string(stem) + "\t2\t" + stem + " L\t" + stem + " R\n";
    // Stereo channel 0 of a slot plays into Main, stereo channel 1 into its stem; the mono close channel
    // into the stem (its left side for a stereo stem).
    text += "---\nKPSlotName\tVoiceStealingGroup\tMonoMix\tMain_L\tMain_R\tStem_L\tStem_R\n";
    std::vector<std::string> toms;
    for (const cKitRow* piece : Pieces(iRows))
    {
        const std::string stem = KitPieceStem(piece->fKitPiece, toms);
        const bool stereo = stem == "OH" || stem == "Room" || stem == "Bus";
        const std::string left = stereo ? stem + " L" : stem, right = stereo ? stem + " R" : stem;
        text += piece->fKitPiece + "\t" + (stereo ? std::string("Cymbals") : piece->fKitPiece) + "\t" + left +
                "\tL\tR\t" + left + "\t" + right + "\n";
    }
    text += "---\nMidiNote\tKPSlot\tStrokeType\tOwnGroup\tChokeGroup\n";
    for (const cKitRow& row : iRows)
        for (int note : row.fNotes)
            text += std::to_string(note) + "\t" + row.fKitPiece + "\t" + row.fStrokeType + "\t" +
                    (row.fOwnGroup.empty() ? "-" : row.fOwnGroup) + "\t" +
                    (row.fChokeGroup.empty() ? "-" : row.fChokeGroup) + "\n";
    return text;
}

std::vector<cGroove> MakeGrooves()
{
    std::vector<cGroove> grooves;
    cGroove check{"check", 44100.0, 0, {}, 0};
    for (int k = 0; k < 32; ++k)
        check.fNotes.push_back({(k + 1) * 44100LL + (7 * k) % 64, 36, 127});
    grooves.push_back(check);

    for (bool dense : {false, true})
    {
        cGroove g{dense ? "dense" : "basic", 48000.0, dense ? 200 : 0, {}, 0};
        const long long beat = 24000; // 120 BPM at 48 kHz
        const long long bar = 4 * beat;
        auto hit = [&](long long iFrame, int iNote, int iVelocity)
        {
            g.fNotes.push_back({iFrame, iNote, iVelocity});
            // Every hit doubled on a second kit piece.
            static const std::map<int, int> kDouble = {{36, 43}, {38, 40}, {42, 51}, {46, 49}, {49, 57},
                                                       {48, 45}, {45, 41}, {43, 48}, {40, 38}};
            if (dense)
            {
                const auto d = kDouble.find(iNote);
                g.fNotes.push_back(
                    {iFrame + 3, d == kDouble.end() ? 36 : d->second, std::max(iVelocity - 20, 1)});
            }
        };
        for (int b = 0; b < 64; ++b)
        {
            const long long start = b * bar;
            const bool fill = b % 8 == 7;
            if (b % 8 == 0)
                hit(start, 49, 120);
            const int hatSteps = dense ? 16 : 8;
            for (int s = 0; s < hatSteps; ++s)
            {
                const long long frame = start + s * bar / hatSteps;
                if (fill && frame >= start + 3 * beat)
                    break;
                const bool open = b % 4 == 3 && s == hatSteps - 1;
                hit(frame, open ? 46 : 42, s % 2 ? 70 : 100);
            }
            for (int q : {0, 2})
                hit(start + q * beat, 36, 115);
            hit(start + beat, 38, 110);
            if (!fill)
                hit(start + 3 * beat, 38, 110);
            if (dense && b % 2 == 1 && !fill) // a 32nd-note snare roll over the second half of beat 3
                for (int r = 0; r < 4; ++r)
                    hit(start + 2 * beat + beat / 2 + r * beat / 8, 38, 60 + 10 * r);
            if (fill)
            {
                const int toms[4] = {48, 48, 45, 43};
                for (int s = 0; s < 4; ++s)
                    hit(start + 3 * beat + s * beat / 4, toms[s], 105);
            }
        }
        grooves.push_back(g);
    }
    for (cGroove& g : grooves)
    {
        std::stable_sort(g.fNotes.begin(), g.fNotes.end(),
                         [](const cGrooveNote& a, const cGrooveNote& b) { return a.fFrame < b.fFrame; });
        const long long off = (long long)std::llround(g.fRate * 0.03);
        g.fFrames = g.fNotes.empty() ? 0 : g.fNotes.back().fFrame + off + 1;
    }
    return grooves;
}

std::string MakeGrooveScript(const cGroove& iGroove, const std::vector<cKitRow>& iRows,
                             const std::string& iKitTextPath)
{
    char line[160];
    std::string text = "# " + iGroove.fName + " groove, generated by make_kit\n";
    std::snprintf(line, sizeof(line), "rate %g\n", iGroove.fRate);
    text += line;
    for (const cKitRow* piece : Pieces(iRows))
    {
        // Selections and routing apply at construction; stereo channel 0 also feeds the stem positions.
        text += "set Drums_" + piece->fKitPiece + "_KPSelection " + std::to_string(piece->fKitPieceId) + "\n";
        text += "hex Drums_" + piece->fKitPiece + "_ChannelMixer " + Hex("0 1 2 1 2 ") + "\n";
    }
    if (iGroove.fVoiceCount > 0)
        for (const char* count : {"TotalVoiceCount", "MinActiveVoiceCount", "MaxActiveVoiceCount"})
            text += std::string("set Drums_") + count + " " + std::to_string(iGroove.fVoiceCount) + "\n";
    text += "create Drums cKVSampler @" + iKitTextPath + " Drums_\n";
    text += "connect inMidi Drums.inMidi\nconnect Drums.Main outAudio\nwait-idle\n";
    const long long off = (long long)std::llround(iGroove.fRate * 0.03);
    for (const cGrooveNote& n : iGroove.fNotes)
    {
        std::snprintf(line, sizeof(line), "midi %lld 99 %02X %02X\nmidi %lld 89 %02X 00\n", n.fFrame, n.fNote,
                      n.fVelocity, n.fFrame + off, n.fNote);
        text += line;
    }
    return text;
}

namespace
{
struct cSmfEvent
{
    long long fTick;
    unsigned char fStatus, fData1, fData2;
};

// A type-0 standard MIDI file at 480 ticks per quarter note: the tempo, the events in time order, and the
// track's end at iEndTick (at the last event when that is later).
std::vector<unsigned char> MakeSmf(std::vector<cSmfEvent> iEvents, unsigned iMicrosPerQuarter,
                                   long long iEndTick)
{
    std::stable_sort(iEvents.begin(), iEvents.end(),
                     [](const cSmfEvent& a, const cSmfEvent& b) { return a.fTick < b.fTick; });
    std::vector<unsigned char> track;
    auto varLen = [&](long long v)
    {
        unsigned char bytes[5];
        int n = 0;
        bytes[n++] = (unsigned char)(v & 0x7F);
        while ((v >>= 7) > 0)
            bytes[n++] = (unsigned char)(0x80 | (v & 0x7F));
        while (n > 0)
            track.push_back(bytes[--n]);
    };
    track.insert(track.end(),
                 {0x00, 0xFF, 0x51, 0x03, (unsigned char)(iMicrosPerQuarter >> 16 & 0xFF),
                  (unsigned char)(iMicrosPerQuarter >> 8 & 0xFF), (unsigned char)(iMicrosPerQuarter & 0xFF)});
    long long last = 0;
    for (const cSmfEvent& e : iEvents)
    {
        varLen(e.fTick - last);
        last = e.fTick;
        track.insert(track.end(), {e.fStatus, e.fData1, e.fData2});
    }
    varLen(std::max(iEndTick - last, 0LL));
    track.insert(track.end(), {0xFF, 0x2F, 0x00});
    std::vector<unsigned char> file = {'M', 'T', 'h', 'd',  0,    0,   0,   6,   0,
                                       0,   0,   1,   0x01, 0xE0, 'M', 'T', 'r', 'k'};
    const size_t size = track.size();
    for (int shift : {24, 16, 8, 0})
        file.push_back((unsigned char)((size >> shift) & 0xFF));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}
} // namespace

std::vector<unsigned char> MakeGrooveMidiFile(const cGroove& iGroove)
{
    const double ticksPerFrame = 480.0 * 2.0 / iGroove.fRate; // 120 BPM: two quarter notes per second
    std::vector<cSmfEvent> events;
    const long long off = (long long)std::llround(iGroove.fRate * 0.03);
    for (const cGrooveNote& n : iGroove.fNotes)
    {
        events.push_back({(long long)std::llround(double(n.fFrame) * ticksPerFrame), 0x99,
                          (unsigned char)n.fNote, (unsigned char)n.fVelocity});
        events.push_back({(long long)std::llround(double(n.fFrame + off) * ticksPerFrame), 0x89,
                          (unsigned char)n.fNote, 0});
    }
    return MakeSmf(events, 500000, 0);
}

namespace
{
// One groove of the library: its file name (the beats database's markers: "_V_" variant, "_C_" category,
// "_F_" fill), tempo, steps per bar and bars, the velocity added to every stroke (so the grooves sit at
// one level: a sparse one is struck harder, a dense one softer), and per GM note a row of steps over all
// bars: "-" rest, "g" ghost, "o" soft, "x" hit, "X" accent.
struct cLibraryGroove
{
    const char* fName;
    int fTempo;
    int fStepsPerBar;
    int fBars;
    int fLift;
    std::vector<std::pair<int, const char*>> fRows;
};

const std::vector<cLibraryGroove>& GrooveLibrary()
{
    static const std::vector<cLibraryGroove> kLibrary = {
        {"Straight Rock_C_Rock.mid",
         110,
         16,
         1,
         0,
         {{42, "X-o-x-o-X-o-x-o-"}, {38, "----X-------X---"}, {36, "X-------X-x-----"}}},
        {"Straight Rock_V_Open_C_Rock.mid",
         110,
         16,
         2,
         3,
         {{42, "X-o-x-o-X-o-x-o-X-o-x-o-X-o-x---"},
          {46, "------------------------------x-"},
          {38, "----X-------X---------g-X-------"},
          {36, "X-------X-x-----X-------X-x---o-"}}},
        // The fill: the groove's first half, then the toms down one at a time, and a crash as it starts
        // again.
        {"Straight Rock_V_Fill_C_Rock_F_.mid",
         110,
         16,
         1,
         -11,
         {{49, "X---------------"},
          {42, "--o-x-o---------"},
          {38, "----X---X-xo----"},
          {48, "------------Xx--"},
          {45, "--------------X-"},
          {43, "---------------X"},
          {36, "X-------X-------"}}},
        {"Half Time_C_Rock.mid",
         84,
         16,
         1,
         11,
         {{51, "X-o-x-o-X-o-x-o-"}, {38, "------g-X-----g-"}, {36, "X-----x---x---o-"}}},
        {"Four On The Floor_C_Pop.mid",
         120,
         16,
         1,
         3,
         {{42, "--x---x---x---o-"}, {39, "----X-------X---"}, {36, "X---x---X---x---"}}},
        {"Four On The Floor_V_Ride_C_Pop.mid",
         120,
         16,
         1,
         0,
         {{51, "x-o-x-o-x-o-x-o-"}, {38, "----X-------X---"}, {36, "X---x---X---x---"}}},
        {"Sixteenth Funk_C_Funk.mid",
         96,
         16,
         1,
         -3,
         {{42, "XoxoXoxoXoxoXoxo"}, {38, "--g-X--g-g--X--g"}, {36, "X-x----o--X--x--"}}},
        {"Sixteenth Funk_V_B_C_Funk.mid",
         96,
         16,
         2,
         0,
         {{42, "XoxoXoxoXoxoXox-XoxoXoxoXoxoXox-"},
          {46, "---------------x---------------x"},
          {38, "-g--X--g-g--X-g--g--X--g-g--X-gg"},
          {36, "X--o--x---X-----X--o--x---X--x--"}}},
        {"Shuffle_C_Blues.mid",
         92,
         12,
         1,
         9,
         {{42, "X-oX-ox-oX-o"}, {38, "---X-----X--"}, {36, "X-----x----o"}}},
        {"Shuffle_V_Ride_C_Blues.mid",
         92,
         12,
         1,
         10,
         {{51, "X-oX-ox-oX-o"}, {38, "---X-----X--"}, {36, "X-----x-o---"}}},
        {"Bossa_C_Latin.mid",
         130,
         16,
         2,
         -4,
         {{42, "x-o-x-o-x-o-x-o-x-o-x-o-x-o-x-o-"},
          {37, "X--x--X---x--X----X--x--X--x----"},
          {36, "X--oX--oX--oX--oX--oX--oX--oX--o"}}},
    };
    return kLibrary;
}

// A stroke's velocity: its mark's and the groove's lift, moved by a few steps that follow the note, the step
// and the bar (the same in every build), so no two bars of a groove are struck quite alike.
int StrokeVelocity(char iMark, int iNote, size_t iStep, int iStepsPerBar, int iLift)
{
    const int base = iMark == 'X' ? 118 : iMark == 'x' ? 96 : iMark == 'o' ? 74 : iMark == 'g' ? 38 : 0;
    if (base == 0)
        return 0;
    const unsigned bar = unsigned(iStep) / unsigned(iStepsPerBar),
                   step = unsigned(iStep) % unsigned(iStepsPerBar);
    const int offset = int((step * 7u + unsigned(iNote) * 3u + bar * 2u) % 5u) - 2; // -2 .. 2
    return std::clamp(base + 3 * offset + iLift, 1, 127);
}
} // namespace

std::vector<std::pair<std::string, std::vector<unsigned char>>> MakeGrooveLibrary()
{
    std::vector<std::pair<std::string, std::vector<unsigned char>>> files;
    for (const cLibraryGroove& groove : GrooveLibrary())
    {
        const long long stepTicks = 1920 / groove.fStepsPerBar; // 480 per quarter note, 4/4
        // A one-bar pattern is written out twice, so its loop has two bars struck apart; a fill stays
        // one bar, played once where it is chosen.
        const bool fill = std::strstr(groove.fName, "_F_") != nullptr;
        const int bars = fill ? groove.fBars : std::max(groove.fBars, 2);
        std::vector<cSmfEvent> events;
        for (const auto& [note, row] : groove.fRows)
            for (size_t s = 0, length = std::strlen(row); s < length * size_t(bars / groove.fBars); ++s)
            {
                const int velocity =
                    StrokeVelocity(row[s % length], note, s, groove.fStepsPerBar, groove.fLift);
                if (velocity == 0)
                    continue;
                const long long tick = (long long)s * stepTicks;
                events.push_back({tick, 0x99, (unsigned char)note, (unsigned char)velocity});
                events.push_back({tick + stepTicks / 2, 0x89, (unsigned char)note, 0});
            }
        files.emplace_back(groove.fName, MakeSmf(events, (unsigned)std::lround(60000000.0 / groove.fTempo),
                                                 (long long)bars * 1920));
    }
    return files;
}

void WriteGrooveLibrary(const std::string& iFolder)
{
    std::filesystem::create_directories(iFolder);
    // Each file through a temporary one, so that a build stopped or failing midway leaves no cut file for
    // the beats database to offer.
    for (const auto& [name, bytes] : MakeGrooveLibrary())
    {
        std::string failure;
        if (!WriteToolFile(iFolder + "/" + name, bytes.data(), bytes.size(), failure))
            throw std::runtime_error(failure);
    }
}

void WriteGrooves(const std::string& iFolder, const std::vector<cKitRow>& iRows,
                  const std::string& iKitTextPath)
{
    std::filesystem::create_directories(iFolder);
    const std::string kitPath = std::filesystem::absolute(iKitTextPath).lexically_normal().string();
    // As the library: whole files or a failure, never a cut one left at its name.
    const auto write = [&](const std::string& iName, const std::string& iBytes)
    {
        std::string failure;
        if (!WriteToolFile(iFolder + "/" + iName, iBytes.data(), iBytes.size(), failure))
            throw std::runtime_error(failure);
    };
    for (const cGroove& groove : MakeGrooves())
    {
        write(groove.fName + ".graph", MakeGrooveScript(groove, iRows, kitPath));
        if (groove.fName != "check")
        {
            const std::vector<unsigned char> bytes = MakeGrooveMidiFile(groove);
            write(groove.fName + ".mid", std::string(bytes.begin(), bytes.end()));
        }
        write(groove.fName + ".frames", std::to_string(groove.fFrames) + "\n");
    }
}
