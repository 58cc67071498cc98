/*
 * Boots the plugin instance over the source tree's content in a temporary domain root and checks
 * what a host sees. Without a kit, the engine is silent and its outputs, host parameters, state
 * round trip, editor size and empty block reflection match the content. With the built kit, a kick
 * sounds on Main and the Kick stem. A state saved while the kit was missing renders bit for bit as
 * before once the kit returns. Kit tests skip when the build made no kit, and write the config
 * before constructing each instance.
 */
#include "engine/Quillo/cQuilloInstance.h"
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/audio/KVShared/iAESampleManager.h"
#include "tests/quillo/QuilloTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
using qrvtest::sourceFile;

class DefaultContent : public ::testing::Test
{
protected:
    DefaultContent()
    {
        // Members are constructed before this body runs, so fDomains exists to write into; each
        // test builds its instance afterwards and finds these three files in the app domain.
        for (const char* name : {"Params.csv", "Boot.lua", "AudioBoot.lua"})
            fDomains.write("app", name, sourceFile(std::string("content/") + name));
    }
    qrvtest::QuilloRoot fDomains;
    // Collects alert texts raised during the test; every test expects it to stay empty once the
    // instance has booted.
    qrvtest::AlertLog fAlerts;
};
} // namespace

TEST_F(DefaultContent, WithoutAKitBootsSilentWithItsOutputs)
{
    // No config.txt is written in this test, so the "sound" domain does not point at the built
    // kit.
    cQuilloInstance plug(nullptr);
    EXPECT_TRUE(fAlerts.fTexts.empty());
    ASSERT_NE(plug.getEngine(), nullptr);
    EXPECT_EQ(plug.getInChannelCount(), 0);
    ASSERT_EQ(plug.getOutChannelCount(), 16);
    // Sixteen outputs: the Main pair at 0 and 1, single stems at 2 to 9, then the OH, Room and Bus
    // pairs at 10 to 15.
    const std::vector<std::string> names = {"Main",  "Main",  "Kick",  "Snare", "HiHat", "Xtra",
                                            "Tom 1", "Tom 2", "Tom 3", "Tom 4", "OH",    "OH",
                                            "Room",  "Room",  "Bus",   "Bus"};
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(plug.getOutChannelName(c), names[static_cast<size_t>(c)]);
    // Hosts list the master first (saved sessions rely on its index), then every piece's level and
    // mute, then the groove's play switch, then the effects' switches and amounts and the e-drum
    // mapping's switch.
    const std::vector<std::string> pieces = {"Kick",  "Snare",  "HiHat", "TomHigh", "TomMid",  "TomFloor",
                                             "Crash", "Splash", "Ride",  "Ride24",  "Cowbell", "HandClap"};
    // 33 = 1 master + 12 levels + 12 mutes + 1 groove switch + 7 effect and mapping parameters.
    ASSERT_EQ(plug.getParamCount(), 33);
    EXPECT_EQ(plug.getParamName(0), "MasterVolume");
    EXPECT_EQ(plug.getParam(0), 1.0f);
    EXPECT_EQ(plug.getParamAsText(0), "100 %");
    // Levels sit at 1 to 12 and mutes at 13 to 24; for example, Snare (i = 1) has its level at 2
    // and its mute at 14.
    for (int i = 0; i < 12; ++i)
    {
        const std::string& piece = pieces[static_cast<size_t>(i)];
        EXPECT_EQ(plug.getParamName(1 + i), "Kit_" + piece + "_Level");
        EXPECT_EQ(plug.getParamAsText(1 + i), "0.0 dB") << piece;
        EXPECT_EQ(plug.getParamName(13 + i), "Kit_" + piece + "_Mute");
        EXPECT_EQ(plug.getParamAsText(13 + i), "0 %") << piece;
    }
    EXPECT_EQ(plug.getParamName(25), "Groove_On");
    EXPECT_EQ(plug.getParamAsText(25), "0 %");
    const std::vector<std::pair<std::string, std::string>> effects = {
        {"Fx_Comp_On", "0 %"}, {"Fx_Comp_Amount", "50 %"}, {"Fx_Verb_On", "0 %"},  {"Fx_Verb_Amount", "50 %"},
        {"Fx_Tape_On", "0 %"}, {"Fx_Tape_Amount", "50 %"}, {"Map_EDrum_On", "0 %"}};
    // The seven entries fill indices 26 to 32, the last host parameter.
    for (size_t i = 0; i < effects.size(); ++i)
    {
        EXPECT_EQ(plug.getParamName(26 + int(i)), effects[i].first);
        EXPECT_EQ(plug.getParamAsText(26 + int(i)), effects[i].second) << effects[i].first;
    }
    // The state keeps every host parameter and gives it back.
    PlugWrap::tStateMap state;
    plug.getState(state);
    for (int i = 0; i < plug.getParamCount(); ++i)
        EXPECT_EQ(state.count(plug.getParamName(i)), 1u) << plug.getParamName(i);
    // Index 3 is Kit_HiHat_Level (1 + 2) and index 20 is Kit_Splash_Mute (13 + 7); both move away
    // from the saved values, so only setState can bring them back.
    plug.setParam(3, 0.5f);
    plug.setParam(20, 1.0f);
    plug.setState(state);
    EXPECT_EQ(plug.getParamAsText(3), "0.0 dB");
    EXPECT_EQ(plug.getParam(20), 0.0f);
    EXPECT_TRUE(plug.hasEditor());
    EXPECT_EQ(plug.getWidth(), 900);
    EXPECT_EQ(plug.getHeight(), 600);
    std::string text;
    plug.getStore()->getString(plug.getStore()->lookupId("BlockReflectionCSV"), text);
    EXPECT_EQ(text, "");

    plug.prepare(0, 16, 48000, 256);
    // Buffers start at 1.0, so the zero check below proves process writes silence rather than
    // leaving them untouched.
    std::vector<std::vector<float>> out(16, std::vector<float>(256, 1.0f));
    std::vector<float*> pointers;
    for (auto& channel : out)
        pointers.push_back(channel.data());
    cMidiEvent note;
    // 0x99 is a note-on on MIDI channel 10, the GM drum channel; note 36 is the GM kick.
    note.fStatus = 0x99;
    note.fData1 = 36;
    note.fData2 = 127;
    // The same note is passed with each of the eight blocks.
    for (int i = 0; i < 8; ++i)
        plug.process(256, 0, nullptr, 16, pointers.data(), 1, &note);
    for (const auto& channel : out)
        for (float sample : channel)
            ASSERT_EQ(sample, 0.0f);
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

TEST_F(DefaultContent, WithTheBuiltKitBuildsKitMasterAndOutputs)
{
    const std::string sound = std::string(QRV_BUILD_DIR) + "/plugin/installData/installData_sound";
    if (!std::filesystem::exists(sound + "/kit.kvsampler"))
        GTEST_SKIP() << "the build made no kit (drum samples not installed)";
    // The "sound" domain of this machine root is the built kit's folder.
    fDomains.write("NOREDIRECTapp", "config.txt", "sound," + sound + "/\n");
    cQuilloInstance plug(nullptr);
    EXPECT_TRUE(fAlerts.fTexts.empty()) << fAlerts.fTexts.front();
    ASSERT_NE(plug.getEngine(), nullptr);
    std::shared_ptr<iAESampleManager> manager = getQuilloGlobals()->getSampleManager();
    ASSERT_TRUE(manager);
    // Polls up to 20000 times at 1 ms while the sample manager is busy; the loop ends on timeout
    // too, without failing.
    for (int i = 0; i < 20000 && !manager->IsIdle(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A kick on the GM drum channel sounds on Main and on the Kick stem.
    plug.prepare(0, 16, 48000, 256);
    std::vector<std::vector<float>> out(16, std::vector<float>(256));
    std::vector<float*> pointers;
    for (auto& channel : out)
        pointers.push_back(channel.data());
    cMidiEvent kick = {0, 0x99, 36, 120, 0};
    float peaks[16] = {};
    for (int i = 0; i < 40; ++i)
    {
        // The kick is sent only with the first block; the remaining 39 let it ring, 10240 frames,
        // about 213 ms at 48 kHz.
        plug.process(256, 0, nullptr, 16, pointers.data(), i == 0 ? 1 : 0, &kick);
        for (int c = 0; c < 16; ++c)
            for (float sample : out[static_cast<size_t>(c)])
                peaks[c] = std::max(peaks[c], std::fabs(sample));
    }
    EXPECT_GT(peaks[0], 0.0f);
    EXPECT_GT(peaks[2], 0.0f);
    // Output 3 is the Snare stem, per the output names checked in the test above.
    EXPECT_EQ(peaks[3], 0.0f); // the snare stem stays silent
    EXPECT_EQ(plug.getParamName(0), "MasterVolume");
    std::string text;
    plug.getStore()->getString(plug.getStore()->lookupId("BlockReflectionCSV"), text);
    // Each row must appear somewhere in the reflection text, in any order.
    for (const char* row :
         {"*,o,port on container,outAudio\n", ",cMerge,Outputs\n", ",cGain,Master\n", ",cKVSampler,Kit\n"})
        EXPECT_NE(text.find(row), std::string::npos) << row << " in\n" << text;
}

namespace
{
// Main and the stems for 40 blocks of 256 frames after a kick, rendered offline so every sample is in.
std::vector<std::vector<float>> renderKick(cQuilloInstance& ioPlug)
{
    // The sample manager may be absent here; then the wait is skipped instead of failing.
    std::shared_ptr<iAESampleManager> manager = getQuilloGlobals()->getSampleManager();
    for (int i = 0; i < 20000 && manager && !manager->IsIdle(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Set before prepare so the whole render runs offline and every sample is loaded when played.
    ioPlug.setNonRealtime(true);
    ioPlug.prepare(0, 16, 48000, 256);
    std::vector<std::vector<float>> out(16, std::vector<float>(256));
    std::vector<float*> pointers;
    for (auto& channel : out)
        pointers.push_back(channel.data());
    // Each of the 16 channels grows to 40 × 256 = 10240 frames.
    std::vector<std::vector<float>> render(16);
    cMidiEvent kick = {0, 0x99, 36, 120, 0};
    for (int i = 0; i < 40; ++i)
    {
        ioPlug.process(256, 0, nullptr, 16, pointers.data(), i == 0 ? 1 : 0, &kick);
        for (size_t c = 0; c < 16; ++c)
            render[c].insert(render[c].end(), out[c].begin(), out[c].end());
    }
    return render;
}
} // namespace

// A project saved while the kit's folder was missing keeps every kit setting: with the kit back it plays
// as the session that made it.
TEST_F(DefaultContent, AStateSavedWithoutTheKitPlaysAsTheOriginalOnceTheKitIsBack)
{
    const std::string sound = std::string(QRV_BUILD_DIR) + "/plugin/installData/installData_sound";
    if (!std::filesystem::exists(sound + "/kit.kvsampler"))
        GTEST_SKIP() << "the build made no kit (drum samples not installed)";
    const std::string withKit = "sound," + sound + "/\n";
    // Points the "sound" domain at a folder this test never creates, so no kit is found.
    const std::string withoutKit = "sound," + fDomains.fRoot.path() + "/renamed/\n";

    fDomains.write("NOREDIRECTapp", "config.txt", withKit);
    PlugWrap::tStateMap original;
    std::vector<std::vector<float>> expected;
    {
        // Scoped so this instance is destroyed before the config is rewritten and the next one
        // boots.
        cQuilloInstance plug(nullptr);
        const std::vector<std::vector<float>> defaults = renderKick(plug);
        PlugWrap::tStateMap state;
        plug.getState(state);
        ASSERT_EQ(state.count("Kit_Kick_Level"), 1u);
        state["Kit_Kick_Level"] = "0.5";
        // Pitch keys are not host parameters; they only reach the kit through the state map.
        state["Kit_Kick_Pitch_Enable"] = "1";
        state["Kit_Kick_Pitch_Semitones"] = "-3";
        plug.setState(state);
        plug.getState(original);
        expected = renderKick(plug);
        // Guards the final comparison: the edited settings must change the render, or restoring
        // them would prove nothing.
        ASSERT_FALSE(expected == defaults);
    }

    fDomains.write("NOREDIRECTapp", "config.txt", withoutKit);
    PlugWrap::tStateMap saved;
    {
        cQuilloInstance plug(nullptr);
        // The levels are host parameters of the content; the kit makes the rest of its settings.
        ASSERT_EQ(plug.getStore()->lookupId("Kit_Kick_Pitch_Semitones"), -1);
        plug.setState(original);
        plug.getState(saved);
    }
    // The whole map must match, including kit-only keys this instance could not apply.
    EXPECT_EQ(saved, original);

    fDomains.write("NOREDIRECTapp", "config.txt", withKit);
    cQuilloInstance plug(nullptr);
    plug.setState(saved);
    // The restored render must match the edited one sample for sample.
    EXPECT_TRUE(renderKick(plug) == expected);
}
