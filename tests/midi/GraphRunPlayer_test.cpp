/*
 * Checks the cMidiPlayer block against a groove file made by the build, and the "groove" script
 * command against a MIDI file the test writes itself. Watched lines are parsed back into absolute
 * frames. The player's note-ons are then matched, one to one and within about a tick, with the
 * times that cMidiFile reads from the same file. Other tests check what stopping play sends on
 * every channel, and how loading into a slot succeeds or fails.
 */
#include "midi/GrooveLoading.h"
#include "midi/MidiParserStreams.h"
#include "midi/cMidiFile.h"
#include "midi/cZRSequencerData.h"
#include "tests/midi/GraphRunTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

namespace
{

using namespace qrvtest;

// The fixture skips its tests when this directory has no basic.mid.
const std::string kBuiltGrooves = std::string(QRV_BUILD_DIR) + "/grooves/";

// One watched event, with its block and in-block time folded into one absolute frame.
struct cWatched
{
    int fFrame;
    int fStatus, fData1, fData2;
};

// Lines that do not scan as "midi" followed by five numbers are dropped. The last three numbers
// are read as hex, and a negative time such as -1 still scans through %d.
std::vector<cWatched> parsed(const std::vector<std::string>& iLines)
{
    std::vector<cWatched> events;
    for (const std::string& line : iLines)
    {
        int block = 0, time = 0;
        unsigned status = 0, data1 = 0, data2 = 0;
        if (std::sscanf(line.c_str(), "midi %d %d %X %X %X", &block, &time, &status, &data1, &data2) == 5)
            events.push_back({block * 64 + time, int(status), int(data1), int(data2)});
    }
    return events;
}

// A free-running player on basic.mid (120 BPM, rendered at 48 kHz: 12.5 frames a tick).
class GraphRunPlayer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(kBuiltGrooves + "basic.mid"))
            GTEST_SKIP() << "the build made no grooves";
    }
    // Rate, player, groove and Play are set before iMore, so any extra commands act on a playing
    // player.
    cMidiRun play(const std::string& iMore, int iBlocks)
    {
        return runScript("rate 48000\ncreate P cMidiPlayer - P_\ngroove P " + kBuiltGrooves +
                             "basic.mid\nset P_Play 1\nwatch P.outMidi\n" + iMore,
                         iBlocks);
    }
};

TEST_F(GraphRunPlayer, PlaysEachNoteOnOfTheFirstTwoBarsOnceWithinATick)
{
    // A bar is 7680 ticks, or 96,000 frames at 12.5 frames per tick. Two bars therefore take 3000
    // blocks of 64 frames.
    const cMidiRun run = play("", 3000); // two bars: 192,000 frames
    // Three channel-10 note-ons are expected at the very first frame.
    for (const char* line : {"midi 0 0 99 24 73", "midi 0 0 99 2A 64", "midi 0 0 99 31 78"})
        EXPECT_NE(std::find(run.fWatched.begin(), run.fWatched.end(), line), run.fWatched.end()) << line;

    const std::string bytes = readGraphFile(kBuiltGrooves + "basic.mid");
    cMidiFile file;
    ASSERT_EQ(ReadGrooveFile(file, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    cMidiPlayerData data;
    file.ToPlayerData(data);
    std::multimap<int, int> expected; // note -> frame
    for (int i = 0; i < data.numEvents; ++i)
        if (data.events[i].fStatus == 0x99 && data.events[i].fTime < 2 * 7680)
            expected.emplace(data.events[i].fData1, data.events[i].fTime * 25 / 2);
    std::vector<cWatched> played;
    for (const cWatched& event : parsed(run.fWatched))
        if (event.fStatus == 0x99)
            played.push_back(event);
    // Equal counts mean no note-on is missing or added. The loop below then pairs them one by one.
    ASSERT_EQ(played.size(), expected.size());
    for (const cWatched& event : played)
    {
        auto [first, last] = expected.equal_range(event.fData1);
        auto match =
            std::find_if(first, last, [&](const auto& e) { return std::abs(e.second - event.fFrame) <= 13; });
        ASSERT_NE(match, last) << "note " << event.fData1 << " at " << event.fFrame;
        // Erasing the match stops two played notes from claiming the same expected one, which
        // keeps the "once" in the test's name.
        expected.erase(match);
    }
    const auto snare =
        std::find_if(played.begin(), played.end(), [](const cWatched& e) { return e.fData1 == 0x26; });
    ASSERT_NE(snare, played.end());
    // Frame 24000 is tick 1920, the second quarter note of the first bar.
    EXPECT_LE(std::abs(snare->fFrame - 24000), 13);
}

TEST_F(GraphRunPlayer, PlayOffGivesSoundOffAndResetAtTimeMinusOneOnAllChannels)
{
    // Play is switched off at block 10. Only that block's output is compared.
    const cMidiRun run = play("at 10 set P_Play 0\n", 12);
    std::vector<std::string> block10;
    for (const std::string& line : run.fWatched)
        if (line.rfind("midi 10 ", 0) == 0)
            block10.push_back(line);
    std::vector<std::string> expected;
    // For each channel 0 to 15 in order, CC 0x78 is expected and then CC 0x79, both at time -1.
    // Block 10 must hold exactly these 32 events.
    for (int c = 0; c < 16; ++c)
    {
        char text[64];
        std::snprintf(text, sizeof text, "midi 10 -1 B%X 78 00", c);
        expected.push_back(text);
        std::snprintf(text, sizeof text, "midi 10 -1 B%X 79 00", c);
        expected.push_back(text);
    }
    EXPECT_EQ(block10, expected);
}

TEST(GraphRunGroove, LoadsIntoTheSlotGivenAndReportsWhatIsWrong)
{
    const std::string path = (std::filesystem::temp_directory_path() / "graphrun_groove_test.mid").string();
    cMidiFile file;
    file.tracks.resize(1);
    // Two channel-10 note-ons, 480 ticks apart.
    file.tracks[0].events = {cMidiEvent{0, 0x99, 36, 100, 0}, cMidiEvent{480, 0x99, 38, 90, 0}};
    file.tracks[0].endPadding = 480;
    {
        std::vector<uint8_t> bytes;
        cMidiParserWriteStreamMem out(bytes);
        ASSERT_EQ(file.WriteSMF(&out, 0, nullptr), 0);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    // P_NumSlots is set before the player is created, and the groove goes into slot 2 at block 2.
    const cMidiRun run =
        runScript("set P_NumSlots 2\ncreate P cMidiPlayer - P_\nat 2 groove P " + path + " 2\n", 3);
    EXPECT_EQ(run.fStore->getLength(run.fStore->lookupId("P_Events_2")), 16);
    EXPECT_EQ(run.fStore->getFloat(run.fStore->lookupId("P_LengthPPQ")), 3840.0f);
    // Slot 1 keeps a length of 1, so the load changed only the slot it was given.
    EXPECT_EQ(run.fStore->getLength(run.fStore->lookupId("P_Events_1")), 1);

    // Loading before the player exists fails because the model has none of the player's
    // parameters.
    EXPECT_EQ(errorOf("groove P " + path + "\n"),
              "line 1: MidiPlayerDataToModel: missing model parameter(s): P");
    // Slot 0 is refused.
    EXPECT_EQ(errorOf("create P cMidiPlayer - P_\ngroove P " + path + " 0\n"), "line 2: Bad slot: 0");
    EXPECT_EQ(errorOf("groove P /nonexistent/x.mid\n"), "line 1: Cannot read file: /nonexistent/x.mid");
    // A file that exists but is not a standard MIDI file gives its own error, separate from a file
    // that cannot be read.
    EXPECT_EQ(errorOf("create P cMidiPlayer - P_\ngroove P " + kBuiltGrooves + "../CMakeCache.txt\n"),
              "line 2: Not a standard MIDI file");
    std::filesystem::remove(path);
}

} // namespace
