// The default content's effects and e-drum mapping as a host hears them: one instance over the content
// of the source tree and the built kit, rendered offline so every sample is in.
#include "engine/Quillo/cQuilloInstance.h"
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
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
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using qrvtest::sourceFile;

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

    // The peak of each output over the given frames, with the events sent in the buffers their frames
    // fall in; no allocation while it plays.
    std::vector<float> outputPeaks(std::vector<cMidiEvent> iEvents, int iFrames)
    {
        std::vector<std::vector<float>> out(16, std::vector<float>(256));
        std::vector<float*> pointers;
        for (auto& channel : out)
            pointers.push_back(channel.data());
        std::vector<float> peaks(16, 0.0f);
        std::vector<cMidiEvent> due;
        due.reserve(iEvents.size());
        qrvtest::NoAllocScope noAlloc;
        for (int start = 0; start < iFrames; start += 256)
        {
            due.clear();
            for (const cMidiEvent& event : iEvents)
                if (event.fTime >= start && event.fTime < start + 256)
                    due.push_back({event.fTime - start, event.fStatus, event.fData1, event.fData2, 0});
            fPlug->process(256, 0, nullptr, 16, pointers.data(), int(due.size()), due.data());
            for (size_t c = 0; c < 16; ++c)
                for (float sample : out[c])
                    peaks[c] = std::max(peaks[c], std::fabs(sample));
        }
        return peaks;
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

// A few hits of different pieces, close enough that the compressor and the tape both work on them.
const std::vector<std::pair<int, int>> kHits = {{0, 36}, {16, 42}, {96, 38}, {200, 49}};

double energy(const std::vector<float>& iSamples)
{
    double sum = 0.0;
    for (float s : iSamples)
        sum += double(s) * double(s);
    return sum;
}

// How far a render is from another, in dB relative to the other's energy.
double differenceDb(const std::vector<float>& iRender, const std::vector<float>& iReference)
{
    std::vector<float> difference(iRender.size());
    for (size_t i = 0; i < iRender.size(); ++i)
        difference[i] = iRender[i] - iReference[i];
    return 10.0 * std::log10(energy(difference) / energy(iReference) + 1e-30);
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
proc("createBlock", "Master", "cGain", "MasterVolume", "Master_")
proc("connect", "Kit.Main", "Master.in")
proc("connect", "Master.out", "outAudio")
)";

// With every effect off Main is the kit's main pair through the master volume, bit for bit, as it was
// before the effects.
TEST_F(DefaultEffects, AllOffLeaveTheKitsMainPairUntouched)
{
    const std::vector<float> render = renderWith({}, kHits);
    ASSERT_GT(energy(render), 0.0);
    fDomains.write("app", "AudioBoot.lua", kKitThroughMaster);
    const std::vector<float> before = renderWith({}, kHits);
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
    for (const Case& pad : {Case{22, 42}, Case{55, 49}, Case{57, 55}})
    {
        SCOPED_TRACE(pad.fPad);
        const std::vector<float> kitNote = renderWith({}, {{0, pad.fKitNote}});
        ASSERT_GT(energy(kitNote), 0.0);
        EXPECT_TRUE(renderWith({"Map_EDrum_On"}, {{0, pad.fPad}}) == kitNote);
        EXPECT_FALSE(renderWith({}, {{0, pad.fPad}}) == kitNote);
    }
}

// Every piece of the kit sounds on its own output: with the mapping off from the note the face shows for
// it (the first the kit's map gives it), with the mapping on from its e-drum pad, which plays that note.
TEST_F(DefaultEffects, EveryPieceSoundsOnItsOutputWithTheMappingOffAndOn)
{
    const std::string kit = qrvtest::TempRoot::readFile(
        std::string(QRV_BUILD_DIR) + "/plugin/installData/installData_sound/kit.kvsampler");
    struct Piece
    {
        const char* fSlot;
        int fOutput; // the first host output of its group
        int fPad;
    };
    const Piece pieces[] = {{"Kick", 2, 36},   {"Snare", 3, 38},    {"HiHat", 4, 42},   {"TomHigh", 6, 48},
                            {"TomMid", 7, 45}, {"TomFloor", 8, 43}, {"Crash", 10, 49},  {"Splash", 10, 57},
                            {"Ride", 10, 51},  {"Ride24", 10, 59},  {"Cowbell", 5, 56}, {"HandClap", 5, 39}};
    for (const Piece& piece : pieces)
    {
        SCOPED_TRACE(piece.fSlot);
        // The kit's map: "note<TAB>slot<TAB>stroke" lines.
        int note = -1;
        const std::string slot = std::string("\t") + piece.fSlot + "\t";
        for (size_t at = kit.find(slot); at != std::string::npos && note < 0; at = kit.find(slot, at + 1))
        {
            const size_t lineStart = kit.rfind('\n', at) + 1;
            if (std::isdigit(static_cast<unsigned char>(kit[lineStart])))
                note = std::stoi(kit.substr(lineStart, at - lineStart));
        }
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
