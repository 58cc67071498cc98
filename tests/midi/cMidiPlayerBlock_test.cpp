#include "midi/cZRSequencerData.h"
#include "platform/audio/BlockMidiProcessing/cMidiPlayerBlock.h"
#include "platform/common/Model/ModelUtils.h"
#include "tests/midi/MidiBlockTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace
{

using namespace qrvtest;

cMidiEvent note(int iTick, int iNote, int iVelocity = 100, int iStatus = 0x99)
{
    return cMidiEvent{iTick, static_cast<uint8_t>(iStatus), static_cast<uint8_t>(iNote),
                      static_cast<uint8_t>(iVelocity), 0};
}

// A bar of sixteenth notes, each step its own note from 36 up.
std::vector<cMidiEvent> sixteenths()
{
    std::vector<cMidiEvent> events;
    for (int s = 0; s < 16; ++s)
        events.push_back(note(s * 480, 36 + s));
    return events;
}

class MidiPlayer : public MidiBlocks
{
protected:
    // A player "P" (prefix "P_") made after the parameters given were set in the model.
    void create(const std::vector<std::pair<const char*, float>>& iBefore = {}, const std::string& iArgs = "")
    {
        for (auto [name, value] : iBefore)
            set(name, value);
        fPlayer = make("cMidiPlayer", "P", iArgs, "P_");
        prepare();
        fBlock = static_cast<Block::cMidiPlayerBlock*>(fPlayer.get());
    }
    void pattern(int iSlot, const std::vector<cMidiEvent>& iEvents)
    {
        const int id = fStore->lookupId(("P_Events_" + std::to_string(iSlot)).c_str());
        fStore->setString(id, iEvents.data(), static_cast<int>(iEvents.size() * sizeof(cMidiEvent)));
    }
    void param(const std::string& iName, float iValue) { set(("P_" + iName).c_str(), iValue); }
    float param(const std::string& iName) { return value(("P_" + iName).c_str()); }
    std::vector<tEvent> step()
    {
        std::vector<tEvent> out = run(fPlayer, fNext);
        fNext += 64;
        return out;
    }
    // The events of iBlocks blocks, their times made absolute frames.
    std::vector<tEvent> steps(int iBlocks)
    {
        std::vector<tEvent> all;
        for (int b = 0; b < iBlocks; ++b)
        {
            const int base = fNext;
            for (tEvent event : step())
            {
                event[0] += base;
                all.push_back(event);
            }
        }
        return all;
    }
    int position() { return fBlock->getSequencer().GetPosition(); }

    std::shared_ptr<Block::iBlock> fPlayer;
    Block::cMidiPlayerBlock* fBlock = nullptr;
    int fNext = 0;
};

TEST_F(MidiPlayer, ItsParametersSitBehindThePrefixWhereThePatternWriterFindsThem)
{
    create({{"P_NumSlots", 2.0f}});
    const std::pair<const char*, float> defaults[] = {
        {"Play", 0.0f},       {"Synced", 0.0f},    {"UseHostTempo", 0.0f},
        {"Looped", 1.0f},     {"Position", 0.0f},  {"CurrentSlot", 1.0f},
        {"TempoBPM", 120.0f}, {"LengthPPQ", 0.0f}, {"HandlesMidiIn", 0.0f}};
    for (auto [name, expected] : defaults)
        EXPECT_EQ(param(name), expected) << name;
    for (const char* blob : {"P_Events_1", "P_Events_2", "P_EventsInjected"})
        EXPECT_TRUE(fStore->isString(id(blob))) << blob;
    EXPECT_EQ(id("P_Events_3"), -1);

    cMidiPlayerData data;
    data.tempoBPM = 90.0f;
    data.lengthPPQ = 1920;
    data.setEvents({note(0, 36), note(960, 38)});
    MidiPlayerDataToModel(data, *fStore, "P", 2);
    param("CurrentSlot", 2.0f);
    param("Play", 1.0f);
    step();
    const cZRSequencerData* slot = fBlock->getSequencer().GetCurrentSlot();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->lengthPPQ, 1920);
    EXPECT_EQ(slot->tempoBPM, 90.0f);
    EXPECT_EQ(slot->numEvents, 2);
}

struct cSlotCountCase
{
    float fValue;
    const char* fError;
};

class MidiPlayerSlotCount : public MidiPlayer, public ::testing::WithParamInterface<cSlotCountCase>
{
};

TEST_P(MidiPlayerSlotCount, ASlotCountOutsideOneToTheCapRefusesTheBlock)
{
    try
    {
        create({{"P_NumSlots", GetParam().fValue}});
        FAIL() << "made a player";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), GetParam().fError);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, MidiPlayerSlotCount,
    ::testing::Values(cSlotCountCase{0.5f, "cMidiPlayer: NumSlots must be 1 to 64, not 0.5"},
                      cSlotCountCase{0.0f, "cMidiPlayer: NumSlots must be 1 to 64, not 0"},
                      cSlotCountCase{65.0f, "cMidiPlayer: NumSlots must be 1 to 64, not 65"},
                      cSlotCountCase{-3.0e9f, "cMidiPlayer: NumSlots must be 1 to 64, not -3e+09"}));

TEST_F(MidiPlayer, ALengthOfZeroPlaysNothingEvenWithPlayOn)
{
    create();
    pattern(1, {note(0, 36)});
    param("Play", 1.0f);
    step();
    EXPECT_TRUE(steps(20).empty());
    EXPECT_EQ(position(), 0);
}

TEST_F(MidiPlayer, AdvancesFiveThenSixTicksAndANonLoopedPatternStopsAtItsEnd)
{
    create();
    pattern(1, {note(7000, 36)});
    param("LengthPPQ", 7680.0f);
    param("Looped", 0.0f);
    param("Play", 1.0f);
    step(); // the slot change and the Play messages
    EXPECT_EQ(position(), 5);
    EXPECT_NEAR(fBlock->getSequencer().GetRemainder(), 0.5728, 1e-4);
    step();
    EXPECT_EQ(position(), 11);
    int notes = 0;
    for (int b = 0; b < 1400 && param("Play") != 0.0f; ++b)
        for (const tEvent& event : step())
            notes += event[1] == 0x99;
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(param("Play"), 0.0f);
    EXPECT_EQ(param("Position"), 7680.0f);
}

// A stopped player advances nothing while idle: a start after many idle blocks, or a restart after a
// pause, plays from the position as a first block does (5 ticks, the remainder from 0).
TEST_F(MidiPlayer, AStartAfterManyStoppedBlocksPlaysAsAFirstBlockDoes)
{
    create();
    pattern(1, {note(0, 36), note(8, 38)});
    param("LengthPPQ", 7680.0f);
    step(); // the new pattern's all-notes-off
    EXPECT_TRUE(steps(1000).empty());
    param("Play", 1.0f);
    std::vector<tEvent> first = step();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), (tEvent{0, 0x99, 36, 100}));
    EXPECT_EQ(position(), 5);
    EXPECT_NEAR(fBlock->getSequencer().GetRemainder(), 0.5728, 1e-4);
    param("Play", 0.0f);
    step();
    EXPECT_EQ(param("Position"), 5.0f);
    for (const tEvent& event : steps(777))
        EXPECT_NE(event[1], 0x99);
    EXPECT_EQ(position(), 5);
    param("Play", 1.0f);
    std::vector<tEvent> again = step();
    ASSERT_FALSE(again.empty());
    // From tick 5: the note at 8 at the frame nearest 3 ticks on, 3 * 44100 / 3840 = 34.45.
    EXPECT_EQ(again.back(), (tEvent{34, 0x99, 38, 100}));
    EXPECT_EQ(position(), 10);
    EXPECT_NEAR(fBlock->getSequencer().GetRemainder(), 0.5728, 1e-4);
}

TEST_F(MidiPlayer, TheTickZeroEventGoesOutAtTheFrameOfEachWrap)
{
    create();
    pattern(1, {note(0, 36)});
    param("LengthPPQ", 100.0f);
    param("Position", 97.0f);
    param("Play", 1.0f);
    std::vector<tEvent> first = step();
    // From 97 the wrap comes 3 ticks on: at the frame nearest 3 * 44100 / 3840 = 34.45.
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), (tEvent{34, 0x99, 36, 100}));
    std::vector<tEvent> notes;
    for (const tEvent& event : steps(36)) // 36 blocks: about 200 ticks, two more wraps
        if (event[1] == 0x99)
            notes.push_back(event);
    EXPECT_EQ(notes.size(), 2u);
}

// A loop shorter than its pattern wraps at its length, not at the first event past it: one bar at
// 120 BPM and 44.1 kHz is 88,200 frames however the pattern goes on.
TEST_F(MidiPlayer, ALoopShorterThanItsPatternWrapsAtItsLength)
{
    create();
    pattern(1, {note(0, 36), note(7680 + 480, 38)});
    param("LengthPPQ", 7680.0f);
    param("Play", 1.0f);
    std::vector<int> downbeats;
    for (const tEvent& event : steps(3 * 88200 / 64 + 2))
        if (event[1] == 0x99)
        {
            EXPECT_EQ(event[2], 36);
            downbeats.push_back(event[0]);
        }
    ASSERT_EQ(downbeats.size(), 4u);
    for (size_t i = 1; i < downbeats.size(); ++i)
        EXPECT_NEAR(downbeats[i] - downbeats[i - 1], 88200, 12) << i;
}

TEST_F(MidiPlayer, PlayOffSendsSoundOffAndResetOnEveryChannelThenTheLastInputValues)
{
    create({{"P_HandlesMidiIn", 1.0f}});
    at(0, 3, 0xB1, 7, 90);
    at(0, 4, 0xE2, 0x10, 0x50);
    at(0, 5, 0xD3, 44, 0);
    EXPECT_EQ(step(), (std::vector<tEvent>{{3, 0xB1, 7, 90}, {4, 0xE2, 0x10, 0x50}, {5, 0xD3, 44, 0}}));
    param("Play", 1.0f);
    std::vector<tEvent> on = step();
    ASSERT_EQ(on.size(), 32u);
    EXPECT_EQ(on[0], (tEvent{-1, 0xB0, 123, 0}));
    EXPECT_EQ(on[1], (tEvent{-1, 0xB0, 121, 0}));
    param("Play", 0.0f);
    std::vector<tEvent> expected;
    for (int c = 0; c < 16; ++c)
    {
        expected.push_back({-1, 0xB0 | c, 120, 0});
        expected.push_back({-1, 0xB0 | c, 121, 0});
        if (c == 1)
            expected.push_back({-1, 0xB1, 7, 90});
        if (c == 2)
            expected.push_back({-1, 0xE2, 0x10, 0x50});
        if (c == 3)
            expected.push_back({-1, 0xD3, 44, 0});
    }
    EXPECT_EQ(step(), expected);
    // The values went out once.
    param("Play", 1.0f);
    step();
    param("Play", 0.0f);
    EXPECT_EQ(step().size(), 32u);
}

TEST_F(MidiPlayer, PlayOffMessagesThatDoNotFitGoOutFirstInTheNextBlock)
{
    create({{"P_HandlesMidiIn", 1.0f}});
    for (int c = 0; c < 16; ++c)
        for (int k = 0; k < 128; ++k)
            at(64 * (c / 8), 0, 0xB0 | c, k, (c + k) % 128);
    step();
    step();
    param("Play", 1.0f);
    step();
    param("Play", 0.0f);
    std::vector<tEvent> first = step();
    EXPECT_EQ(first.size(), static_cast<size_t>(Block::kMaxMidiEventsPerBlock));
    at(fNext + 64, 7, 0x90, 60, 100);
    std::vector<tEvent> second = step();
    std::vector<tEvent> third = step();
    EXPECT_EQ(second.size(), static_cast<size_t>(Block::kMaxMidiEventsPerBlock));
    ASSERT_EQ(first.size() + second.size() + third.size(), 32u + 16 * 128 + 1);
    EXPECT_EQ(third.back(), (tEvent{7, 0x90, 60, 100})); // the replays went first
    std::vector<tEvent> all = first;
    all.insert(all.end(), second.begin(), second.end());
    all.insert(all.end(), third.begin(), third.end() - 1);
    int values = 0;
    for (const tEvent& event : all)
        if (event[2] < 120)
        {
            EXPECT_EQ(event[3], ((event[1] & 0x0F) + event[2]) % 128);
            ++values;
        }
    EXPECT_EQ(values, 16 * 120);
}

TEST_F(MidiPlayer, ANewPatternInSlotTwoCutsWithAllNotesOffAndLeavesSlotOnePlaying)
{
    create({{"P_NumSlots", 2.0f}});
    pattern(1, {note(0, 36), note(480, 38), note(960, 42), note(1440, 46)});
    param("LengthPPQ", 1920.0f);
    param("Play", 1.0f);
    step();
    steps(10);
    pattern(2, {note(0, 50)});
    std::vector<tEvent> cut = step();
    ASSERT_FALSE(cut.empty());
    EXPECT_EQ(cut[0], (tEvent{0, 0xB0, 123, 0}));
    std::vector<int> notes;
    for (const tEvent& event : steps(1400)) // 7800 ticks: four times round
        if (event[1] == 0x99)
            notes.push_back(event[2]);
    EXPECT_EQ(std::count(notes.begin(), notes.end(), 50), 0);
    EXPECT_EQ(std::count(notes.begin(), notes.end(), 38), 4);
}

TEST_F(MidiPlayer, WithoutHandlesMidiInAtConstructionTheInputNeverPasses)
{
    create();
    param("HandlesMidiIn", 1.0f);
    at(0, 1, 0x90, 60, 100);
    at(64, 1, 0x90, 61, 100);
    EXPECT_TRUE(step().empty());
    EXPECT_TRUE(step().empty());
}

TEST_F(MidiPlayer, ExactlyMidiClockMakesAClockSource)
{
    create({{"P_LengthPPQ", 1920.0f}}, "MidiClock");
    std::vector<tEvent> clocks;
    for (const tEvent& event : steps(700)) // 3900 ticks: ticks 0, 1920 and 3840
        if (event[1] == 0xF8)
            clocks.push_back(event);
    EXPECT_EQ(param("Play"), 1.0f);
    EXPECT_EQ(clocks.size(), 3u);
}

TEST_F(MidiPlayer, MidiClockWithABlankIsAnOrdinaryPlayer)
{
    create({{"P_LengthPPQ", 1920.0f}}, "MidiClock ");
    EXPECT_TRUE(steps(200).empty());
    EXPECT_EQ(param("Play"), 0.0f);
    EXPECT_EQ(fStore->getLength(id("P_Events_1")), 1);
}

TEST_F(MidiPlayer, InjectedEventsGoOutAtTimeZeroAndTheBlobIsEmptied)
{
    create();
    const int injected = id("P_EventsInjected");
    const std::vector<cMidiEvent> events = {note(77, 38, 90, 0x91), note(3, 40, 80, 0x91)};
    for (int round = 0; round < 2; ++round) // the same bytes twice: both arrive
    {
        fStore->setString(injected, events.data(), 16);
        EXPECT_EQ(fStore->getLength(injected), 0);
        EXPECT_EQ(step(), (std::vector<tEvent>{{0, 0x91, 38, 90}, {0, 0x91, 40, 80}}));
    }
}

TEST_F(MidiPlayer, ASlotOutsideTheSlotsOrATempoThatIsNoPositiveNumberAdvancesNothing)
{
    create();
    pattern(1, {note(0, 36)});
    param("LengthPPQ", 1920.0f);
    param("Play", 1.0f);
    step();
    for (float tempo :
         {0.0f, -120.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        param("TempoBPM", tempo);
        const int before = position();
        EXPECT_TRUE(steps(3).empty()) << tempo;
        EXPECT_EQ(position(), before) << tempo;
    }
    param("TempoBPM", 1.0e30f); // capped per block
    steps(3);
    EXPECT_GE(position(), 0);
    param("TempoBPM", 120.0f);
    for (float slot : {0.0f, 2.0f, -1.0e10f, std::numeric_limits<float>::quiet_NaN()})
    {
        param("CurrentSlot", slot);
        step();
        EXPECT_EQ(fBlock->getSequencer().GetCurrentSlot(), nullptr) << slot;
        EXPECT_TRUE(steps(400).empty()) << slot;
    }
}

class MidiPlayerSynced : public MidiPlayer
{
protected:
    void SetUp() override
    {
        create({{"HostTempo", 120.0f}});
        pattern(1, {note(0, 36)});
        param("LengthPPQ", 7680.0f);
        param("Synced", 1.0f);
        param("UseHostTempo", 1.0f);
    }
    void host(float iPosition, float iPlaying = 1.0f)
    {
        set("HostPosition", iPosition);
        set("HostIsPlaying", iPlaying);
    }
};

TEST_F(MidiPlayerSynced, AHostStartPlacesThePositionModuloTheLengthAndAStopEndsPlay)
{
    step();
    host(9000.0f);
    step();
    EXPECT_EQ(param("Play"), 1.0f);
    EXPECT_EQ(position(), 1320 + 5);
    set("HostIsPlaying", 0.0f);
    step();
    EXPECT_EQ(param("Play"), 0.0f);
}

// A pattern that does not loop starts at its beginning wherever the host starts, and then plays through
// to its end: the resyncs every 70 blocks do not send it back to the start.
TEST_F(MidiPlayerSynced, ANonLoopedPatternStartsAtZeroAndPlaysThroughTheResyncs)
{
    pattern(1, sixteenths());
    param("Looped", 0.0f);
    step();
    host(9000.0f);
    std::vector<int> counts(16);
    const double ticksPerBlock = 64.0 * 120.0 * 32.0 / 44100.0;
    for (int b = 0; b < 1500 && (b == 0 || param("Play") != 0.0f); ++b)
    {
        set("HostPosition", static_cast<float>(9000.0 + b * ticksPerBlock));
        for (const tEvent& event : step())
            if (event[1] == 0x99)
                ++counts[static_cast<size_t>(event[2] - 36)];
    }
    for (int s = 0; s < 16; ++s)
        EXPECT_EQ(counts[static_cast<size_t>(s)], 1) << s;
    EXPECT_EQ(param("Play"), 0.0f);
    EXPECT_EQ(param("Position"), 7680.0f);
}

struct cResyncCase
{
    float fHostOffset; // host position minus the sequencer's at the 70th block
    bool fPlaced;
};

class MidiPlayerResync : public MidiPlayerSynced, public ::testing::WithParamInterface<cResyncCase>
{
};

TEST_P(MidiPlayerResync, EverySeventiethBlockASyncedPlayerIsPlacedUnlessWithinOneTick)
{
    host(0.0f);
    // The host advances with the blocks (5.5728 ticks each) until just before the 70th block.
    const double ticksPerBlock = 64.0 * 120.0 * 32.0 / 44100.0;
    while (fNext < 69 * 64)
    {
        step();
        set("HostPosition", static_cast<float>(fNext / 64 * ticksPerBlock));
    }
    const double own = position() + fBlock->getSequencer().GetRemainder();
    const float hostPosition = static_cast<float>(own + GetParam().fHostOffset);
    set("HostPosition", hostPosition);
    step(); // block 70
    const int expected =
        static_cast<int>(std::floor((GetParam().fPlaced ? double(hostPosition) : own) + ticksPerBlock));
    EXPECT_EQ(position(), expected);
}

INSTANTIATE_TEST_SUITE_P(Offsets, MidiPlayerResync,
                         ::testing::Values(cResyncCase{0.0f, false}, cResyncCase{-0.9f, false},
                                           cResyncCase{0.95f, false}, cResyncCase{-30.0f, true},
                                           cResyncCase{200.0f, true}));

TEST_F(MidiPlayerSynced, ResyncingAtTheHostTransportPlaysEveryNoteOnOnce)
{
    // 16 steps a bar over 8 bars, the host advancing per 512-frame buffer as the engine does.
    pattern(1, sixteenths());
    param("LengthPPQ", 7680.0f);
    host(0.0f);
    const double ticksPerFrame = 120.0 * 32.0 / 44100.0;
    std::vector<int> counts(16);
    for (int b = 0; b < 8 * 7680 / 5.5728; ++b)
    {
        set("HostPosition",
            static_cast<float>((b / 8 * 8) * 64 * ticksPerFrame + (b % 8) * 64 * ticksPerFrame));
        for (const tEvent& event : step())
            if (event[1] == 0x99)
                ++counts[static_cast<size_t>(event[2] - 36)];
    }
    for (int s = 0; s < 16; ++s)
        EXPECT_EQ(counts[static_cast<size_t>(s)], 8) << s;
}

// The engine's host position per internal block (that of its first frame, one host buffer of 64 behind)
// and its resync at a start or a jump, with the reported latency read ahead. A host loop of two bars
// jumps back to a position the read-ahead already played through: the pattern runs on, every sixteenth
// once, on the grid; a seek to the middle of a bar plays the notes the read-ahead passed over at once
// and the rest on the new grid. A start or a jump waiting for its frame in the next block stands against
// the periodic look, which would place the player past the notes it is to catch up.
struct cHostJumpCase
{
    double fRate;
    double fSeekTo; // ticks; 0: the host loops two bars
    int fStopped;   // host buffers before the start
};

class MidiPlayerHostJump : public MidiPlayer, public ::testing::WithParamInterface<cHostJumpCase>
{
};

TEST_P(MidiPlayerHostJump, ALoopPlaysEachNoteOnceAndASeekCatchesUp)
{
    const cHostJumpCase& c = GetParam();
    constexpr int kAhead = 64;
    create({{"HostTempo", 120.0f}, {"LatencyFrames", float(kAhead)}});
    pattern(1, sixteenths());
    param("LengthPPQ", 7680.0f);
    param("Synced", 1.0f);
    param("UseHostTempo", 1.0f);
    prepare(c.fRate);
    const double framesPerTick = c.fRate / 3840.0;
    const double ticksPerFrame = 1.0 / framesPerTick;
    const int loopFrames = static_cast<int>(2 * 7680 * framesPerTick); // a whole number of buffers
    const int seekAt = loopFrames / 2 + 64 * 7;                        // a buffer's start
    double previous = 0.0;
    const auto resync = [&](double iTicks)
    {
        const float at = static_cast<float>(iTicks);
        if (value("HostResyncPosition") == at)
            set("HostResyncPosition", at + 1.0f);
        set("HostResyncPosition", at);
    };
    std::vector<std::pair<long, int>> notes; // absolute frame, note
    for (long b = 0; b < 3L * loopFrames / 64 + c.fStopped; ++b)
    {
        // Buffer b of the host: stopped first, then from 0; it loops or seeks once.
        const long played = (b - c.fStopped) * 64;
        double hostTicks = 0.0;
        if (played >= 0)
        {
            if (c.fSeekTo == 0.0)
                hostTicks = (played % loopFrames) * ticksPerFrame;
            else
                hostTicks =
                    played < seekAt ? played * ticksPerFrame : c.fSeekTo + (played - seekAt) * ticksPerFrame;
            const bool jumped =
                played == 0 || (c.fSeekTo == 0.0 ? played % loopFrames == 0 : played == seekAt);
            set("HostIsPlaying", 1.0f);
            if (jumped)
                resync(hostTicks);
        }
        // The internal block this buffer runs holds the frames of the buffer before: host frame played - 64.
        set("HostPosition", static_cast<float>(played >= 0 ? hostTicks - 64.0 * ticksPerFrame : previous));
        previous = hostTicks;
        for (const tEvent& event : step())
            if (event[1] == 0x99)
                notes.emplace_back(played - 64 + event[0], event[2]);
    }
    // The host's timeline frame of each note as the host would have it sound, minus the latency.
    std::vector<std::pair<long, int>> expected;
    const auto add = [&](long iFrom, long iTo, double iStartTicks)
    {
        // Sixteenths in [iStartTicks, ...) over the host frames [iFrom, iTo), read ahead.
        for (long k = 0;; ++k)
        {
            const double tick = std::ceil(iStartTicks / 480.0) * 480.0 + k * 480.0;
            const long frame = iFrom + std::lround((tick - iStartTicks) * framesPerTick) - kAhead;
            if (frame >= iTo - kAhead)
                break;
            expected.emplace_back(std::max(frame, iFrom),
                                  36 + static_cast<int>(std::fmod(tick, 7680.0) / 480.0));
        }
    };
    const long end = 3L * loopFrames - 64;
    if (c.fSeekTo == 0.0)
        add(0, end, 0.0); // the loop is two whole bars: the grid runs on as if it did not jump
    else
    {
        add(0, seekAt, 0.0);
        add(seekAt, end, c.fSeekTo);
    }
    EXPECT_EQ(notes, expected);
}

INSTANTIATE_TEST_SUITE_P(
    LoopAndSeek, MidiPlayerHostJump,
    ::testing::Values(cHostJumpCase{48000.0, 0.0, 1}, cHostJumpCase{96000.0, 0.0, 1},
                      cHostJumpCase{48000.0, 3356.0, 1}, cHostJumpCase{96000.0, 478.0, 1},
                      // the player's periodic look falls on the block the start waited for
                      cHostJumpCase{48000.0, 0.0, 68}));

// The engine's blocks with no MIDI coming in: the clock's tick alone reaches the player, its input woken
// only for a block with input, so a stopped player takes its idle ticks.
class MidiPlayerIdle : public MidiPlayerSynced
{
protected:
    void SetUp() override {}
    // One block; what the player put out at its tick.
    std::vector<tEvent> tick(bool iWithInput = false)
    {
        std::vector<tEvent> out = run(fPlayer, fNext, iWithInput);
        fNext += 64;
        return out;
    }
    void ticks(int iBlocks)
    {
        for (int b = 0; b < iBlocks; ++b)
            EXPECT_TRUE(tick().empty()) << b;
    }
};

TEST_F(MidiPlayerIdle, InputInjectionsAndAStartReachTheIdlePlayerInTheirOwnBlock)
{
    create({{"P_HandlesMidiIn", 1.0f}});
    pattern(1, {note(0, 36), note(8, 38)});
    param("LengthPPQ", 7680.0f);
    tick(); // the new pattern's all-notes-off
    ticks(300);
    at(fNext, 2, 0xB0, 7, 5);
    EXPECT_EQ(tick(true), (std::vector<tEvent>{{2, 0xB0, 7, 5}}));
    ticks(100);
    const std::vector<cMidiEvent> injected = {note(77, 38, 90, 0x91), note(3, 40, 80, 0x91)};
    fStore->setString(id("P_EventsInjected"), injected.data(), 16);
    EXPECT_EQ(tick(), (std::vector<tEvent>{{0, 0x91, 38, 90}, {0, 0x91, 40, 80}}));
    ticks(100);
    param("Play", 1.0f);
    const std::vector<tEvent> first = tick();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), (tEvent{0, 0x99, 36, 100}));
    EXPECT_EQ(position(), 5);
    param("Play", 0.0f);
    tick(); // the play-off messages
    ticks(200);
    EXPECT_EQ(position(), 5);
    EXPECT_EQ(param("Position"), 5.0f);
}

// The resync falls on every seventieth block the player has run, idle ones included.
TEST_F(MidiPlayerIdle, TheBlocksOfAnIdleSyncedPlayerCountTowardsTheResync)
{
    MidiPlayerSynced::SetUp();
    tick(); // the new pattern's all-notes-off
    ticks(34);
    const double ticksPerBlock = 64.0 * 120.0 * 32.0 / 44100.0;
    host(0.0f);
    int blocks = 35;
    const auto follow = [&]
    {
        tick();
        ++blocks;
        set("HostPosition", static_cast<float>((blocks - 35) * ticksPerBlock));
    };
    while (blocks < 69)
        follow();
    const double own = position() + fBlock->getSequencer().GetRemainder();
    const float hostPosition = static_cast<float>(own + 200.0);
    set("HostPosition", hostPosition);
    tick(); // the seventieth
    EXPECT_EQ(position(), static_cast<int>(std::floor(double(hostPosition) + ticksPerBlock)));
}

// One synced player run through a script of host, parameter, pattern, injection and rate changes; what
// each block leaves behind, to compare a player whose input is woken every block with one never woken.
struct cIdleScript : MidiPlayerSynced
{
    void TestBody() override {}
    // Per block: its events, then the position, the remainder's bits, Play and Position.
    std::vector<std::vector<double>> play(bool iWakeInput)
    {
        set("P_HandlesMidiIn", 1.0f); // else the input is never read, woken or not
        SetUp();
        const double ticksPerBlock = 64.0 * 90.0 * 32.0 / 44100.0;
        std::vector<std::vector<double>> blocks;
        float hostPosition = 9000.0f;
        for (int b = 0; b < 1400; ++b)
        {
            switch (b)
            {
            case 100:
                set("HostTempo", 90.0f);
                break;
            case 150:
                host(hostPosition);
                break;
            case 330:
                set("HostIsPlaying", 0.0f);
                break;
            case 420:
                set("HostResyncPosition", 77.0f);
                break;
            case 500:
                pattern(1, sixteenths());
                break;
            case 560:
                fStore->setString(id("P_EventsInjected"), sixteenths().data(), 32);
                break;
            case 640:
                param("Synced", 0.0f);
                break;
            case 650:
                host(hostPosition);
                break;
            case 680:
                param("Synced", 1.0f); // starts at the next resync
                break;
            case 760:
                set("HostIsPlaying", 0.0f);
                break;
            case 800:
                param("Play", 1.0f);
                break;
            case 860:
                param("Play", 0.0f);
                break;
            case 900:
                prepare(48000.0);
                break;
            case 950:
                param("Position", 1000.0f);
                break;
            case 1000:
                host(hostPosition);
                break;
            case 1200:
                set("HostIsPlaying", 0.0f);
                break;
            default:
                break;
            }
            if (value("HostIsPlaying") != 0.0f)
                set("HostPosition", hostPosition += static_cast<float>(ticksPerBlock));
            std::vector<double> block;
            for (const tEvent& event : run(fPlayer, fNext, iWakeInput))
                block.insert(block.end(), event.begin(), event.end());
            fNext += 64;
            const double remainder = fBlock->getSequencer().GetRemainder();
            block.insert(block.end(), {double(position()), double(std::bit_cast<uint64_t>(remainder)),
                                       param("Play"), param("Position")});
            blocks.push_back(std::move(block));
        }
        return blocks;
    }
};

// Idle blocks leave the player as the full walk does: output, position and parameters, block by block.
TEST(MidiPlayerIdleScript, AnIdlePlayerEndsEveryBlockAsTheFullWalkDoes)
{
    const std::vector<std::vector<double>> woken = cIdleScript().play(true);
    const std::vector<std::vector<double>> idle = cIdleScript().play(false);
    ASSERT_EQ(woken.size(), idle.size());
    for (size_t b = 0; b < woken.size(); ++b)
        ASSERT_EQ(idle[b], woken[b]) << "block " << b;
}

class MidiPlayerNoAlloc : public MidiPlayer, public ::testing::WithParamInterface<bool>
{
};

TEST_P(MidiPlayerNoAlloc, ThousandBlocksOfADenseLoopWithReloadsTogglesAndInjectionsAllocateNothing)
{
    const bool synced = GetParam();
    // With the engine's latency: the synced player reads ahead, and its jumps catch up.
    create({{"P_HandlesMidiIn", 1.0f},
            {"P_Synced", synced ? 1.0f : 0.0f},
            {"HostIsPlaying", synced ? 1.0f : 0.0f},
            {"LatencyFrames", 64.0f}});
    const int hostPosition = id("HostPosition");
    const int hostResync = id("HostResyncPosition");
    std::vector<cMidiEvent> dense;
    for (int i = 0; i < Block::cMidiPlayerBlock::kMaxSlotEvents; ++i)
        dense.push_back(note(i / 53, 36 + i % 40, 1 + i % 120));
    std::vector<cMidiEvent> sparse = {note(0, 36), note(1000, 38)};
    param("LengthPPQ", 1920.0f); // about 300 events a block, round every 345 blocks
    pattern(1, dense);
    param("Play", 1.0f);
    const int play = id("P_Play");
    const int injected = id("P_EventsInjected");
    for (int b = 0; b < 40; ++b)
        at(b * 64 * 25, 2, 0xB0, 7, b);
    step(); // warm-up: the first load
    int64_t total = 0;
    for (int b = 1; b <= 1000; ++b)
    {
        if (b % 200 == 0)
            pattern(1, b % 400 == 0 ? dense : sparse);
        if (b % 297 == 0)
            fStore->setFloat(play, fStore->getFloat(play) != 0.0f ? 0.0f : 1.0f);
        if (b % 50 == 0)
            fStore->setString(injected, sparse.data(), 16);
        // The host runs on, and jumps now and then.
        fStore->setFloat(hostPosition, static_cast<float>(b % 333) * 5.5728f);
        if (b % 333 == 0)
            fStore->setFloat(hostResync, static_cast<float>(b));
        int count = 0;
        cMidiEvent* events = nullptr;
        {
            NoAllocScope noAlloc;
            pull(fPlayer, fNext, &count, &events);
        }
        fNext += 64;
        total += count;
    }
    // Stopped, with no MIDI coming in: the idle blocks, and an injection now and then.
    fStore->setFloat(play, 0.0f);
    int idleCount = 0;
    for (int b = 1; b <= 300; ++b)
    {
        if (b % 50 == 0)
            fStore->setString(injected, sparse.data(), 16);
        int count = 0;
        cMidiEvent* events = nullptr;
        {
            NoAllocScope noAlloc;
            pull(fPlayer, fNext, &count, &events, false);
        }
        fNext += 64;
        idleCount += count;
    }
    EXPECT_GT(total, 50000);
    EXPECT_GE(idleCount, 12);
}

INSTANTIATE_TEST_SUITE_P(FreeAndSynced, MidiPlayerNoAlloc, ::testing::Bool());

} // namespace
