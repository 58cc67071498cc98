/*
 * Tests the standard MIDI file reader and writer. Each test builds bytes with `smf` from hex track
 * bodies, reads them with `readInto` and often writes them back with `written`. Reading returns 0
 * when the bytes are accepted and 2 when they are malformed or refused. A refused header leaves
 * the file's earlier fields and tracks as they were. Events hold deltas, and the delta of every
 * message the reader drops is carried into the next kept event or into the track's `endPadding`.
 * Later tests cover merging tracks under a channel mask and round trips through the writer,
 * including real files when they are installed.
 */
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/cQuilloGlobals.h"
#include "engine/QuilloResources/iIOResourceInstance.h"
#include "midi/MidiEventUtils.h"
#include "midi/cMidiFile.h"
#include "platform/common/StringUtils.h"
#include "tests/midi/HostMidiReader.h"
#include "tests/common/LogCapture.h"
#include "tests/midi/MidiFileTestSupport.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

using namespace midifiletest;

namespace
{

// One parameterised case: a single track body, the reader's expected return, and what it should
// leave in the track and in `cMidiReadLiberties`.
struct cTrackCase
{
    const char* fName;
    const char* fBody; // the one track's bytes
    // 0 when the track is read, 2 when it is malformed; the events and padding are only checked
    // for 0.
    int fResult;
    // Times are the deltas the reader stores, carried over dropped messages: in
    // `DeltaCarriedOverMeta` the note-off gets 0x14 + 0x1E = 50 because the meta event between is
    // not kept.
    std::vector<std::tuple<int, int, int, int>> fEvents; // delta, status, data1, data2
    // Ticks left after the last kept event, e.g. 0x60 = 96 for a body of only `60 FF2F00`.
    int fEndPadding;
    // What the reader took leniently: data bytes before any status, variable-length numbers past 4 bytes.
    int fStatusless = 0;
    int fLongNumbers = 0;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& ioOut, const cTrackCase& iCase)
{
    return ioOut << iCase.fName;
}

class MidiFileTrack : public ::testing::TestWithParam<cTrackCase>
{
};

} // namespace

TEST_P(MidiFileTrack, ReadsTheTrackAsGiven)
{
    const cTrackCase& c = GetParam();
    cMidiFile file;
    cMidiReadLiberties liberties;
    // `smf` wraps the one body in a header and a track chunk, so every case is read as a one-track
    // file.
    ASSERT_EQ(readInto(file, smf({c.fBody}), liberties), c.fResult);
    ASSERT_EQ(file.tracks.size(), 1u);
    EXPECT_EQ(liberties.fStatuslessEvents, c.fStatusless);
    // The liberties keep the index of the first track that needed them, or -1 when none did; with
    // one track that index is 0.
    EXPECT_EQ(liberties.fStatuslessTrack, c.fStatusless > 0 ? 0 : -1);
    EXPECT_EQ(liberties.fLongNumbers, c.fLongNumbers);
    EXPECT_EQ(liberties.fLongNumberTrack, c.fLongNumbers > 0 ? 0 : -1);
    if (c.fResult != 0)
        return;
    std::vector<std::tuple<int, int, int, int>> events;
    for (const cMidiEvent& event : file.tracks[0].events)
        events.emplace_back(event.fTime, event.fStatus, event.fData1, event.fData2);
    EXPECT_EQ(events, c.fEvents);
    EXPECT_EQ(file.tracks[0].endPadding, c.fEndPadding);
}

// Worked cases: `8780808000` is a five-byte number, 7 << 28 = 0x70000000. Two `87FFFFFF7F` deltas
// each give INT32_MAX, so their carried sum saturates there instead of wrapping. `05 F2 0000 0A`
// skips the song position's two data bytes and carries 5 + 10 = 15. The lambda names each
// instantiation after `fName`.
INSTANTIATE_TEST_SUITE_P(
    Cases, MidiFileTrack,
    ::testing::Values(
        cTrackCase{"OnlyTheEnd", "00 FF2F00", 0, {}, 0}, cTrackCase{"EndPadding", "60 FF2F00", 0, {}, 96},
        cTrackCase{"DeltaCarriedOverMeta",
                   "0A 903C64 14 FF0100 1E 803C40 00 FF2F00",
                   0,
                   {{10, 0x90, 0x3C, 0x64}, {50, 0x80, 0x3C, 0x40}},
                   0},
        cTrackCase{"DeltaCarriedOverSysex",
                   "0A 903C64 14 F0020102 1E 803C40 00 FF2F00",
                   0,
                   {{10, 0x90, 0x3C, 0x64}, {50, 0x80, 0x3C, 0x40}},
                   0},
        cTrackCase{"DeltaCarriedIntoTheEnd", "0A 903C64 14 F8 00 05 FF2F00", 0, {{10, 0x90, 0x3C, 0x64}}, 25},
        cTrackCase{
            "SongPositionSkipsTwoBytes", "05 F2 0000 0A 903C64 00 FF2F00", 0, {{15, 0x90, 0x3C, 0x64}}, 0},
        cTrackCase{"RunningStatusSurvivesMeta",
                   "00 903C64 00 FF0100 00 3E50 00 FF2F00",
                   0,
                   {{0, 0x90, 0x3C, 0x64}, {0, 0x90, 0x3E, 0x50}},
                   0},
        cTrackCase{"RunningStatusOfOneDataByte",
                   "00 C005 00 06 00 FF2F00",
                   0,
                   {{0, 0xC0, 0x05, 0}, {0, 0xC0, 0x06, 0}},
                   0},
        cTrackCase{"LeadingDataByteHasStatusZero", "00 3C64 00 FF2F00", 0, {{0, 0x00, 0x3C, 0x64}}, 0, 1},
        cTrackCase{
            "FiveByteDelta", "8780808000 903C64 00 FF2F00", 0, {{0x70000000, 0x90, 0x3C, 0x64}}, 0, 0, 1},
        cTrackCase{"CarriedDeltaSaturates",
                   "87FFFFFF7F FF0100 87FFFFFF7F 903C64 00 FF2F00",
                   0,
                   {{INT32_MAX, 0x90, 0x3C, 0x64}},
                   0,
                   0,
                   2},
        cTrackCase{"EscapedSysexIsMalformed", "00 F7 00 00 FF2F00", 2, {}, 0},
        cTrackCase{"UndefinedStatusIsMalformed", "00 F4 00 FF2F00", 2, {}, 0},
        cTrackCase{"BytesAfterTheEnd", "00 FF2F00 00", 2, {}, 0},
        cTrackCase{"NoEndOfTrack", "00 903C64", 2, {}, 0},
        cTrackCase{"MetaLongerThanTheTrack", "00 FF01 FFFFFF7F 00 FF2F00", 2, {}, 0},
        cTrackCase{"SysexLongerThanTheTrack", "00 F0 FFFFFF7F 00 FF2F00", 2, {}, 0}),
    [](const ::testing::TestParamInfo<cTrackCase>& iInfo) { return std::string(iInfo.param.fName); });

TEST(MidiFile, TheHeaderMustBeSixBytesLongAndZeroTracksRead)
{
    cMidiFile file;
    file.deltaTicksPerQuarterNote = 123;
    tBytes bytes = smf({"00 FF2F00"});
    // Byte 7 is the low byte of the header length, normally 6. Changing it must refuse the file
    // and leave the division of 123 set beforehand untouched.
    bytes[7] = 7;
    EXPECT_EQ(readInto(file, bytes), 2);
    EXPECT_EQ(file.deltaTicksPerQuarterNote, 123);
    EXPECT_TRUE(file.tracks.empty());

    cMidiFile empty;
    // A header declaring zero tracks is still a valid file, and its division of 96 is taken.
    EXPECT_EQ(readInto(empty, smf({}, 96)), 0);
    EXPECT_TRUE(empty.tracks.empty());
    EXPECT_EQ(empty.deltaTicksPerQuarterNote, 96);
}

// A file may declare up to the cap of tracks; a header declaring more is refused before any track is
// made, whatever follows it.
TEST(MidiFile, TracksAreCapped)
{
    cMidiFile atCap;
    EXPECT_EQ(readInto(atCap, smf(std::vector<std::string>(cMidiFile::kMaxTracks, "00 FF2F00"))), 0);
    EXPECT_EQ(atCap.tracks.size(), static_cast<size_t>(cMidiFile::kMaxTracks));

    // 65535 is the largest count the header's 16-bit field can hold.
    for (uint32_t count : {uint32_t(cMidiFile::kMaxTracks + 1), uint32_t(65535)})
    {
        tBytes bytes = smf(std::vector<std::string>(cMidiFile::kMaxTracks + 1, "00 FF2F00"));
        // The track count sits at offsets 10 and 11, big-endian, after the 4-byte tag, 4-byte
        // length and 2-byte format.
        bytes[10] = static_cast<uint8_t>(count >> 8);
        bytes[11] = static_cast<uint8_t>(count);
        qrvtest::LogCapture log;
        cMidiFile file;
        EXPECT_EQ(readInto(file, bytes), 2) << count;
        EXPECT_TRUE(file.tracks.empty());
        // The refusal is logged once with the declared count, and no track is made even though
        // 1025 well-formed tracks follow.
        EXPECT_EQ(log.messages(), std::vector<std::string>{"MIDI file refused: " + std::to_string(count) +
                                                           " tracks, more than 1024"});
    }
}

TEST(MidiFile, TruncatedFilesAreRefusedAtOnce)
{
    const tBytes whole = smf({"00 903C64 00 FF2F00", "00 FF2F00"});
    // Cuts: nothing, inside the header, the bare 14-byte header, inside the first track's chunk
    // header, and one byte short of the end.
    for (size_t size : {size_t{0}, size_t{10}, size_t{14}, size_t{20}, whole.size() - 1})
    {
        cMidiFile file;
        const tBytes cut(whole.begin(), whole.begin() + static_cast<long>(size));
        EXPECT_EQ(readInto(file, cut), 2) << size;
    }
    // A chunk declaring nearly 2 GB over a few bytes: the chunk end is computed in 64 bits.
    tBytes huge = smf({"00 FF2F00"});
    // Offsets 18 to 21 are the first track chunk's length (14 header bytes plus the `MTrk` tag);
    // it is set to 0x7FFFFFFF.
    huge[18] = 0x7F;
    huge[19] = huge[20] = huge[21] = 0xFF;
    cMidiFile file;
    EXPECT_EQ(readInto(file, huge), 2);
    // A meta event declaring 0x0FFFFFFF bytes stops at the track's end.
    cMidiFile meta;
    EXPECT_EQ(readInto(meta, smf({"00 FF01 FFFFFF7F"})), 2);
}

TEST(MidiFile, TempoTimeSignatureAndNameComeFromMetaEventsTheLastOneWinning)
{
    const std::string name(200, 'n');
    // The length `81 48` is a variable-length number, 1 * 128 + 0x48 = 200, matching the
    // 200-character name.
    const std::string nameHex = "FF03 8148" + hexFromBytes(tBytes(name.begin(), name.end()));
    cMidiFile file;
    // The first track sets tempo 0x0F4240 = 1,000,000 and a 3/8 signature; the second track's
    // 0x07A120 = 500,000 and 6/8 are read later and win.
    ASSERT_EQ(readInto(file, smf({"00 " + nameHex + " 00 FF5103 0F4240 00 FF5804 03031808 00 FF2F00",
                                  "00 FF5103 07A120 00 FF5804 06031806 00 FF2F00"})),
              0);
    // The stored name keeps only the first 127 characters of the 200.
    EXPECT_EQ(std::string(file.tracks[0].name), std::string(127, 'n'));
    // The second track has no name event, so its name stays empty.
    EXPECT_EQ(std::string(file.tracks[1].name), "");
    EXPECT_EQ(file.microsecondsPerQuarterNote, 500000u);
    EXPECT_EQ(file.numerator, 6);
    EXPECT_EQ(file.denominatorPower, 3);
    EXPECT_EQ(file.clocksPerClick, 24);
    EXPECT_EQ(file.thirtySecondsPerQuarter, 6);
}

TEST(MidiFile, HexadecimalTextReadsLikeBytes)
{
    // The delta `83 60` is 3 * 128 + 0x60 = 480, and `3C00` runs on status 0x99, so the second
    // event is a note-on of velocity 0 at tick 480.
    const std::string text = hexFromBytes(smf({"00 993C64 83 60 3C00 00 FF2F00"}));
    // Reads the same file from its hex text instead of from bytes.
    cMidiParserReadTextMem in(text.c_str());
    cMidiFile file;
    ASSERT_EQ(file.ReadSMF(in), 0);
    EXPECT_EQ(absoluteEvents(file.tracks[0]), (tAbsolute{{0, 0x99, 0x3C, 0x64}, {480, 0x99, 0x3C, 0}}));
}

// The writer's own form: name, tempo and time signature at delta 0, running status.
const char* const kWriterForm = "4D546864 00000006 0000 0001 01E0 4D54726B 0000002A"
                                " 00FF0304 4B69636B 00FF5103 07A120 00FF5804 04021808"
                                " 00 992464 8360 2400 00 C005 00 E00040 00 FF2F00";

TEST(MidiFile, AFileInTheWritersFormWritesBackByteForByte)
{
    const tBytes bytes = bytesFromHex(kWriterForm);
    cMidiFile file;
    ASSERT_EQ(readInto(file, bytes), 0);
    // Any byte the reader does not keep or the writer orders differently would show up here as a
    // difference.
    EXPECT_EQ(hexFromBytes(written(file)), hexFromBytes(bytes));
}

// The writer drops status 0x00, sysex and a data-byte status. Their deltas 10 + 20 + 30 + 40 = 100
// = 0x64 land on the note-off. Its data bytes 0xBC and 0xC0 go out masked to 7 bits as 0x3C and
// 0x40. The dropped end-of-track event's delta of 7 becomes the end delta.
TEST(MidiFile, WritingKeepsChannelMessagesOnlyAndCarriesTheDeltasOfTheOthers)
{
    cMidiFile file;
    // Too large for the 3-byte tempo field, so it is written as 0xFFFFFF.
    file.microsecondsPerQuarterNote = 0x12345678;
    file.tracks.resize(1);
    // A negative padding adds nothing to the end delta, and the negative first delta of -3 is
    // written as 0.
    file.tracks[0].endPadding = -5;
    file.tracks[0].events = {makeMidiEvent(-3, 0x90, 0x3C, 0x64), makeMidiEvent(10, 0x00, 0x3C, 0x64),
                             makeMidiEvent(20, 0xF0, 0x01, 0x02), makeMidiEvent(30, 0x3D, 0x3D, 0x3D),
                             makeMidiEvent(40, 0x80, 0xBC, 0xC0), makeMidiEvent(7, 0xFF, 0x2F, 0x00)};
    EXPECT_EQ(hexFromBytes(written(file, cMidiFile::kWriteNoTrackNames | cMidiFile::kWriteNoTimeSignature)),
              hexFromBytes(smf({"00 FF5103 FFFFFF 00 903C64 64 803C40 07 FF2F00"}, 480, 0)));
    cMidiFile back;
    // Written with the default flags this time, so the tempo event is present and is read back as
    // 0xFFFFFF.
    ASSERT_EQ(readInto(back, written(file)), 0);
    EXPECT_EQ(absoluteEvents(back.tracks[0]), (tAbsolute{{0, 0x90, 0x3C, 0x64}, {100, 0x80, 0x3C, 0x40}}));
    EXPECT_EQ(back.tracks[0].endPadding, 7);
    EXPECT_EQ(back.microsecondsPerQuarterNote, 0xFFFFFFu);
}

TEST(MidiFile, TheLargestDeltaTakesFiveBytes)
{
    cMidiFile file;
    file.tracks.resize(1);
    file.tracks[0].events = {makeMidiEvent(INT32_MAX, 0x90, 0x3C, 0x64)};
    // 0x0FFFFFFF is the largest four-byte variable-length number, written `FFFFFF7F`. INT32_MAX
    // needs the fifth byte, `87FFFFFF7F`.
    file.tracks[0].endPadding = 0x0FFFFFFF;
    EXPECT_EQ(hexFromBytes(written(file, 7)),
              hexFromBytes(smf({"87FFFFFF7F 903C64 FFFFFF7F FF2F00"}, 480, 0)));
}

TEST(MidiFile, FlagsLeaveOutMetaEventsOrNameTheFirstTrack)
{
    cMidiFile file;
    file.tracks.resize(2);
    std::snprintf(file.tracks[0].name, sizeof(file.tracks[0].name), "One");
    std::snprintf(file.tracks[1].name, sizeof(file.tracks[1].name), "Two");
    // Flags 7 leave out track names, tempo and time signature alike.
    EXPECT_EQ(hexFromBytes(written(file, 7)), hexFromBytes(smf({"00 FF2F00", "00 FF2F00"}, 480, 0)));
    // Flags 14 keep names but name the first track with the given string, `FF030158` being length
    // 1 then `X`; flags 6 keep the tracks' own names.
    EXPECT_EQ(hexFromBytes(written(file, 14, "X")),
              hexFromBytes(smf({"00 FF030158 00 FF2F00", "00 FF030354776F 00 FF2F00"}, 480, 0)));
    EXPECT_EQ(hexFromBytes(written(file, 6, "X")),
              hexFromBytes(smf({"00 FF03034F6E65 00 FF2F00", "00 FF030354776F 00 FF2F00"}, 480, 0)));
    // With no output to write to, `WriteSMF` returns 1.
    EXPECT_EQ(file.WriteSMF(nullptr, 0, nullptr), 1);
}

TEST(MidiFile, MergingOrdersByTimeThenTrackAndMasksChannels)
{
    cMidiFile file;
    ASSERT_EQ(readInto(file, smf({"00 FF0301 41 00 903C64 0A 803C40 00 FF2F00",
                                  "00 913E64 05 993E64 0A 803E40 00 FF2F00"})),
              0);
    // A copy, so the same tracks can be merged again below under the other mask.
    cMidiFile all = file;
    // A mask of 0xFFFF keeps all 16 channels. Events at equal times keep track order, so track 0's
    // note-on comes before track 1's.
    all.MergeTracks(0xFFFF);
    ASSERT_EQ(all.tracks.size(), 1u);
    EXPECT_STREQ(all.tracks[0].name, "A");
    // The merged track takes the first track's name, and its padding is 0 because both ends fall
    // at the last event.
    EXPECT_EQ(all.tracks[0].endPadding, 0);
    EXPECT_EQ(absoluteEvents(all.tracks[0]), (tAbsolute{{0, 0x90, 0x3C, 0x64},
                                                        {0, 0x91, 0x3E, 0x64},
                                                        {5, 0x99, 0x3E, 0x64},
                                                        {10, 0x80, 0x3C, 0x40},
                                                        {15, 0x80, 0x3E, 0x40}}));
    // This mask drops channel index 9, so the 0x99 note at tick 5 disappears.
    file.MergeTracks(cMidiFile::kMergeMaskWithoutChannel10);
    EXPECT_EQ(
        absoluteEvents(file.tracks[0]),
        (tAbsolute{
            {0, 0x90, 0x3C, 0x64}, {0, 0x91, 0x3E, 0x64}, {10, 0x80, 0x3C, 0x40}, {15, 0x80, 0x3E, 0x40}}));

    cMidiFile single;
    single.tracks.resize(1);
    single.tracks[0].endPadding = 9;
    // Merging a lone track leaves its end padding of 9 as it was.
    single.MergeTracks(0);
    EXPECT_EQ(single.tracks[0].endPadding, 9);
}

// A file may declare 65535 tracks: merging them is no quadratic walk over the tracks.
TEST(MidiFile, MergingManyTracksKeepsTimeThenTrackOrder)
{
    constexpr int kTracks = 16000;
    cMidiFile file;
    file.tracks.resize(kTracks);
    for (int t = 0; t < kTracks; ++t) // two tracks at each time, later tracks earlier
        file.tracks[t].events = {makeMidiEvent((kTracks - 1 - t) / 2, 0x90 | (t % 16), t & 0x7F, t >> 7)};
    file.MergeTracks(cMidiFile::kMergeMaskWithoutChannel10);
    tAbsolute expected;
    for (int time = 0; time < kTracks / 2; ++time)
        for (int t : {kTracks - 2 - 2 * time, kTracks - 1 - 2 * time})
            if (t % 16 != 9)
                expected.emplace_back(time, 0x90 | (t % 16), t & 0x7F, t >> 7);
    ASSERT_EQ(file.tracks.size(), 1u);
    EXPECT_EQ(absoluteEvents(file.tracks[0]), expected);
}

TEST(MidiFile, ANoteOnOfVelocityZeroCounts)
{
    cMidiFile file;
    // `9A3C00` is a note-on of velocity 0 on channel index 10, and it still counts as a note-on.
    ASSERT_EQ(readInto(file, smf({"00 803C40 00 FF2F00", "00 9A3C00 00 FF2F00"})), 0);
    EXPECT_TRUE(file.ContainsNoteOn());
    file.tracks.pop_back();
    // Only the track with the note-off remains, so no note-on is left.
    EXPECT_FALSE(file.ContainsNoteOn());
}

namespace
{

class MidiFileGroove : public ::testing::TestWithParam<const char*>
{
};

} // namespace

// make_kit's grooves: read, written and read again they hold the same events at the same ticks, and a
// second writing gives the same bytes.
TEST_P(MidiFileGroove, RoundTripsThroughTheWriter)
{
    // The grooves come from the build directory, and the test skips when the build made none.
    const std::string path = std::string(QRV_BUILD_DIR) + "/grooves/" + GetParam();
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "the build made no grooves";
    cMidiFile file;
    ASSERT_EQ(readInto(file, readWhole(path)), 0);
    ASSERT_FALSE(file.tracks.empty());
    ASSERT_TRUE(file.ContainsNoteOn());
    const tBytes first = written(file);
    cMidiFile back;
    ASSERT_EQ(readInto(back, first), 0);
    ASSERT_EQ(back.tracks.size(), file.tracks.size());
    for (size_t t = 0; t < file.tracks.size(); ++t)
        EXPECT_EQ(absoluteEvents(back.tracks[t]), absoluteEvents(file.tracks[t]));
    // The second writing must equal the first byte for byte: writing is at a fixed point after one
    // round.
    EXPECT_EQ(written(back), first);
}

INSTANTIATE_TEST_SUITE_P(Grooves, MidiFileGroove, ::testing::Values("basic.mid", "dense.mid"));

namespace
{

// Real globals over a machine root whose "sound" folder the test fills.
class MidiFileResource : public ::testing::Test
{
protected:
    // Releases the globals the test sets up, so the next test starts without them.
    ~MidiFileResource() override { releaseQuilloGlobals(); }
    void writeSound(const std::string& iName, const tBytes& iBytes)
    {
        const std::string folder = UTF8FromWideString(fIO->getResourcePath("sound", nullptr));
        std::filesystem::create_directories(folder);
        std::ofstream(folder + iName, std::ios::binary)
            .write(reinterpret_cast<const char*>(iBytes.data()), static_cast<std::streamsize>(iBytes.size()));
    }

    // Declared before `fIO`, so the temporary root is made before the IO instance is created.
    qrvtest::TempRoot fRoot;
    std::shared_ptr<iIOResourceInstance> fIO = createIOResourceInstance();
};

} // namespace

TEST_F(MidiFileResource, ReadsAndMergesWithoutChannel10)
{
    // Track 1's `993E64` is on channel index 9 and is dropped by the merge; its `913E64` lands at
    // tick 5.
    writeSound("groove.mid", smf({"00 903C64 0A 803C40 00 FF2F00", "00 993E64 05 913E64 00 FF2F00"}));
    writeSound("empty.mid", {});
    writeSound("bad.mid", smf({"00 903C64", "00 993E64 00 FF2F00"}));
    auto globals = std::make_shared<cQuilloGlobals>(openGlobalsLogFile());

    const cMidiFile file(*globals, "sound", "groove.mid", true);
    ASSERT_EQ(file.tracks.size(), 1u);
    EXPECT_EQ(absoluteEvents(file.tracks[0]),
              (tAbsolute{{0, 0x90, 0x3C, 0x64}, {5, 0x91, 0x3E, 0x64}, {10, 0x80, 0x3C, 0x40}}));

    const cMidiFile empty(*globals, "sound", "empty.mid", true);
    // An empty file gives no tracks and leaves the defaults of 480 ticks and 500,000 microseconds.
    EXPECT_TRUE(empty.tracks.empty());
    EXPECT_EQ(empty.deltaTicksPerQuarterNote, 480);
    EXPECT_EQ(empty.microsecondsPerQuarterNote, 500000u);

    // A malformed file keeps what was read and is not merged.
    const cMidiFile bad(*globals, "sound", "bad.mid", true);
    EXPECT_EQ(bad.tracks.size(), 2u);

    try
    {
        cMidiFile missing(*globals, "sound", "none.mid", true);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        // The message names the folder and file as given.
        EXPECT_STREQ(error.what(), "no such file sound,none.mid (note CASE SENSITIVE!)");
    }
}

// Real format-1 files of several tracks with heavy channel-10 use, from a Debian package: read as
// plughost's reader reads them, merged without exactly the channel-index-9 events, copied to a fixed point.
TEST(MidiFileRealFiles, ReadMergeWithoutChannel10AndCopyToAFixedPoint)
{
    const std::filesystem::path folder = "/usr/share/planetblupi/music";
    if (!std::filesystem::exists(folder))
        GTEST_SKIP() << "planetblupi-music-midi is not installed";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        if (entry.path().extension() != ".mid")
            continue;
        ++files;
        SCOPED_TRACE(entry.path().string());
        const tBytes bytes = readWhole(entry.path().string());
        cMidiFile file;
        ASSERT_EQ(readInto(file, bytes), 0);
        // Only files of two or more tracks are expected, so the merge has tracks to join.
        ASSERT_GE(file.tracks.size(), 2u);

        cMidiFile all = file;
        all.MergeTracks(0xFFFF);
        // An independent reader gives the reference events for the merge with every channel.
        const tAbsolute host = hostReaderEvents(bytes);
        EXPECT_EQ(absoluteEvents(all.tracks[0]), host);

        tAbsolute withoutDrums;
        for (const auto& event : host)
            if ((std::get<1>(event) & 0x0F) != 9)
                withoutDrums.push_back(event);
        // Each file must hold some channel-index-9 events, or the masked merge would test nothing.
        EXPECT_LT(withoutDrums.size(), host.size());
        cMidiFile merged = file;
        merged.MergeTracks(cMidiFile::kMergeMaskWithoutChannel10);
        ASSERT_EQ(merged.tracks.size(), 1u);
        EXPECT_EQ(absoluteEvents(merged.tracks[0]), withoutDrums);

        const tBytes once = written(merged);
        cMidiFile back;
        ASSERT_EQ(readInto(back, once), 0);
        EXPECT_EQ(absoluteEvents(back.tracks[0]), absoluteEvents(merged.tracks[0]));
        // Reading the written file and writing it again must give the same bytes.
        EXPECT_EQ(written(back), once);
    }
    EXPECT_GT(files, 0);
}
