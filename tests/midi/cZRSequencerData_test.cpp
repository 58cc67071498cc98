/*
 * Checks that cMidiFile::ToPlayerData turns each track's delta ticks into absolute times at 1920
 * per quarter and merges the tracks in time order. It also rounds the longest track's end to whole
 * quarters and defaults the tempo to 120 BPM. MidiPlayerDataToModel writes length, tempo and
 * events into the store objects named after the player and slot, and throws without writing when
 * one is missing.
 */
#include "midi/MidiEventUtils.h"
#include "midi/cMidiFile.h"
#include "midi/cZRSequencerData.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/iStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace
{

// One track of (delta, note) note-ons, then the end padding.
cMidiTrack track(const std::vector<std::pair<int, int>>& iDeltasAndNotes, int iEndPadding)
{
    cMidiTrack result;
    for (const auto& [delta, note] : iDeltasAndNotes)
        result.events.push_back(makeMidiEvent(delta, 0x99, note, 100));
    result.endPadding = iEndPadding;
    return result;
}

// Absolute times of the converted events, in their stored order.
std::vector<int> times(const cMidiPlayerData& iData)
{
    std::vector<int> result;
    for (int i = 0; i < iData.numEvents; ++i)
        result.push_back(iData.events[i].fTime);
    return result;
}

struct cLengthCase
{
    int fDivision;
    std::vector<std::pair<int, int>> fEvents;
    int fEndPadding;
    int fLength;
    std::vector<int> fTimes;
};

class PlayerData : public ::testing::TestWithParam<cLengthCase>
{
};

} // namespace

TEST_P(PlayerData, AbsoluteTimesAndTheLengthRoundedToQuarters)
{
    const cLengthCase& c = GetParam();
    cMidiFile file;
    file.deltaTicksPerQuarterNote = static_cast<uint16_t>(c.fDivision);
    file.tracks.push_back(track(c.fEvents, c.fEndPadding));
    cMidiPlayerData data;
    file.ToPlayerData(data);
    EXPECT_EQ(data.tempoBPM, 120.0f);
    EXPECT_EQ(data.lengthPPQ, c.fLength);
    EXPECT_EQ(times(data), c.fTimes);
}

// At division 480, ticks scale by 4, so a quarter of 480 ticks lands at 1920, and the track's end
// gives a length of 1920. An empty track gives length 0 and no events.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerData,
    ::testing::Values(
        cLengthCase{480, {{480, 36}}, 0, 1920, {1920}},
        // Ends at 7700: a little past a quarter goes down; 7690 is dropped, 7680 kept.
        cLengthCase{1920, {{7680, 36}, {10, 38}}, 10, 7680, {7680}},
        cLengthCase{1920, {{7776, 36}}, 0, 9600, {7776}},
        // Each delta is converted by itself: ten deltas of 1 at division 1000.
        cLengthCase{
            1000, std::vector<std::pair<int, int>>(10, {1, 36}), 1000, 1920, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        // Division 0 counts as 480.
        cLengthCase{0, {{480, 36}}, 0, 1920, {1920}}, cLengthCase{480, {}, 0, 0, {}}));

// Track two ends at 120 + 3000 = 3120 ticks, which is 12480 at 1920 per quarter, and the length
// comes out as 7 quarters, 13440. Its note 42 at 480 sorts first. A tempo of 0 µs per quarter
// falls back to 120 BPM.
TEST(PlayerDataTracks, TheLongestTrackSetsTheLengthAndEventsAreSorted)
{
    cMidiFile file;
    file.microsecondsPerQuarterNote = 0;
    file.tracks.push_back(track({{480, 36}, {480, 38}}, 480));
    file.tracks.push_back(track({{120, 42}}, 3000));
    cMidiPlayerData data;
    file.ToPlayerData(data);
    EXPECT_EQ(data.tempoBPM, 120.0f);
    EXPECT_EQ(data.lengthPPQ, 13440);
    EXPECT_EQ(times(data), (std::vector<int>{480, 1920, 3840}));
    EXPECT_EQ(data.events[0].fData1, 42);
}

namespace
{

class PlayerModel : public ::testing::Test
{
protected:
    std::shared_ptr<Model::iStore> fStore = Model::createStore(64);
};

} // namespace

// Slot 2 of player "Groove" writes Groove_Events_2, Groove_LengthPPQ and Groove_TempoBPM, and the
// memcmp compares the first 16 bytes of the blob with the events. Empty player data leaves the
// blob with length 0.
TEST_F(PlayerModel, WritesLengthTempoAndEventsOfTheSlot)
{
    const int eventsId = fStore->createObject("Groove_Events_2", 1);
    const int lengthId = Model::findOrCreateFloatObject(fStore, "Groove_LengthPPQ", 0.0f);
    const int tempoId = Model::findOrCreateFloatObject(fStore, "Groove_TempoBPM", 0.0f);
    cMidiPlayerData data;
    data.tempoBPM = 95.5f;
    data.lengthPPQ = 7680;
    data.setEvents({makeMidiEvent(0, 0x99, 36, 100), makeMidiEvent(960, 0x89, 36, 64)});
    MidiPlayerDataToModel(data, *fStore, "Groove", 2);
    EXPECT_EQ(fStore->getFloat(lengthId), 7680.0f);
    EXPECT_EQ(fStore->getFloat(tempoId), 95.5f);
    std::vector<cMidiEvent> blob;
    Model::readMidiEventsFromBlob(fStore, eventsId, blob);
    ASSERT_EQ(blob.size(), 2u);
    EXPECT_EQ(std::memcmp(blob.data(), data.events, 16), 0);

    cMidiPlayerData none;
    MidiPlayerDataToModel(none, *fStore, "Groove", 2);
    EXPECT_EQ(fStore->getLength(eventsId), 0);
}

// P_TempoBPM is never created, so the call throws an error naming the player before writing
// anything, and the length stays 5.
TEST_F(PlayerModel, AMissingParameterThrowsAndWritesNothing)
{
    fStore->createObject("P_Events_2", 1);
    const int lengthId = Model::findOrCreateFloatObject(fStore, "P_LengthPPQ", 5.0f);
    cMidiPlayerData data;
    data.lengthPPQ = 1920;
    try
    {
        MidiPlayerDataToModel(data, *fStore, "P", 2);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "MidiPlayerDataToModel: missing model parameter(s): P");
    }
    EXPECT_EQ(fStore->getFloat(lengthId), 5.0f);
    // A long player name is no limit.
    const std::string longName(3000, 'p');
    EXPECT_THROW(MidiPlayerDataToModel(data, *fStore, longName.c_str(), 1), std::runtime_error);
}
