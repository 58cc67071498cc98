// The default content's effects and e-drum mapping as a host hears them: one instance over the content
// of the source tree and the built kit, rendered offline so every sample is in.
#include "engine/Quillo/cQuilloInstance.h"
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "midi/GrooveLoading.h"
#include "platform/audio/KVShared/iAESampleManager.h"
#include "tests/quillo/QuilloTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using qrvtest::sourceFile;

double energy(const std::vector<float>& iSamples)
{
    double sum = 0.0;
    for (float s : iSamples)
        sum += double(s) * double(s);
    return sum;
}

class DefaultEffects : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string sound = std::string(QRV_BUILD_DIR) + "/plugin/installData/installData_sound";
        if (!std::filesystem::exists(sound + "/kit.kvsampler"))
            GTEST_SKIP() << "the build made no kit (drum samples not installed)";
        for (const char* name : {"Params.csv", "Boot.lua", "AudioBoot.lua"})
            fDomains.write("app", name, sourceFile(std::string("content/") + name));
        fDomains.write("NOREDIRECTapp", "config.txt", "sound," + sound + "/\n");
    }

    // A fresh instance for each render, so no tail of an earlier one sounds into it.
    void boot(double iRate = 48000.0)
    {
        fPlug.reset();
        fPlug = std::make_unique<cQuilloInstance>(nullptr);
        ASSERT_TRUE(fAlerts.fTexts.empty()) << fAlerts.fTexts.front();
        std::shared_ptr<iAESampleManager> manager = getQuilloGlobals()->getSampleManager();
        ASSERT_TRUE(manager);
        for (int i = 0; i < 20000 && !manager->IsIdle(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        fPlug->setNonRealtime(true);
        fPlug->prepare(0, 16, iRate, 256);
    }

    // The library's groove files, in name order.
    static std::vector<std::string> libraryGrooves()
    {
        const std::string library =
            std::string(QRV_BUILD_DIR) + "/plugin/installData/installData_sound/Grooves";
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(library))
            files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        return files;
    }

    // RMS in dB of Main (both channels together) over the given frames of a groove file played looped from
    // the start of a host playing at 120 BPM, in a fresh instance set up by iSetUp first; what it sets has
    // come to rest before the transport starts.
    double grooveRms(const std::string& iFile, int iFrames, const std::function<void()>& iSetUp)
    {
        const std::string bytes = qrvtest::TempRoot::readFile(iFile);
        boot();
        const auto& store = fPlug->getStore();
        LoadGrooveIntoPlayer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), *store, "Groove",
                             1);
        for (const char* name : {"Groove_Synced", "Groove_UseHostTempo", "Groove_Looped", "Groove_On"})
            store->setFloat(store->lookupId(name), 1.0f);
        iSetUp();
        playThrough({}, 32 * 256);
        const PlugWrap::cTransport playing{120.0f, true, 0.0, false};
        const std::vector<std::vector<float>> outputs = renderOutputs({}, iFrames, &playing, 2);
        return 10.0 *
               std::log10((energy(outputs[0]) + energy(outputs[1])) / double(2 * outputs[0].size()) + 1e-30);
    }

    // Every output over the given frames (whole buffers of 256), with the events sent in the buffers
    // their frames fall in; no allocation while it plays. With a transport, the host plays from its
    // position on at its tempo. Only the first iKept outputs are kept: a long render of all sixteen
    // costs memory and page faults for outputs the test never reads.
    std::vector<std::vector<float>> renderOutputs(const std::vector<cMidiEvent>& iEvents, int iFrames,
                                                  const PlugWrap::cTransport* iTransport = nullptr,
                                                  size_t iKept = 16)
    {
        std::vector<std::vector<float>> out(16, std::vector<float>(256)), whole(iKept);
        std::vector<float*> pointers;
        for (auto& channel : out)
            pointers.push_back(channel.data());
        for (auto& channel : whole)
            channel.reserve(size_t(iFrames) + 256);
        std::vector<cMidiEvent> due;
        due.reserve(iEvents.size());
        PlugWrap::cTransport transport = iTransport ? *iTransport : PlugWrap::cTransport{};
        qrvtest::NoAllocScope noAlloc;
        for (int start = 0; start < iFrames; start += 256)
        {
            due.clear();
            for (const cMidiEvent& event : iEvents)
                if (event.fTime >= start && event.fTime < start + 256)
                    due.push_back({event.fTime - start, event.fStatus, event.fData1, event.fData2, 0});
            fPlug->process(256, 0, nullptr, 16, pointers.data(), int(due.size()), due.data(),
                           iTransport ? &transport : nullptr);
            transport.fPpqPosition += 256.0 / 48000.0 * transport.fBpm / 60.0;
            for (size_t c = 0; c < iKept; ++c)
                whole[c].insert(whole[c].end(), out[c].begin(), out[c].end());
        }
        return whole;
    }

    // Plays the given frames as renderOutputs does, keeping none of them.
    void playThrough(const std::vector<cMidiEvent>& iEvents, int iFrames)
    {
        renderOutputs(iEvents, iFrames, nullptr, 0);
    }

    // The peak of each output over the given frames.
    std::vector<float> outputPeaks(const std::vector<cMidiEvent>& iEvents, int iFrames)
    {
        std::vector<float> peaks;
        for (const std::vector<float>& channel : renderOutputs(iEvents, iFrames))
            peaks.push_back(peak(channel));
        return peaks;
    }

    static float peak(const std::vector<float>& iSamples)
    {
        float level = 0.0f;
        for (float sample : iSamples)
            level = std::max(level, std::fabs(sample));
        return level;
    }

    // A fresh instance with the given host parameters set, rendering the given notes.
    std::vector<float> renderWith(const std::vector<const char*>& iOn,
                                  const std::vector<std::pair<int, int>>& iNotes)
    {
        boot();
        for (const char* name : iOn)
            fPlug->setParam(hostIndex(name), 1.0f);
        return renderMain(iNotes);
    }

    int hostIndex(const std::string& iName)
    {
        for (int i = 0; i < fPlug->getParamCount(); ++i)
            if (fPlug->getParamName(i) == iName)
                return i;
        ADD_FAILURE() << "no host parameter " << iName;
        return 0;
    }

    // Main left and right, one after the other, over 48 buffers of 256 frames after the given notes
    // (on the GM drum channel, at the given frames of the first buffer); no allocation while it plays.
    std::vector<float> renderMain(const std::vector<std::pair<int, int>>& iNotes)
    {
        std::vector<cMidiEvent> midi;
        for (const auto& [frame, note] : iNotes)
            midi.push_back({frame, 0x99, static_cast<uint8_t>(note), 110, 0});
        std::vector<std::vector<float>> out(16, std::vector<float>(256));
        std::vector<float*> pointers;
        for (auto& channel : out)
            pointers.push_back(channel.data());
        std::vector<float> left, right;
        left.reserve(48 * 256);
        right.reserve(48 * 256);
        {
            qrvtest::NoAllocScope noAlloc;
            for (int i = 0; i < 48; ++i)
            {
                fPlug->process(256, 0, nullptr, 16, pointers.data(), i == 0 ? int(midi.size()) : 0,
                               midi.data());
                left.insert(left.end(), out[0].begin(), out[0].end());
                right.insert(right.end(), out[1].begin(), out[1].end());
            }
        }
        left.insert(left.end(), right.begin(), right.end());
        return left;
    }

    qrvtest::QuilloRoot fDomains;
    qrvtest::AlertLog fAlerts;
    std::unique_ptr<cQuilloInstance> fPlug;
};

const std::vector<cMidiEvent> kNoEvents;

// A few hits of different pieces, close enough that the compressor and the tape both work on them.
const std::vector<std::pair<int, int>> kHits = {{0, 36}, {16, 42}, {96, 38}, {200, 49}};

// How far a render is from another, in dB relative to the other's energy.
double differenceDb(const std::vector<float>& iRender, const std::vector<float>& iReference)
{
    std::vector<float> difference(iRender.size());
    for (size_t i = 0; i < iRender.size(); ++i)
        difference[i] = iRender[i] - iReference[i];
    return 10.0 * std::log10(energy(difference) / energy(iReference) + 1e-30);
}

// A row of the built kit's note map.
struct cKitNote
{
    int fNote;
    std::string fSlot, fStroke;
};

std::vector<cKitNote> kitMap()
{
    const std::string kit = qrvtest::TempRoot::readFile(
        std::string(QRV_BUILD_DIR) + "/plugin/installData/installData_sound/kit.kvsampler");
    std::vector<cKitNote> rows;
    const size_t title = kit.find("MidiNote\t");
    for (size_t at = kit.find('\n', title); title != std::string::npos && at != std::string::npos;
         at = kit.find('\n', at + 1))
    {
        std::vector<std::string> cells(1);
        for (size_t i = at + 1; i < kit.size() && kit[i] != '\n'; ++i)
            if (kit[i] == '\t')
                cells.emplace_back();
            else
                cells.back().push_back(kit[i]);
        if (cells.size() >= 3)
            rows.push_back({std::stoi(cells[0]), cells[1], cells[2]});
    }
    return rows;
}

// The first note of each stroke of each piece, in the map's order.
std::vector<cKitNote> kitStrokes()
{
    std::vector<cKitNote> strokes;
    for (const cKitNote& row : kitMap())
        if (std::none_of(strokes.begin(), strokes.end(),
                         [&](const cKitNote& stroke)
                         { return stroke.fSlot == row.fSlot && stroke.fStroke == row.fStroke; }))
            strokes.push_back(row);
    return strokes;
}

double decibels(double iLevel)
{
    return 20.0 * std::log10(iLevel + 1e-30);
}

// The kit's pieces: the first host output of the group each plays on (the overheads, 10, are a pair) and
// the e-drum pad that plays it.
struct cPiece
{
    const char* fSlot;
    int fOutput;
    int fPad;
};
const cPiece kPieces[] = {{"Kick", 2, 36},   {"Snare", 3, 38},    {"HiHat", 4, 42},   {"TomHigh", 6, 48},
                          {"TomMid", 7, 45}, {"TomFloor", 8, 43}, {"Crash", 10, 49},  {"Splash", 10, 57},
                          {"Ride", 10, 51},  {"Ride24", 10, 59},  {"Cowbell", 5, 56}, {"HandClap", 5, 39}};

std::vector<float> stretch(const std::vector<float>& iSamples, size_t iFrom, size_t iEnd)
{
    return std::vector<float>(iSamples.begin() + long(iFrom), iSamples.begin() + long(iEnd));
}

// The largest difference between neighbouring samples.
float largestStep(const std::vector<float>& iSamples)
{
    float step = 0.0f;
    for (size_t n = 1; n < iSamples.size(); ++n)
        step = std::max(step, std::fabs(iSamples[n] - iSamples[n - 1]));
    return step;
}

// Every four strokes of four different pieces, as indices into the strokes.
std::vector<std::vector<size_t>> fourPieceSets(const std::vector<cKitNote>& iStrokes)
{
    std::vector<std::vector<size_t>> sets;
    const size_t n = iStrokes.size();
    for (size_t a = 0; a < n; ++a)
        for (size_t b = a + 1; b < n; ++b)
            for (size_t c = b + 1; c < n; ++c)
                for (size_t d = c + 1; d < n; ++d)
                {
                    std::vector<std::string> slots;
                    for (size_t k : {a, b, c, d})
                        if (std::find(slots.begin(), slots.end(), iStrokes[k].fSlot) == slots.end())
                            slots.push_back(iStrokes[k].fSlot);
                    if (slots.size() == 4)
                        sets.push_back({a, b, c, d});
                }
    return sets;
}

// The notes of a set of strokes, for messages.
std::string notesOf(const std::vector<cKitNote>& iStrokes, const std::vector<size_t>& iSet)
{
    std::string text;
    for (size_t k : iSet)
        text += (text.empty() ? "" : " ") + std::to_string(iStrokes[k].fNote);
    return text;
}
} // namespace

// The road Main took before the effects, for reference: the kit through the groove player and the
// master volume, straight to the outputs.
constexpr const char* kKitThroughMaster = R"(
proc("createBlock", "Kit", "cKVSampler", cpp:getTextResource("sound", "kit.kvsampler", true), "Kit_")
cpp:create("Groove_HandlesMidiIn", 1)
cpp:set("Groove_HandlesMidiIn", 1)
proc("createBlock", "Groove", "cMidiPlayer", "", "Groove_")
proc("connect", "inMidi", "Groove.inMidi")
proc("connect", "Groove.outMidi", "Kit.inMidi")
cpp:create("Master_Headroom", 1)
cpp:set("Master_Headroom", 10 ^ (-7 / 20))
proc("createBlock", "Master", "cGain", "MasterVolume*Master_Headroom", "Master_")
proc("connect", "Kit.Main", "Master.in")
proc("connect", "Master.out", "outAudio")
)";

// With every effect off Main is the kit's main pair through the master volume, bit for bit, as it was
// before the effects, centred pieces and placed ones alike.
TEST_F(DefaultEffects, AllOffLeaveTheKitsMainPairUntouched)
{
    const std::vector<std::pair<int, int>> drums = {{0, 36},   {16, 39},  {96, 38},  {120, 42},
                                                    {150, 48}, {180, 49}, {200, 56}, {220, 43}};
    const std::vector<float> render = renderWith({}, drums);
    ASSERT_GT(energy(render), 0.0);
    // The content's velocity law and placement are the slots' own parameters: the reference plays by
    // them too.
    std::vector<std::pair<std::string, float>> law;
    for (const cPiece& piece : kPieces)
        for (const char* parameter : {"_AmpByVelMin", "_AmpByVelCurve", "_Main_Pan", "_Main_Level"})
        {
            const std::string name = std::string("Kit_") + piece.fSlot + parameter;
            law.emplace_back(name, fPlug->getStore()->getFloat(fPlug->getStore()->lookupId(name.c_str())));
        }
    fDomains.write("app", "AudioBoot.lua", kKitThroughMaster);
    boot();
    for (const auto& [name, value] : law)
        fPlug->getStore()->setFloat(fPlug->getStore()->lookupId(name.c_str()), value);
    const std::vector<float> before = renderMain(drums);
    ASSERT_EQ(render.size(), before.size());
    EXPECT_TRUE(render == before);
}

// Each effect switched on at its default amount changes the main pair audibly: the difference is
// within 20 dB of the dry pair itself.
TEST_F(DefaultEffects, EachEffectSwitchedOnChangesTheMainPair)
{
    const std::vector<float> off = renderWith({}, kHits);
    ASSERT_GT(energy(off), 0.0);
    for (const char* effect : {"Fx_Comp_On", "Fx_Verb_On", "Fx_Tape_On"})
    {
        SCOPED_TRACE(effect);
        EXPECT_GT(differenceDb(renderWith({effect}, kHits), off), -20.0);
    }
}

// With the mapping on, an e-drum pad's note plays the kit note of its piece, as that note itself plays
// without it; with the mapping off (the default) the pad's note goes to the kit unchanged.
TEST_F(DefaultEffects, TheEDrumMappingPlaysEachPadAsItsKitNote)
{
    struct Case
    {
        int fPad, fKitNote;
    };
    // GM's second kick (35) and low floor tom (41) are kit notes of their own as well.
    for (const Case& pad : {Case{22, 42}, Case{55, 49}, Case{57, 55}, Case{35, 36}, Case{41, 43}})
    {
        SCOPED_TRACE(pad.fPad);
        const std::vector<float> kitNote = renderWith({}, {{0, pad.fKitNote}});
        ASSERT_GT(energy(kitNote), 0.0);
        EXPECT_TRUE(renderWith({"Map_EDrum_On"}, {{0, pad.fPad}}) == kitNote);
        if (pad.fPad != 35 && pad.fPad != 41)
        {
            EXPECT_FALSE(renderWith({}, {{0, pad.fPad}}) == kitNote);
        }
    }
}

// Every piece of the kit sounds on its own output: with the mapping off from the note the face shows for
// it (the first the kit's map gives it), with the mapping on from its e-drum pad, which plays that note.
TEST_F(DefaultEffects, EveryPieceSoundsOnItsOutputWithTheMappingOffAndOn)
{
    for (const cPiece& piece : kPieces)
    {
        SCOPED_TRACE(piece.fSlot);
        int note = -1;
        for (const cKitNote& row : kitMap())
            if (note < 0 && row.fSlot == piece.fSlot)
                note = row.fNote;
        ASSERT_GE(note, 0) << "the piece has no note";
        boot();
        EXPECT_GT(outputPeaks({{0, 0x99, uint8_t(note), 110, 0}}, 48 * 256)[size_t(piece.fOutput)], 0.0f);
        boot();
        fPlug->setParam(hostIndex("Map_EDrum_On"), 1.0f);
        EXPECT_GT(outputPeaks({{0, 0x99, uint8_t(piece.fPad), 110, 0}}, 48 * 256)[size_t(piece.fOutput)],
                  0.0f);
        const std::vector<float> unmapped = renderWith({}, {{0, note}});
        EXPECT_TRUE(renderWith({"Map_EDrum_On"}, {{0, piece.fPad}}) == unmapped) << "pad " << piece.fPad;
    }
}

// Every stroke of the kit answers the stick evenly and on time. Struck alone at velocities 10, 15, ...,
// 125 and 127 (steps that reach every velocity layer), on its piece's own output: the RMS of the first
// 150 ms after the note rises with each step, by no more than 2 dB; velocity 20 is at most 26 dB under
// 127; and the hit comes within 10 dB of its peak no later than 8 ms after its note. Between the hits all
// sound is released (controller 120) until every output is silent.
TEST_F(DefaultEffects, EveryStrokeAnswersTheStickEvenlyAndOnTime)
{
    const double rate = 48000.0;
    const size_t window = size_t(0.15 * rate);
    std::vector<int> velocities;
    for (int velocity = 10; velocity < 127; velocity += 5)
        velocities.push_back(velocity);
    velocities.push_back(127);
    const std::vector<cKitNote> strokes = kitStrokes();
    ASSERT_GE(strokes.size(), 17u);
    for (const cKitNote& stroke : strokes)
    {
        SCOPED_TRACE(stroke.fSlot + " " + stroke.fStroke);
        const auto piece = std::find_if(std::begin(kPieces), std::end(kPieces),
                                        [&](const cPiece& p) { return stroke.fSlot == p.fSlot; });
        ASSERT_NE(piece, std::end(kPieces));
        const size_t first = size_t(piece->fOutput), end = first + (piece->fOutput == 10 ? 2 : 1);
        boot(rate);
        std::vector<double> levels;
        for (const int velocity : velocities)
        {
            SCOPED_TRACE(velocity);
            const std::vector<std::vector<float>> outputs =
                renderOutputs({{0, 0x99, uint8_t(stroke.fNote), uint8_t(velocity), 0}}, int(window) + 256);
            float top = 0.0f;
            double sum = 0.0;
            for (size_t c = first; c < end; ++c)
            {
                top = std::max(top, peak(outputs[c]));
                sum += energy(std::vector<float>(outputs[c].begin(), outputs[c].begin() + long(window)));
            }
            levels.push_back(10.0 * std::log10(sum / double(window * (end - first)) + 1e-30));
            size_t arrival = 0;
            auto arrived = [&](size_t iFrame)
            {
                for (size_t c = first; c < end; ++c)
                    if (std::fabs(outputs[c][iFrame]) >= top * std::pow(10.0f, -0.5f))
                        return true;
                return false;
            };
            while (arrival < window && !arrived(arrival))
                ++arrival;
            EXPECT_LE(double(arrival) / rate, 0.008);
            bool silent = false;
            for (int i = 0; i < 200 && !silent; ++i)
            {
                const std::vector<cMidiEvent> release = {{0, 0xB9, 120, 0, 0}};
                const std::vector<std::vector<float>> after =
                    renderOutputs(i == 0 ? release : kNoEvents, 256);
                silent = std::all_of(after.begin(), after.end(),
                                     [](const std::vector<float>& iOutput) { return peak(iOutput) == 0.0f; });
            }
            ASSERT_TRUE(silent);
        }
        for (size_t k = 1; k < velocities.size(); ++k)
        {
            EXPECT_GE(levels[k], levels[k - 1]) << "velocity " << velocities[k];
            EXPECT_LE(levels[k] - levels[k - 1], 2.0) << "velocity " << velocities[k];
        }
        EXPECT_GE(levels[2] - levels.back(), -26.0) << "velocity 20";
    }
}

// The hi-hat pedal closing, as a controller moving down in steps of 10 from 120: within the pedal's
// 130 ms window the falls add up to a chick, spread wider they do not, at every rate the host runs.
// The content leaves chicks off; they are switched on here (sensitivity 0.16), and the filter plays a
// chick as the master note 48, which this kit gives Tom High.
class DefaultEffectsPedal : public DefaultEffects, public ::testing::WithParamInterface<double>
{
};

TEST_P(DefaultEffectsPedal, AClosingPedalChicksTheSameAtEveryRate)
{
    const double rate = GetParam();
    for (const int stepMs : {10, 15})
    {
        SCOPED_TRACE("a step every " + std::to_string(stepMs) + " ms");
        boot(rate);
        fPlug->setParam(hostIndex("Map_EDrum_On"), 1.0f);
        const auto& store = fPlug->getStore();
        store->setFloat(store->lookupId("EDrum_MAP_CCHihat_ChickSensitivity"), 0.4f);
        outputPeaks({}, 512); // the settings reach the filter
        std::vector<cMidiEvent> pedal;
        for (int step = 0; step <= 12; ++step)
            pedal.push_back(
                {int(std::lround(step * stepMs * rate / 1000.0)), 0xB9, 4, uint8_t(120 - 10 * step), 0});
        const std::vector<float> peaks = outputPeaks(pedal, int(rate * 0.5));
        if (stepMs == 10)
            EXPECT_GT(peaks[6], 0.0f) << "no chick";
        else
            EXPECT_EQ(peaks[6], 0.0f) << "a chick";
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, DefaultEffectsPedal, ::testing::Values(44100.0, 48000.0, 96000.0));

// The cymbals play on both overhead channels, placed as the drummer sees the kit: crash and splash left
// of centre, the rides right, the quieter side 3 to 9 dB under the louder; Main places them alike.
TEST_F(DefaultEffects, TheCymbalsPlayOnBothOverheadsWhereTheDrummerHearsThem)
{
    struct Cymbal
    {
        int fNote;
        bool fLeft;
    };
    for (const Cymbal& cymbal : {Cymbal{49, true}, Cymbal{55, true}, Cymbal{51, false}, Cymbal{59, false}})
    {
        SCOPED_TRACE(cymbal.fNote);
        boot();
        const std::vector<float> peaks = outputPeaks({{0, 0x99, uint8_t(cymbal.fNote), 127, 0}}, 32 * 256);
        for (const size_t left : {size_t(0), size_t(10)})
        {
            const double louder = decibels(peaks[left + (cymbal.fLeft ? 0 : 1)]);
            const double quieter = decibels(peaks[left + (cymbal.fLeft ? 1 : 0)]);
            EXPECT_GT(quieter, -60.0) << "output " << left;
            EXPECT_GE(louder - quieter, 3.0) << "output " << left;
            EXPECT_LE(louder - quieter, 9.0) << "output " << left;
        }
    }
}

// The hi-hat and the toms sit on Main where the drummer hears them too: the hi-hat and the high tom left,
// the mid and the floor tom right, the toms further right one after the other; kick and snare stay in
// the centre. Placing a piece keeps its power on Main, and its own output sounds as it does centred.
TEST_F(DefaultEffects, TheHatsAndTomsPlayOnMainWhereTheDrummerHearsThem)
{
    struct Piece
    {
        int fNote;
        const char* fSlot;
        size_t fOutput; // the piece's own output
        int fSide;      // 1 left, -1 right, 0 the centre
    };
    const Piece pieces[] = {{42, "HiHat", 4, 1},     {48, "TomHigh", 6, 1}, {45, "TomMid", 7, -1},
                            {43, "TomFloor", 8, -1}, {36, "Kick", 2, 0},    {38, "Snare", 3, 0}};
    std::vector<double> tomsLeftOverRight;
    for (const Piece& piece : pieces)
    {
        SCOPED_TRACE(piece.fSlot);
        const std::vector<cMidiEvent> hit = {{0, 0x99, uint8_t(piece.fNote), 127, 0}};
        boot();
        const std::vector<std::vector<float>> placed = renderOutputs(hit, 32 * 256);
        boot();
        const auto& store = fPlug->getStore();
        const std::string main = "Kit_" + std::string(piece.fSlot) + "_Main_";
        store->setFloat(store->lookupId((main + "Pan").c_str()), 0.5f);
        store->setFloat(store->lookupId((main + "Level").c_str()), 0.5f);
        playThrough({}, 256);                // the centre reaches the slot and the piece's output, and a
        fPlug->prepare(0, 16, 48000.0, 256); // prepare puts every glide at its end
        const std::vector<std::vector<float>> centred = renderOutputs(hit, 32 * 256);

        const double leftOverRight = 10.0 * std::log10(energy(placed[0]) / energy(placed[1]));
        if (piece.fSide == 0)
        {
            EXPECT_TRUE(placed[0] == placed[1]);
        }
        else
        {
            EXPECT_GE(leftOverRight * piece.fSide, 2.0);
            EXPECT_LE(leftOverRight * piece.fSide, 9.0);
        }
        if (std::string(piece.fSlot).rfind("Tom", 0) == 0)
            tomsLeftOverRight.push_back(leftOverRight);
        EXPECT_NEAR(10.0 * std::log10((energy(placed[0]) + energy(placed[1])) /
                                      (energy(centred[0]) + energy(centred[1]))),
                    0.0, 0.05);
        EXPECT_NEAR(10.0 * std::log10(energy(placed[piece.fOutput]) / energy(centred[piece.fOutput])), 0.0,
                    0.05);
    }
    ASSERT_EQ(tomsLeftOverRight.size(), 3u);
    EXPECT_GT(tomsLeftOverRight[0], tomsLeftOverRight[1]);
    EXPECT_GT(tomsLeftOverRight[1], tomsLeftOverRight[2]);
}

// A state that holds none of the kit's settings (a host's partial state, a preset saved with fewer
// members) sets each to its default, which is the content's: the hi-hat and the high tom stay placed and
// a soft stroke keeps the content's velocity law.
TEST_F(DefaultEffects, AStateWithoutTheKitsSettingsKeepsTheContentsMix)
{
    for (const auto& [note, velocity] : {std::pair{42, 127}, std::pair{48, 40}})
    {
        SCOPED_TRACE(note);
        const std::vector<cMidiEvent> hit = {{0, 0x99, uint8_t(note), uint8_t(velocity), 0}};
        boot();
        const std::vector<std::vector<float>> booted = renderOutputs(hit, 32 * 256);
        boot();
        fPlug->setState({{"StateProductName", "Brevanic Drums"}});
        playThrough({}, 256);
        fPlug->prepare(0, 16, 48000.0, 256);
        const std::vector<std::vector<float>> restored = renderOutputs(hit, 32 * 256);
        EXPECT_GT(10.0 * std::log10(energy(booted[0]) / energy(booted[1])), 1.0) << "the piece sits left";
        for (const size_t c : {size_t(0), size_t(1)})
            EXPECT_NEAR(10.0 * std::log10(energy(restored[c]) / energy(booted[c])), 0.0, 0.01)
                << "output " << c;
    }
}

// Main keeps headroom: any four pieces struck together at velocity 127 peak at -1 dBFS or below. With
// the effects off Main is the sum of what each stroke plays alone, so every four strokes of four pieces
// are summed from single renders; the loudest four are then played together, with the effects off (as
// the sum says) and on at their default amounts.
TEST_F(DefaultEffects, AnyFourPiecesAtOnceKeepHeadroomOnMain)
{
    const std::vector<cKitNote> strokes = kitStrokes();
    ASSERT_GE(strokes.size(), 4u);
    std::vector<std::vector<std::vector<float>>> alone;
    for (const cKitNote& stroke : strokes)
    {
        boot();
        std::vector<std::vector<float>> outputs =
            renderOutputs({{0, 0x99, uint8_t(stroke.fNote), 127, 0}}, 32 * 256, nullptr, 2);
        alone.push_back(std::move(outputs));
    }
    float loudest = 0.0f;
    std::vector<size_t> loudestSet;
    std::vector<float> sum(alone[0][0].size());
    const std::vector<std::vector<size_t>> sets = fourPieceSets(strokes);
    ASSERT_FALSE(sets.empty());
    for (const std::vector<size_t>& set : sets)
        for (size_t channel = 0; channel < 2; ++channel)
        {
            std::fill(sum.begin(), sum.end(), 0.0f);
            for (size_t k : set)
                for (size_t f = 0; f < sum.size(); ++f)
                    sum[f] += alone[k][channel][f];
            if (peak(sum) > loudest)
            {
                loudest = peak(sum);
                loudestSet = set;
            }
        }
    const std::string four = notesOf(strokes, loudestSet);
    EXPECT_LE(decibels(loudest), -1.0) << "notes " << four;
    std::vector<cMidiEvent> together;
    for (size_t k : loudestSet)
        together.push_back({0, 0x99, uint8_t(strokes[k].fNote), 127, 0});
    const std::vector<std::vector<const char*>> settings = {
        {}, {"Fx_Comp_On"}, {"Fx_Tape_On"}, {"Fx_Verb_On"}, {"Fx_Comp_On", "Fx_Tape_On", "Fx_Verb_On"}};
    for (const std::vector<const char*>& on : settings)
    {
        SCOPED_TRACE(std::to_string(on.size()) + " effects on, notes " + four);
        boot();
        for (const char* name : on)
            fPlug->setParam(hostIndex(name), 1.0f);
        const std::vector<std::vector<float>> outputs = renderOutputs(together, 64 * 256);
        const float level = std::max(peak(outputs[0]), peak(outputs[1]));
        EXPECT_LE(decibels(level), -1.0);
        if (on.empty())
        {
            EXPECT_NEAR(decibels(level), decibels(loudest), 0.01);
        }
    }
}

// The compressor keeps Main's headroom at every amount: what passes before its attack gets no more
// make-up than leaves it at -1 dBFS or below. At full amount every four strokes of four pieces and every
// stroke alone are played through it at velocity 127; the twenty loudest sets are then played again at
// the amounts where the make-up comes closest to the headroom. A prepare between the renders starts the
// kit and the compressor from rest, as a fresh instance would.
TEST_F(DefaultEffects, TheCompressorKeepsHeadroomAtEveryAmount)
{
    const std::vector<cKitNote> strokes = kitStrokes();
    ASSERT_GE(strokes.size(), 4u);
    std::vector<std::vector<size_t>> sets = fourPieceSets(strokes);
    const size_t fours = sets.size();
    for (size_t k = 0; k < strokes.size(); ++k)
        sets.push_back({k});
    boot();
    fPlug->setParam(hostIndex("Fx_Comp_On"), 1.0f);
    auto loudness = [&](float iAmount, const std::vector<size_t>& iSet)
    {
        fPlug->setParam(hostIndex("Fx_Comp_Amount"), iAmount);
        playThrough({}, 256); // the amount reaches the compressor
        fPlug->prepare(0, 16, 48000.0, 256);
        std::vector<cMidiEvent> together;
        for (size_t k : iSet)
            together.push_back({0, 0x99, uint8_t(strokes[k].fNote), 127, 0});
        // The loudest moment comes within the first 30 ms of a hit at these amounts.
        const std::vector<std::vector<float>> outputs = renderOutputs(together, 16 * 256);
        return decibels(std::max(peak(outputs[0]), peak(outputs[1])));
    };
    std::vector<std::pair<double, size_t>> loudest;
    for (size_t i = 0; i < sets.size(); ++i)
    {
        const double level = loudness(1.0f, sets[i]);
        EXPECT_LE(level, -1.0) << "notes " << notesOf(strokes, sets[i]);
        if (i < fours)
            loudest.emplace_back(level, i);
    }
    std::sort(loudest.rbegin(), loudest.rend());
    loudest.resize(std::min(loudest.size(), size_t(20)));
    for (const float amount : {0.8f, 0.85f, 0.9f, 0.95f})
        for (const auto& [level, i] : loudest)
            EXPECT_LE(loudness(amount, sets[i]), -1.0)
                << "amount " << amount << ", notes " << notesOf(strokes, sets[i]);
}

// The compressor switched while the kit is silent (as a host's automation, a preset or a restored state
// does while stopped) answers the next hit as it does from rest: switched on at full amount as the
// instance boots, switched on after the kit has played and gone quiet (and kept through a host's prepare
// that follows), and switched off again after playing at full amount, the loudest set then peaks within
// 0.5 dB of the same set played through a compressor prepared at that setting, and at -1 dBFS or below.
TEST_F(DefaultEffects, TheCompressorSwitchedWhileTheKitIsSilentAnswersTheNextHitAsFromRest)
{
    std::vector<cMidiEvent> hits;
    for (const int note : {45, 59, 43, 38})
        hits.push_back({0, 0x99, uint8_t(note), 127, 0});
    auto loudest = [&]
    {
        const std::vector<std::vector<float>> outputs = renderOutputs(hits, 64 * 256);
        return decibels(std::max(peak(outputs[0]), peak(outputs[1])));
    };
    struct cCase
    {
        const char* fName;
        bool fPlayedFirst, fOn, fPreparedAfter;
    };
    for (const cCase& c :
         {cCase{"on at boot", false, true, false}, cCase{"on after playing", true, true, false},
          cCase{"off after playing", true, false, false},
          cCase{"on after playing, kept through a prepare", true, true, true}})
    {
        SCOPED_TRACE(c.fName);
        boot();
        fPlug->setParam(hostIndex("Fx_Comp_Amount"), 1.0f);
        fPlug->setParam(hostIndex("Fx_Comp_On"), c.fOn ? 0.0f : 1.0f);
        if (c.fPlayedFirst)
            playThrough({{0, 0x99, 42, 100, 0}}, 200 * 256); // a hit, then a second of silence
        fPlug->setParam(hostIndex("Fx_Comp_On"), c.fOn ? 1.0f : 0.0f);
        playThrough({}, 100 * 256);
        if (c.fPreparedAfter)
            fPlug->prepare(0, 16, 48000.0, 256);
        const double switched = loudest();
        boot();
        fPlug->setParam(hostIndex("Fx_Comp_Amount"), 1.0f);
        fPlug->setParam(hostIndex("Fx_Comp_On"), c.fOn ? 1.0f : 0.0f);
        playThrough({}, 64 * 256);
        fPlug->prepare(0, 16, 48000.0, 256);
        const double atRest = loudest();
        EXPECT_NEAR(switched, atRest, 0.5);
        EXPECT_LE(switched, -1.0);
    }
}

// The tape and the reverb switched while the kit is silent are in place at the next hit: its first 5 ms
// on Main sound within 0.5 dB of the same hit where the effect was already so from the start, switched
// on and switched off alike (a cross-fade left half done would take the attack away).
TEST_F(DefaultEffects, TheTapeAndReverbSwitchedWhileTheKitIsSilentAreInPlaceAtTheNextHit)
{
    const std::vector<cMidiEvent> hit = {{0, 0x99, 36, 127, 0}};
    auto attack = [&](const std::string& iOn, float iFrom, float iTo)
    {
        boot();
        fPlug->setParam(hostIndex(iOn), iFrom);
        playThrough(hit, 200 * 256); // a hit, then a second of silence
        fPlug->setParam(hostIndex(iOn), iTo);
        playThrough({}, 100 * 256);
        const std::vector<std::vector<float>> outputs = renderOutputs(hit, 256);
        return 10.0 * std::log10(energy(stretch(outputs[0], 0, 240)) + energy(stretch(outputs[1], 0, 240)));
    };
    for (const char* on : {"Fx_Tape_On", "Fx_Verb_On"})
        for (const float to : {0.0f, 1.0f})
        {
            SCOPED_TRACE(std::string(on) + (to > 0.0f ? " switched on" : " switched off"));
            EXPECT_NEAR(attack(on, 1.0f - to, to), attack(on, to, to), 0.5);
        }
}

// A setting made where no sound hears its glide is in place at the next hit, and one made while the
// kit rings glides without a step, whatever happens between: each case plays an instance that makes the
// setting (switched), one that keeps what was set before (kept) and one that had the new setting from
// the start (from the start), alike otherwise; the watched stretch begins at the mark.
//  (a) the hi-hat's Main pan moved while the kit is silent: its stem and Main answer the next hit as set;
//  (b) a switch made just before the kit falls silent, (c) the tape switched off while its own tail
//      runs out in the silence, (d) a switch made while the host has the instance suspended: the next
//      hit's first 10 ms within 0.5 dB of the setting from the start;
//  (e) the tape switched on in silence, once it has run: Main stays silent until the next hit;
//  (f) the tape switched off with its amount lowered at a hit, (h) its amount moved while the kit
//      rings: no step larger than 1.1 times the larger of the kept and from-the-start renders;
//  (g) the compressor switched off in silence just after a prepare: the next four pieces at full
//      velocity keep Main's headroom and sound within 0.5 dB of the compressor off from the start.
TEST_F(DefaultEffects, ASettingNoSoundHeardIsInPlaceAtTheNextHitAndOneOverSoundGlides)
{
    enum eRun
    {
        eRun_Switched,
        eRun_Kept,
        eRun_FromStart
    };
    enum eCheck
    {
        eCheck_Attack,
        eCheck_Silent,
        eCheck_Steps,
        eCheck_Headroom
    };
    std::vector<std::vector<float>> take;
    size_t mark = 0;
    auto play = [&](const std::vector<cMidiEvent>& iEvents, int iBuffers)
    {
        const std::vector<std::vector<float>> outputs = renderOutputs(iEvents, iBuffers * 256);
        for (size_t c = 0; c < outputs.size(); ++c)
            take[c].insert(take[c].end(), outputs[c].begin(), outputs[c].end());
    };
    auto host = [&](const std::string& iName, float iValue) { fPlug->setParam(hostIndex(iName), iValue); };
    auto model = [&](const char* iName, float iValue)
    { fPlug->getStore()->setFloat(fPlug->getStore()->lookupId(iName), iValue); };
    auto strike = [](std::vector<int> iNotes, int iVelocity = 127)
    {
        std::vector<cMidiEvent> events;
        for (const int note : iNotes)
            events.push_back({0, 0x99, uint8_t(note), uint8_t(iVelocity), 0});
        return events;
    };
    const std::vector<cMidiEvent> hat = strike({42});
    const int second = 188; // buffers

    // The buffer in which the closed hi-hat's stem has fallen silent for good.
    boot();
    take.assign(16, {});
    play(hat, second);
    size_t last = 0;
    for (size_t i = 0; i < take[4].size(); ++i)
        if (take[4][i] != 0.0f)
            last = i;
    const int silentFrom = int(last / 256) + 1;
    ASSERT_LT(silentFrom, second);

    struct cCase
    {
        std::string fName;
        eCheck fCheck;
        std::function<void(eRun)> fPlay;
        // What is struck at the mark, and the buffers watched from it.
        std::vector<cMidiEvent> fAtMark;
        int fBuffers = 4;
        std::vector<size_t> fOutputs = {0, 1};
    };
    std::vector<cCase> cases;
    cases.push_back({"(a) the hi-hat's pan moved in silence",
                     eCheck_Attack,
                     [&](eRun iRun)
                     {
                         if (iRun == eRun_FromStart)
                             model("Kit_HiHat_Main_Pan", 0.9f);
                         play(hat, second);
                         if (iRun == eRun_Switched)
                             model("Kit_HiHat_Main_Pan", 0.9f);
                         play({}, second);
                     },
                     hat,
                     4,
                     {0, 1, 4}});
    for (const std::string effect : {"Comp", "Tape"})
        for (const float to : {0.0f, 1.0f})
        {
            const std::string on = "Fx_" + effect + "_On", amount = "Fx_" + effect + "_Amount",
                              name = effect + (to > 0.0f ? " on" : " off");
            cases.push_back({"(b) " + name + " just before the silence", eCheck_Attack,
                             [&, on, amount, to](eRun iRun)
                             {
                                 host(amount, 1.0f);
                                 host(on, iRun == eRun_FromStart ? to : 1.0f - to);
                                 play(hat, silentFrom - 2);
                                 if (iRun == eRun_Switched)
                                     host(on, to);
                                 play({}, second);
                             },
                             hat});
            cases.push_back({"(d) " + name + " while suspended", eCheck_Attack,
                             [&, on, amount, to](eRun iRun)
                             {
                                 host(amount, 1.0f);
                                 host(on, iRun == eRun_FromStart ? to : 1.0f - to);
                                 play(hat, second);
                                 if (iRun == eRun_Switched)
                                     host(on, to);
                                 fPlug->prepare(0, 16, 48000.0, 256);
                             },
                             hat});
        }
    cases.push_back({"(c) the tape switched off as its tail runs out", eCheck_Attack,
                     [&](eRun iRun)
                     {
                         host("Fx_Tape_Amount", 1.0f);
                         host("Fx_Tape_On", iRun == eRun_FromStart ? 0.0f : 1.0f);
                         play(hat, silentFrom + 41); // 220 ms into the silence
                         if (iRun == eRun_Switched)
                             host("Fx_Tape_On", 0.0f);
                         play({}, second);
                     },
                     hat});
    cases.push_back({"(e) the tape switched on in silence after it ran",
                     eCheck_Silent,
                     [&](eRun)
                     {
                         host("Fx_Tape_On", 1.0f);
                         play(strike({56}), second);
                         host("Fx_Tape_On", 0.0f);
                         play({}, second);
                         play(strike({56}), 60);
                         host("Fx_Comp_On", 1.0f);
                         host("Fx_Tape_On", 1.0f);
                     },
                     {},
                     40});
    cases.push_back({"(f) the tape switched off with its amount lowered at a hit", eCheck_Steps,
                     [&](eRun iRun)
                     {
                         host("Fx_Comp_Amount", 0.0f);
                         host("Fx_Comp_On", iRun == eRun_FromStart ? 0.0f : 1.0f);
                         host("Fx_Tape_Amount", iRun == eRun_FromStart ? 0.0f : 0.8f);
                         host("Fx_Tape_On", iRun == eRun_FromStart ? 0.0f : 1.0f);
                         play({}, 32);
                         if (iRun == eRun_Switched)
                             for (const char* name : {"Fx_Comp_On", "Fx_Tape_On", "Fx_Tape_Amount"})
                                 host(name, 0.0f);
                     },
                     strike({39}, 94), 40});
    for (const float to : {0.0f, 1.0f})
        cases.push_back({std::string("(h) the tape's amount moved while the kit rings, to ") +
                             (to > 0.0f ? "full" : "none"),
                         eCheck_Steps,
                         [&, to](eRun iRun)
                         {
                             host("Fx_Tape_On", 1.0f);
                             host("Fx_Tape_Amount", iRun == eRun_FromStart ? to : 1.0f - to);
                             play({}, 32);
                             play(strike({43}), 8);
                             if (iRun == eRun_Switched)
                                 host("Fx_Tape_Amount", to);
                         },
                         {},
                         24});
    cases.push_back({"(g) the compressor switched off in silence after a prepare", eCheck_Headroom,
                     [&](eRun iRun)
                     {
                         fPlug->prepare(0, 16, 48000.0, 256);
                         host("Fx_Comp_Amount", 0.9f);
                         host("Fx_Comp_On", iRun == eRun_FromStart ? 0.0f : 1.0f);
                         play({}, 1);
                         if (iRun == eRun_Switched)
                             host("Fx_Comp_On", 0.0f);
                         play({}, 37); // 196 ms
                     },
                     strike({46, 37, 45, 48}), 40});

    for (const cCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // The stretch watched in each run: from the mark on, with what the case strikes there.
        auto watched = [&](eRun iRun)
        {
            boot();
            take.assign(16, {});
            c.fPlay(iRun);
            mark = take[0].size();
            play(c.fAtMark, c.fBuffers);
            return take;
        };
        const std::vector<std::vector<float>> switched = watched(eRun_Switched);
        if (c.fCheck == eCheck_Silent)
        {
            EXPECT_EQ(peak(stretch(switched[0], mark, switched[0].size())), 0.0f);
            EXPECT_EQ(peak(stretch(switched[1], mark, switched[1].size())), 0.0f);
            continue;
        }
        const std::vector<std::vector<float>> fromStart = watched(eRun_FromStart);
        if (c.fCheck == eCheck_Steps)
        {
            const std::vector<std::vector<float>> kept = watched(eRun_Kept);
            const size_t from = mark - 256, to = mark + 4800;
            for (const size_t o : c.fOutputs)
            {
                EXPECT_LE(largestStep(stretch(switched[o], from, to)),
                          1.1f * std::max(largestStep(stretch(kept[o], from, to)),
                                          largestStep(stretch(fromStart[o], from, to))))
                    << "output " << o;
            }
            continue;
        }
        if (c.fCheck == eCheck_Headroom)
        {
            EXPECT_LE(decibels(std::max(peak(switched[0]), peak(switched[1]))), -1.0);
        }
        for (const size_t o : c.fOutputs)
        {
            const double heard = energy(stretch(switched[o], mark, mark + 480));
            const double meant = energy(stretch(fromStart[o], mark, mark + 480));
            ASSERT_GT(meant, 0.0) << "output " << o;
            EXPECT_NEAR(10.0 * std::log10(heard / meant), 0.0, 0.5) << "output " << o;
        }
    }
}

// Switching an effect on or off while the kit rings glides: the render that switches takes no step
// larger than the sound's own, the larger step of the renders that stay off and stay on, over the same
// stretch (from the buffer before the switch to 100 ms after it), and 80 ms after the switch it sounds
// as the render that stayed where it went (a reverb switched off lets what rings of it die away; one
// switched on rings only with what it heard since). Each effect at full amount, with the floor tom ringing:
// its low, smooth ring shows a step in the level plainly. A compressor switched on mid-ring hears the ring
// but not the hit that started it, so it takes a little less than the one that stayed on: a tenth more
// is allowed. (A switch that jumps takes steps 1.3 to 8 times the sound's own.)
TEST_F(DefaultEffects, SwitchingAnEffectWhileTheKitRingsTakesNoStep)
{
    const std::vector<cMidiEvent> hits = {{0, 0x99, 43, 127, 0}};
    const int switchAt = 8 * 256, frames = 32 * 256;
    for (const std::string effect : {"Comp", "Tape", "Verb"})
    {
        SCOPED_TRACE(effect);
        const std::string on = "Fx_" + effect + "_On";
        auto render = [&](float iFrom, float iTo)
        {
            boot();
            fPlug->setParam(hostIndex("Fx_" + effect + "_Amount"), 1.0f);
            fPlug->setParam(hostIndex(on), iFrom);
            playThrough({}, 32 * 256); // what the switch sets has come to rest
            std::vector<std::vector<float>> outputs = renderOutputs(hits, switchAt);
            fPlug->setParam(hostIndex(on), iTo);
            const std::vector<std::vector<float>> rest = renderOutputs({}, frames - switchAt);
            for (size_t c = 0; c < outputs.size(); ++c)
                outputs[c].insert(outputs[c].end(), rest[c].begin(), rest[c].end());
            return outputs;
        };
        const std::vector<std::vector<float>> stayOff = render(0.0f, 0.0f), stayOn = render(1.0f, 1.0f);
        const size_t from = size_t(switchAt - 256), to = size_t(switchAt + 4800),
                     settled = size_t(switchAt + 3840);
        auto settledPart = [&](const std::vector<std::vector<float>>& iOutputs)
        {
            std::vector<float> part = stretch(iOutputs[0], settled, size_t(frames));
            const std::vector<float> right = stretch(iOutputs[1], settled, size_t(frames));
            part.insert(part.end(), right.begin(), right.end());
            return part;
        };
        for (const float before : {0.0f, 1.0f})
        {
            SCOPED_TRACE(before == 0.0f ? "switched on" : "switched off");
            const std::vector<std::vector<float>> switched = render(before, 1.0f - before);
            if (effect != "Verb")
            {
                EXPECT_NEAR(decibels(std::sqrt(energy(settledPart(switched)))),
                            decibels(std::sqrt(energy(settledPart(before == 0.0f ? stayOn : stayOff)))), 1.0);
            }
            else if (before == 0.0f)
            {
                // A reverb switched on rings only with what it heard since: it has come in when it
                // adds to the dry pair within 6 dB of what the one that stayed on adds.
                EXPECT_GT(differenceDb(settledPart(switched), settledPart(stayOff)),
                          differenceDb(settledPart(stayOn), settledPart(stayOff)) - 6.0);
            }
            for (const size_t c : {size_t(0), size_t(1)})
                EXPECT_LE(largestStep(stretch(switched[c], from, to)),
                          1.1f * std::max(largestStep(stretch(stayOff[c], from, to)),
                                          largestStep(stretch(stayOn[c], from, to))))
                    << "output " << c;
        }
    }
}

// The tape keeps a groove's level on Main at every drive: over the grooves of the library, played for
// a bar at 120 BPM, switching the tape on at 0 %, 50 % and 100 % moves the RMS by at most 1 dB on the
// mean and 2.5 dB on any one groove. Its own tone stays: it lifts the lows and takes some of the low mids.
TEST_F(DefaultEffects, TheTapeKeepsTheGroovesLevelAtEveryDrive)
{
    const std::vector<std::string> files = libraryGrooves();
    ASSERT_GE(files.size(), 8u);
    auto rms = [&](const std::string& iFile, float iTape)
    {
        return grooveRms(iFile, 96000,
                         [&]
                         {
                             if (iTape >= 0.0f)
                             {
                                 fPlug->setParam(hostIndex("Fx_Tape_On"), 1.0f);
                                 fPlug->setParam(hostIndex("Fx_Tape_Amount"), iTape);
                             }
                         });
    };
    const float amounts[] = {0.0f, 0.5f, 1.0f};
    double sums[3] = {};
    for (const std::string& file : files)
    {
        const double off = rms(file, -1.0f);
        for (size_t a = 0; a < 3; ++a)
        {
            const double change = rms(file, amounts[a]) - off;
            EXPECT_LE(std::fabs(change), 2.5)
                << std::filesystem::path(file).filename() << " at " << amounts[a];
            sums[a] += change;
        }
    }
    for (size_t a = 0; a < 3; ++a)
        EXPECT_LE(std::fabs(sums[a] / double(files.size())), 1.0) << "at " << amounts[a];
}

// The library's grooves sit at one level: played for two bars at 120 BPM, their RMS on Main lies within
// 2 dB of each other, so choosing another groove does not make the kit jump louder or softer.
TEST_F(DefaultEffects, TheLibrarysGroovesSitWithinTwoDecibelsOfEachOther)
{
    const std::vector<std::string> files = libraryGrooves();
    ASSERT_GE(files.size(), 8u);
    std::vector<std::pair<double, std::string>> levels;
    for (const std::string& file : files)
        levels.emplace_back(grooveRms(file, 192000, [] {}), std::filesystem::path(file).filename().string());
    std::sort(levels.begin(), levels.end());
    std::string table;
    for (const auto& [level, name] : levels)
        table += name + ": " + std::to_string(level) + " dB\n";
    EXPECT_LE(levels.back().first - levels.front().first, 2.0) << table;
}

// Every note of the kit's map plays one stroke of one piece: none sounds two samples at once.
TEST_F(DefaultEffects, EachNotePlaysOnePiece)
{
    const std::vector<cKitNote> map = kitMap();
    ASSERT_FALSE(map.empty());
    for (const cKitNote& row : map)
        EXPECT_EQ(std::count_if(map.begin(), map.end(),
                                [&](const cKitNote& other) { return other.fNote == row.fNote; }),
                  1)
            << "note " << row.fNote;
    EXPECT_TRUE(std::any_of(map.begin(), map.end(),
                            [](const cKitNote& row)
                            { return row.fNote == 40 && row.fSlot == "Snare" && row.fStroke == "rim"; }));
}

// A mute set while a crash rings, as the face's switch and the host's parameter alike, silences it on
// Main and on its stem: the fade starts with the first internal block the mute reaches (the buffer's
// first), takes no step larger than the ring itself takes, and leaves exact silence 5 ms on; a hit
// meanwhile plays nothing. Unmuted, the ring comes back where it would be had it
// never been muted, and a new hit on it plays as on a crash never muted.
TEST_F(DefaultEffects, AMuteCutsWhatRingsAndUnmutingBringsItBack)
{
    const double rate = 48000.0;
    const size_t fadeStart = 0, fiveMs = size_t(0.005 * rate), oneMs = size_t(0.001 * rate);
    const std::vector<cMidiEvent> hit = {{0, 0x99, 49, 127, 0}};
    boot(rate);
    const std::vector<std::vector<float>> ringing =
        renderOutputs({{0, 0x99, 49, 127, 0}, {32 * 256, 0x99, 49, 127, 0}}, 48 * 256);
    boot(rate);
    const std::vector<std::vector<float>> before = renderOutputs(hit, 16 * 256);
    fPlug->setParam(hostIndex("Kit_Crash_Mute"), 1.0f);
    const std::vector<std::vector<float>> muted = renderOutputs({{4 * 256, 0x99, 49, 127, 0}}, 8 * 256);
    fPlug->setParam(hostIndex("Kit_Crash_Mute"), 0.0f);
    const std::vector<std::vector<float>> back = renderOutputs({}, 8 * 256);
    const std::vector<std::vector<float>> again = renderOutputs(hit, 16 * 256);
    for (const size_t output : {size_t(0), size_t(1), size_t(10), size_t(11)})
    {
        SCOPED_TRACE(output);
        const std::vector<float>& out = muted[output];
        const std::vector<float>& ring = ringing[output];
        // Still ringing as the fade begins: a fade, not a cut.
        EXPECT_GT(peak(stretch(out, fadeStart, fadeStart + oneMs)),
                  0.5f * peak(stretch(ring, 16 * 256 + fadeStart, 16 * 256 + fadeStart + oneMs)));
        std::vector<float> across = stretch(before[output], 16 * 256 - 1, 16 * 256);
        const std::vector<float> fade = stretch(out, 0, fadeStart + fiveMs);
        across.insert(across.end(), fade.begin(), fade.end());
        EXPECT_LE(largestStep(across), largestStep(stretch(before[output], 12 * 256, 16 * 256)));
        EXPECT_EQ(peak(stretch(out, fadeStart + fiveMs, out.size())), 0.0f);
        // Back where it would be, once faded in.
        EXPECT_NEAR(decibels(peak(stretch(back[output], fadeStart + fiveMs, back[output].size()))),
                    decibels(peak(stretch(ring, 24 * 256 + fadeStart + fiveMs, 32 * 256))), 0.1);
        EXPECT_NEAR(decibels(peak(again[output])), decibels(peak(stretch(ring, 32 * 256, 48 * 256))), 0.1);
    }
}

// The compressor's amount changes the dynamics of a groove, hardly its level: Four On The Floor (kick on
// every beat, clap on two and four, hi-hat off the beat, 120 BPM) keeps its RMS on Main within 1.5 dB of
// the compressor off up to three quarters, while at full amount the hits' attacks, which pass before the
// compressor acts, stand out from the rest by more than 3 dB further. There the headroom holds the
// make-up back, and the groove may fall up to 3 dB.
TEST_F(DefaultEffects, TheCompressorsAmountKeepsTheGroovesLevel)
{
    std::vector<cMidiEvent> groove;
    for (int step = 0; step < 32; ++step)
    {
        const int frame = step * 6000;
        if (step % 4 == 0)
            groove.push_back({frame, 0x99, 36, 120, 0});
        if (step % 8 == 4)
            groove.push_back({frame, 0x99, 39, 120, 0});
        if (step % 4 == 2)
            groove.push_back({frame, 0x99, 42, 92, 0});
    }
    struct Level
    {
        double fRms, fPeak;
    };
    auto measure = [&](float iAmount)
    {
        boot();
        if (iAmount >= 0.0f)
        {
            fPlug->setParam(hostIndex("Fx_Comp_On"), 1.0f);
            fPlug->setParam(hostIndex("Fx_Comp_Amount"), iAmount);
        }
        const std::vector<std::vector<float>> outputs = renderOutputs(groove, 750 * 256);
        const double rms =
            std::sqrt((energy(outputs[0]) + energy(outputs[1])) / double(2 * outputs[0].size()));
        return Level{decibels(rms), decibels(std::max(peak(outputs[0]), peak(outputs[1])))};
    };
    const Level off = measure(-1.0f);
    for (const float amount : {0.25f, 0.5f, 0.75f, 1.0f})
    {
        SCOPED_TRACE(amount);
        const Level on = measure(amount);
        EXPECT_NEAR(on.fRms, off.fRms, amount < 1.0f ? 1.5 : 3.0);
        if (amount == 1.0f)
        {
            EXPECT_GT(on.fPeak - on.fRms, off.fPeak - off.fRms + 3.0);
        }
    }
}
