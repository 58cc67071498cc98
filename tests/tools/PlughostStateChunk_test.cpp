// A session through the plug-in library as a host keeps it: plughost saves the library's state chunk
// after a render and hands one back before the next, with the host's transport playing or stopped.
#include "platform/PlugWrap/StateChunk.h"
#include "platform/common/OmxAudioFiles.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
const std::filesystem::path kSoundFolder =
    std::filesystem::path(QRV_VST_PLUGIN).parent_path() / "installData/installData_sound";
// A kick on every quarter: one every 24000 frames at the host's 120 BPM and 48 kHz.
const std::string kFourOnTheFloor = "Four On The Floor_C_Pop.mid";
constexpr long kQuarterFrames = 24000;
// The kit's latency and the most a kick sample's own lead-in delays its sound.
constexpr long kLatency = 64;
constexpr long kLeadIn = 2048;

// A MIDI file of one empty track: the render's tempo (120 BPM) and nothing the host sends.
const std::string kNoNotes = std::string("MThd\0\0\0\6\0\0\0\1\1\xE0MTrk\0\0\0\4\0\xFF\x2F\0", 26);

qrvtest::cProgramRun plughostVst(const qrvtest::TempRoot& iRoot, const std::vector<std::string>& iArgs)
{
    std::vector<std::string> args = {QRV_TOOL_PLUGHOST, "--vst", QRV_VST_PLUGIN};
    args.insert(args.end(), iArgs.begin(), iArgs.end());
    return qrvtest::runProgram(iRoot, args);
}

PlugWrap::tStateMap chunkState(const std::string& iPath)
{
    const std::string bytes = qrvtest::TempRoot::readFile(iPath);
    PlugWrap::tStateMap state;
    EXPECT_TRUE(PlugWrap::readStateChunk(bytes.data(), bytes.size(), state)) << iPath;
    return state;
}

// The WAV's channels.
std::vector<std::vector<float>> wavChannels(const std::string& iPath)
{
    const std::string bytes = qrvtest::TempRoot::readFile(iPath);
    OmxAudioFiles::MemoryByteReader source(bytes.data(), bytes.size());
    OmxAudioFiles::WAVReader reader(&source);
    const auto channels = static_cast<size_t>(reader.getNumChannels());
    std::vector<float> frames(static_cast<size_t>(reader.getNumFrames()) * channels);
    reader.readFloats(0, reader.getNumFrames(), frames.data());
    std::vector<std::vector<float>> out(channels);
    for (size_t i = 0; i < frames.size(); ++i)
        out[i % channels].push_back(frames[i]);
    return out;
}

double rms(const std::vector<float>& iSignal, long iFrom, long iTo)
{
    double sum = 0.0;
    for (long f = iFrom; f < iTo; ++f)
        sum += double(iSignal[size_t(f)]) * iSignal[size_t(f)];
    return std::sqrt(sum / double(iTo - iFrom));
}
} // namespace

// A session saved while the groove played, with its switch Groove_On on, restored while the host is
// stopped renders silence (every sample of every output exactly 0) and keeps the switch on: the groove is
// armed. Restored with the host playing, the groove plays from the transport's start, a kick on every
// quarter. The library loads the chosen groove on its own message thread, so each render waits for it.
TEST(PlughostStateChunk, ASessionSavedWhileTheGroovePlayedRestoresArmed)
{
    if (!std::filesystem::exists(kSoundFolder / "Grooves" / kFourOnTheFloor))
        GTEST_SKIP() << "the build made no kit (drum samples not installed)";
    const qrvtest::TempRoot root;
    const std::string noNotes = root.writeFile("none.mid", kNoNotes);
    const std::vector<std::string> render = {"--midi", noNotes, "--length", "2", "--wait", "1"};
    const auto with = [&](std::vector<std::string> iMore)
    {
        iMore.insert(iMore.begin(), render.begin(), render.end());
        return iMore;
    };
    // A new session's state, as the library saves it, with the groove chosen and switched on.
    const auto fresh = plughostVst(root, {"--midi", noNotes, "--length", "0", "--out", root.sub("fresh.wav"),
                                          "--save-chunk", root.sub("fresh.chunk")});
    ASSERT_EQ(fresh.fExit, 0) << fresh.fErr;
    PlugWrap::tStateMap state = chunkState(root.sub("fresh.chunk"));
    ASSERT_EQ(state.at("Groove_On"), "0");
    state["Groove_On"] = "1";
    state["Groove_Chosen"] = kFourOnTheFloor;
    const std::vector<uint8_t> chosenBytes = PlugWrap::writeStateChunk(state);
    const std::string chosen =
        root.writeFile("chosen.chunk", std::string(chosenBytes.begin(), chosenBytes.end()));

    // The groove chosen and switched on, playing with the host; the session saved after it.
    const std::string saved = root.sub("saved.chunk");
    const auto played =
        plughostVst(root, with({"--chunk", chosen, "--out", root.sub("played.wav"), "--save-chunk", saved}));
    ASSERT_EQ(played.fExit, 0) << played.fErr;
    EXPECT_NE(played.fOut.find("chunk: " + std::to_string(chosenBytes.size()) + " bytes restored from " +
                               chosen + "\n"),
              std::string::npos)
        << played.fOut;
    EXPECT_EQ(played.fOut.find("peak -inf"), std::string::npos) << played.fOut;
    const PlugWrap::tStateMap session = chunkState(saved);
    EXPECT_EQ(session.at("Groove_On"), "1");
    EXPECT_EQ(session.at("Groove_Chosen"), kFourOnTheFloor);

    // Restored with the transport stopped: silence, the switch still on.
    const std::string afterStopped = root.sub("after.chunk");
    const auto stopped = plughostVst(root, with({"--chunk", saved, "--stopped", "--out",
                                                 root.sub("stopped.wav"), "--save-chunk", afterStopped}));
    ASSERT_EQ(stopped.fExit, 0) << stopped.fErr;
    const auto quiet = wavChannels(root.sub("stopped.wav"));
    ASSERT_EQ(quiet.size(), 16u);
    for (size_t c = 0; c < quiet.size(); ++c)
    {
        ASSERT_EQ(quiet[c].size(), 96000u);
        const long sound = std::find_if(quiet[c].begin(), quiet[c].end(), [](float v) { return v != 0.0f; }) -
                           quiet[c].begin();
        EXPECT_EQ(sound, 96000) << "output " << c << " sounds from frame " << sound;
    }
    EXPECT_EQ(chunkState(afterStopped).at("Groove_On"), "1");

    // Restored with the transport playing: the groove from the start, its kicks on the quarters.
    const auto rolling =
        plughostVst(root, with({"--chunk", saved, "--out", root.sub("rolling.wav"), "--outputs", "2"}));
    ASSERT_EQ(rolling.fExit, 0) << rolling.fErr;
    const std::vector<float> kick = wavChannels(root.sub("rolling.wav")).at(0);
    const long first =
        std::find_if(kick.begin(), kick.end(), [](float v) { return std::fabs(v) >= 0.01f; }) - kick.begin();
    EXPECT_GE(first, kLatency);
    ASSERT_LT(first, kLatency + kLeadIn) << "no kick at the start";
    for (long quarter = 1; quarter < 4; ++quarter)
    {
        const long at = first + quarter * kQuarterFrames;
        EXPECT_GT(rms(kick, at, at + 256) / std::max(rms(kick, at - 512, at), 1e-9), 4.0)
            << "no kick on quarter " << quarter;
    }
}
