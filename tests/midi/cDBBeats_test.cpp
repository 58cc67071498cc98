/*
 * Checks the drum-groove beat database: SplitBeatFileName reads the markers in a file name,
 * AnalyseGroove measures swing, complexity, intensity, sound types and sixteen-step patterns in a
 * MIDI file's first bar, and cDBBeats builds rows from listed sound files and answers queries
 * about them. Grooves are built in memory by grooveFile and turned into Standard MIDI File bytes
 * by bytesOf, and cMemorySound serves those bytes as the globals' file listing. Queries read their
 * wanted values from a model store under the "Q_" prefix. They write the matching rows into
 * Q_List_Entries as brace-delimited text, which the tests compare in full.
 */
#include "midi/MidiParserStreams.h"
#include "midi/cBeatAnalysis.h"
#include "midi/cDBBeats.h"
#include "midi/cDBQueryBeats.h"
#include "midi/cMidiFile.h"
#include "platform/common/Model/ModelUtils.h"
#include "tests/common/LogCapture.h"
#include "tests/midi/MidiFileTestSupport.h"
#include "platform/common/Model/iStore.h"
#include "tools/globals_standin/abcQuilloGlobalsStandIn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>

namespace
{

// One drum note-on on the 1920-ticks-per-quarter grid, so a sixteenth is 480 ticks and a 4/4 bar
// is 7680.
struct cHit
{
    int fTick; // at 1920 per quarter note
    int fNote;
    int fVelocity = 100;
};

// A one-track file at 1920 ticks per quarter note holding the note-ons (each with a note-off 10 later).
cMidiFile grooveFile(const std::vector<cHit>& iHits, uint32_t iTempo = 500000)
{
    cMidiFile file;
    file.deltaTicksPerQuarterNote = 1920;
    // 500000 microseconds per quarter is 120 BPM; 600000 gives the 100 BPM that the build test
    // expects.
    file.microsecondsPerQuarterNote = iTempo;
    std::vector<std::pair<int, cMidiEvent>> events;
    for (const cHit& hit : iHits)
    {
        // 0x99 is a note-on and 0x89 a note-off on MIDI channel 10, the drum channel; each event
        // is paired with its absolute tick until the deltas can be worked out.
        events.push_back({hit.fTick, cMidiEvent{0, 0x99, uint8_t(hit.fNote), uint8_t(hit.fVelocity), 0}});
        events.push_back({hit.fTick + 10, cMidiEvent{0, 0x89, uint8_t(hit.fNote), 0, 0}});
    }
    // The stable sort orders by tick and keeps insertion order for equal ticks, so a note-off
    // landing on the same tick as a later hit's note-on stays ahead of it.
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    file.tracks.resize(1);
    int last = 0;
    for (auto [tick, event] : events)
    {
        // Turns absolute ticks into delta times: hits at 0 and 480 give events at 0, 10, 480 and
        // 490, so the deltas are 0, 10, 470 and 10.
        event.fTime = tick - last;
        last = tick;
        file.tracks[0].events.push_back(event);
    }
    return file;
}

// Serialises the file as a Standard MIDI File into an in-memory byte vector, the form that
// cMemorySound serves.
std::vector<uint8_t> bytesOf(const cMidiFile& iFile)
{
    std::vector<uint8_t> bytes;
    cMidiParserWriteStreamMem out(bytes);
    iFile.WriteSMF(&out, 0, nullptr);
    return bytes;
}

TEST(BeatFileNames, SplitAtTheMarkers)
{
    struct cCase
    {
        const char* fName;
        const char* fGroup;
        const char* fVariant;
        const char* fCategory;
        bool fFill;
    };
    // As these cases require, _V_ starts the variant, _C_ the category, _F_ marks a fill and _G_
    // adds its text to the group. Surrounding spaces and .mid endings are dropped, and when a
    // marker repeats, its last value wins ('A_V_x_C_y_V_z.mid.mid' has variant z).
    const cCase cases[] = {
        {"Funk Groove_V_B_C_Funk_F_.mid", "Funk Groove", "B", "Funk", true},
        {"Rock_G_01_C_Rock.mid", "Rock01", "", "Rock", false},
        {"  Plain name .mid", "Plain name", "", "", false},
        {"A_V_x_C_y_V_z.mid.mid", "A", "z", "y", false},
        {"No extension", "No extension", "", "", false},
        {"_F__C_ Cat _V_", "", "", "Cat", true},
    };
    for (const cCase& c : cases)
    {
        const cBeatFileNames names = SplitBeatFileName(c.fName);
        EXPECT_EQ(names.group, c.fGroup) << c.fName;
        EXPECT_EQ(names.variant, c.fVariant) << c.fName;
        EXPECT_EQ(names.category, c.fCategory) << c.fName;
        EXPECT_EQ(names.isFill, c.fFill) << c.fName;
    }
    // Names of any length.
    const std::string longName(10000, 'x');
    // A 10000-character group comes back whole, so the split puts no length limit on names of this
    // size.
    EXPECT_EQ(SplitBeatFileName(longName + "_V_v.mid").group, longName);
}

// One parameterised analysis case: the hits, and the values AnalyseGroove must report for them.
struct cAnalysisCase
{
    const char* fWhat;
    std::vector<cHit> fHits;
    float fSwing, fComplexity, fIntensity;
    int fHHType, fSNType;
};

class BeatAnalysis : public ::testing::TestWithParam<cAnalysisCase>
{
};

TEST_P(BeatAnalysis, MeasuresTheFirstBar)
{
    const cAnalysisCase& c = GetParam();
    const cBeatAnalysis analysis = AnalyseGroove(grooveFile(c.fHits), 16, 2);
    ASSERT_TRUE(analysis.valid);
    EXPECT_FLOAT_EQ(analysis.swing, c.fSwing);
    EXPECT_FLOAT_EQ(analysis.complexity, c.fComplexity);
    EXPECT_FLOAT_EQ(analysis.intensity, c.fIntensity);
    EXPECT_EQ(analysis.hhType, c.fHHType);
    EXPECT_EQ(analysis.snType, c.fSNType);
}

// Sixteen snare hits, one on each sixteenth of bar one, with every odd step moved late by iLate
// ticks; iLate 160 is a third of the 480-tick step, which fits the expected swing of 0.5 + 1/3.
std::vector<cHit> sixteenthHits(int iLate, int iVelocity = 127)
{
    std::vector<cHit> hits;
    for (int s = 0; s < 16; ++s)
        hits.push_back({s * 480 + (s % 2 ? iLate : 0), 38, iVelocity});
    return hits;
}

// Each note on successive eighth notes from tick 0, as many times as given.
std::vector<cHit> eighths(const std::vector<std::pair<int, int>>& iNoteCounts)
{
    // Every note restarts at tick 0, so the notes sound together: {{48, 5}, {60, 6}} puts both
    // notes on the first five eighths and 60 alone on the sixth.
    std::vector<cHit> hits;
    for (auto [note, count] : iNoteCounts)
        for (int i = 0; i < count; ++i)
            hits.push_back({i * 960, note});
    return hits;
}

// All the expected intensities fit 0.5 × (0.05 per counted hit + mean velocity / 127). Sixteen
// hits at 127 give 0.5 × (0.8 + 1) = 0.9. In 'outside the grid' only the kick at tick 0 counts,
// because the snare at 7440 falls half a step after the last step. A lone hit at 9000 lies past
// the bar, yet the analysis stays valid.
INSTANTIATE_TEST_SUITE_P(
    Cases, BeatAnalysis,
    ::testing::Values(
        cAnalysisCase{"late off-beats", sixteenthHits(160), 0.5f + 1.0f / 3.0f, 1.0f, 0.9f, 0, 0},
        cAnalysisCase{"eight and eight", sixteenthHits(0), 0.5f, 1.0f, 0.9f, 0, 0},
        cAnalysisCase{
            "outside the grid", {{0, 36, 127}, {7440, 38, 127}}, 0.5f, 0.0f, 0.5f * (0.05f + 1.0f), 0, 1},
        cAnalysisCase{"ride", eighths({{48, 5}, {60, 6}}), 0.5f, 0.0f, 0.5f * (11 * 0.05f + 100.0f / 127.0f),
                      2, 1},
        cAnalysisCase{"open hi-hat", eighths({{48, 7}, {60, 6}}), 0.5f, 0.0f,
                      0.5f * (13 * 0.05f + 100.0f / 127.0f), 1, 1},
        cAnalysisCase{"no note-on in the grid", {{9000, 36}}, 0.5f, 0.0f, 0.0f, 0, 1}));

// Step 0 sets bit 23 (8388608) and step 15 sets bit 0; a hit on every step fills kHitPatternMask,
// and a file with no tracks gives an invalid analysis.
TEST(BeatAnalysis, PatternsUseSixteenStepBits)
{
    EXPECT_EQ(AnalyseGroove(grooveFile({{0, 36}}), 16, 2).Pattern(eBeatLane_Kick), 8388608);
    EXPECT_EQ(AnalyseGroove(grooveFile({{15 * 480, 36}}), 16, 2).Pattern(eBeatLane_Kick), 1);
    std::vector<cHit> all;
    for (int s = 0; s < 16; ++s)
        all.push_back({s * 480, 42});
    EXPECT_EQ(AnalyseGroove(grooveFile(all), 16, 2).Pattern(eBeatLane_Snare), kHitPatternMask);
    EXPECT_FALSE(AnalyseGroove(cMidiFile(), 16, 2).valid);
}

// Globals that list and serve files from memory; a listed name without bytes cannot be read.
class cMemorySound : public abcQuilloGlobalsStandIn
{
public:
    cMemorySound() : abcQuilloGlobalsStandIn("cMemorySound") {}
    // Checks that the database asks for MIDI files in the sound domain, then lists every name in
    // fListing, including names pushed there without bytes.
    void getFlatFileList(const char* iDomain, const char* iExtension, bool,
                         std::vector<std::string>& oNames) override
    {
        EXPECT_STREQ(iDomain, "sound");
        EXPECT_STREQ(iExtension, "mid");
        oNames.insert(oNames.end(), fListing.begin(), fListing.end());
    }
    void getRawResource(const char*, const char* iName, bool, std::vector<uint8_t>& oBytes) override
    {
        // A listed name that is missing from fFiles throws, and the build must survive that; found
        // bytes are returned with one zero byte added at the end.
        auto file = fFiles.find(iName);
        if (file == fFiles.end())
            throw std::runtime_error(std::string("no such file: ") + iName);
        oBytes = file->second;
        oBytes.push_back(0);
    }
    void add(const std::string& iName, const std::vector<uint8_t>& iBytes)
    {
        fListing.push_back(iName);
        fFiles[iName] = iBytes;
    }
    // Names in listing order; some of them may have no bytes in fFiles.
    std::vector<std::string> fListing;
    std::map<std::string, std::vector<uint8_t>> fFiles;
};

class BeatsDatabase : public ::testing::Test
{
protected:
    // Looks up the full object name as given; unlike set, it adds no prefix.
    std::string text(const std::string& iName)
    {
        std::string value;
        fStore->getString(fStore->lookupId(iName.c_str()), value);
        return value;
    }
    void set(const std::string& iName, float iValue)
    {
        // Creates the float under the query prefix on first use, so a query reads it as its own
        // parameter.
        fStore->setFloat(Model::findOrCreateFloatObject(fStore, ("Q_" + iName).c_str(), 0.0f), iValue);
    }
    void set(const std::string& iName, const char* iValue)
    {
        fStore->setString(Model::findOrCreateStringObject(fStore, ("Q_" + iName).c_str(), ""), iValue, -1);
    }
    // Sets the library, category and time-signature filters to All; with the defaults the query
    // lists nothing.
    void all()
    {
        for (const char* name : {"Wanted_Library", "Wanted_Category", "Wanted_TimeSign"})
            set(name, "All");
    }
    // Runs the query over all rows and returns the list text it wrote, one '{ "row", "group
    // variant" }' entry per match.
    std::string query()
    {
        fDB.RunQuery(fStore, "Q_");
        return text("Q_List_Entries");
    }
    // Adds a 4/4 row with just a group, variant, swing and tempo; every other field keeps its
    // default.
    void add(const char* iGroup, const char* iVariant, float iSwing = 0.5f, float iTempo = 120.0f)
    {
        cDBRowBeats row;
        row.group = iGroup;
        row.variant = iVariant;
        row.swing = iSwing;
        row.tempo = iTempo;
        row.timeSign = "4/4";
        fDB.AddRow(row);
    }

    std::shared_ptr<Model::iStore> fStore = Model::createStore(1000);
    cDBBeats fDB;
};

TEST_F(BeatsDatabase, BuildsARowPerUsableFileAndSkipsOneThatCannotBeRead)
{
    cMemorySound sound;
    // 600000 microseconds per quarter is 100 BPM, the tempo checked below.
    sound.add("Shuffle_V_A_C_Blues.mid", bytesOf(grooveFile({{0, 36}, {480, 42}}, 600000)));
    // Listed without bytes, so reading it throws and no row is made; Empty.mid can be read but
    // holds nothing usable, so it gives no row either.
    sound.fListing.push_back("Vanished_C_Gone.mid");
    sound.add("Empty.mid", {});
    sound.add("Shuffle.mid", bytesOf(grooveFile({{0, 38}})));
    fDB.BuildFromMidiFiles(sound);
    ASSERT_EQ(fDB.GetRows().size(), 2u);
    const cDBRowBeats& first = fDB.GetRows()[0];
    EXPECT_EQ(first.fileName, "Shuffle_V_A_C_Blues.mid");
    EXPECT_EQ(first.group, "Shuffle");
    EXPECT_EQ(first.variant, "A");
    EXPECT_EQ(first.category, "Blues");
    EXPECT_EQ(first.timeSign, "4/4");
    EXPECT_FLOAT_EQ(first.tempo, 100.0f);
    EXPECT_TRUE(first.isBeat);
    // Shuffle.mid has no _C_ marker, so its category is empty, and the empty category still
    // appears in the category set.
    EXPECT_EQ(fDB.GetRows()[1].category, ""); // the name before had one
    EXPECT_EQ(fDB.GetCategories(), (std::set<std::string>{"", "Blues"}));
    // Both rows share the group Shuffle, so the variants of row 1 are rows 0 and 1; index 2 is
    // past the rows and gives none.
    EXPECT_EQ(GetVariantIndices(fDB.GetRows(), 1), (std::vector<int>{0, 1}));
    EXPECT_TRUE(GetVariantIndices(fDB.GetRows(), 2).empty());
    // Indices 2 and -1 lie outside the two rows; only the call on row 1 has to take effect.
    fDB.SetIsFavorite(1, true);
    fDB.SetIsFavorite(2, true);
    fDB.SetIsFavorite(-1, true);
    EXPECT_TRUE(fDB.GetRows()[1].isFavorite);
}

TEST_F(BeatsDatabase, BasicGrooveRow)
{
    // Reads a groove file made by the build; if the file is absent, the test is skipped rather
    // than failed.
    const std::string path = std::string(QRV_BUILD_DIR) + "/grooves/basic.mid";
    const std::vector<uint8_t> bytes = midifiletest::readWhole(path);
    if (bytes.empty())
        GTEST_SKIP() << "the build made no grooves";
    cDBRowBeats row;
    ASSERT_TRUE(MakeBeatRow("Basic Groove_C_BarCheck.mid", bytes.data(), bytes.size(), row));
    // Pattern bits work as in PatternsUseSixteenStepBits, with step 0 on bit 23.
    EXPECT_EQ(row.hhVelocityPattern, 1 << 23);
    EXPECT_EQ(row.kkVelocityPattern, (1 << 23) | (1 << 11));
    EXPECT_FLOAT_EQ(row.swing, 0.5f);
    EXPECT_FLOAT_EQ(row.complexity, 0.0f);
    EXPECT_STREQ(HHTypeIdToName(row.hhType), "HH");
    EXPECT_STREQ(SNTypeIdToName(row.snType), "SideStick");
    EXPECT_EQ(row.timeSign, "4/4");
    EXPECT_FLOAT_EQ(row.tempo, 120.0f);
}

// make_kit's dense groove as a sequencer exports it, a conductor track before the drums on channel 10,
// cut off three quarters of the way: its first bar is read whole, its last track is not. It is analysed
// as read, unmerged (a merge would drop every drum), and the build logs it once.
TEST_F(BeatsDatabase, ATruncatedGrooveIsAnalysedAsReadAndLoggedOnce)
{
    const std::vector<uint8_t> bytes =
        midifiletest::readWhole(std::string(QRV_BUILD_DIR) + "/grooves/dense.mid");
    if (bytes.empty())
        GTEST_SKIP() << "the build made no grooves";
    cMidiFile exported;
    ASSERT_EQ(midifiletest::readInto(exported, bytes), 0);
    ASSERT_EQ(exported.tracks.size(), 1u);
    // An empty track is put first as the conductor track, which moves the drums to the second
    // track.
    exported.tracks.insert(exported.tracks.begin(), cMidiTrack());
    std::vector<uint8_t> cut = midifiletest::written(exported);
    // Keeps only the first three quarters of the bytes; readInto then returns 2 but still yields
    // both tracks, the second one cut short.
    cut.resize(cut.size() * 3 / 4);
    cMidiFile read;
    ASSERT_EQ(midifiletest::readInto(read, cut), 2);
    ASSERT_EQ(read.tracks.size(), 2u);

    cMemorySound sound;
    sound.add("Dense_C_Cut.mid", cut);
    // Collects log messages during the build so that those naming the file can be counted.
    qrvtest::LogCapture log;
    fDB.BuildFromMidiFiles(sound);
    ASSERT_EQ(fDB.GetRows().size(), 1u);
    const cDBRowBeats& row = fDB.GetRows()[0];
    EXPECT_EQ(row.kkVelocityPattern, 0x800800);
    EXPECT_EQ(row.snVelocityPattern, 0xB6DB6D);
    // Exactly one message may name the cut file, however many problems the read met.
    int lines = 0;
    for (const std::string& message : log.messages())
        lines += message.find("Dense_C_Cut.mid") != std::string::npos ? 1 : 0;
    EXPECT_EQ(lines, 1);

    // Read whole, as make_kit wrote it, the groove gives the same patterns and no message.
    fDB = cDBBeats();
    log.clear();
    cMemorySound whole;
    whole.add("Dense_C_Whole.mid", bytes);
    fDB.BuildFromMidiFiles(whole);
    ASSERT_EQ(fDB.GetRows().size(), 1u);
    EXPECT_EQ(fDB.GetRows()[0].kkVelocityPattern, 0x800800);
    EXPECT_EQ(fDB.GetRows()[0].snVelocityPattern, 0xB6DB6D);
    EXPECT_TRUE(log.messages().empty());
}

TEST(BeatNames, ConvertBothWays)
{
    // Name lookups are case-sensitive ('ride' gives -1), and an id outside the table maps to an
    // empty name.
    EXPECT_EQ(HHTypeNameToId("Ride"), 2);
    EXPECT_EQ(HHTypeNameToId("ride"), -1);
    EXPECT_STREQ(HHTypeIdToName(4), "");
    EXPECT_EQ(SNTypeNameToId("NoData"), 2);
    EXPECT_STREQ(SNTypeIdToName(-1), "");
    EXPECT_EQ(GridModeNameToId("Ignore"), 2);
    EXPECT_EQ(GridSwingNameToId("Straight"), 1);
    EXPECT_EQ(GridSwingNameToId(""), -1);
}

TEST_F(BeatsDatabase, DefaultsMatchNoFileRowAndAllListsByGroupVariantAndRow)
{
    add("Funk", "B");
    add("Funk", "");
    add("Blues", "A");
    add("Funk", "B");
    // With the filters at their defaults no row matches, yet the query still writes its defaults,
    // such as the hi-hat weight of 8, into the store.
    EXPECT_EQ(query(), "{\n}");
    EXPECT_EQ(fStore->getFloat(fStore->lookupId("Q_List_EntryCount")), 0.0f);
    EXPECT_EQ(fStore->getFloat(fStore->lookupId("Q_kWeightHH")), 8.0f);
    all();
    // Sorted by group, then by variant with the empty one first, then by row index for the two
    // Funk B rows.
    EXPECT_EQ(
        query(),
        "{\n{ \"2\", \"Blues A\" },\n{ \"1\", \"Funk \" },\n{ \"0\", \"Funk B\" },\n{ \"3\", \"Funk B\" "
        "},\n}");
    EXPECT_EQ(fStore->getFloat(fStore->lookupId("Q_List_EntryCount")), 4.0f);
    set("Wanted_Text", "FUNK  b");
    // 'FUNK  b', with its capitals and double space, still keeps just the two Funk B rows.
    EXPECT_EQ(query(), "{\n{ \"0\", \"Funk B\" },\n{ \"3\", \"Funk B\" },\n}");
    set("Wanted_Fills", 1.0f);
    // No added row sets isFill, so asking for fills empties the list.
    EXPECT_EQ(query(), "{\n}");
}

TEST_F(BeatsDatabase, NamesAreEscapedAsTheScriptReadsThemBack)
{
    all();
    // Passed through c_str, so the variant stops at the embedded zero and holds 'a\nb\rc'; the
    // literal is split so that '\0' and '1' stay separate characters.
    add("Say \"hi\"\\", std::string("a\nb\rc\0"
                                    "1",
                                    7)
                            .c_str());
    fDB.AddRow(
        []
        {
            cDBRowBeats row;
            // Built as a std::string of length 3, so the zero byte stays inside the group.
            row.group = std::string("z\0"
                                    "9",
                                    3);
            row.timeSign = "4/4";
            return row;
        }());
    // Quotes, backslashes, newline and carriage return are escaped with a backslash, and the zero
    // byte becomes \000, so the 9 after it cannot be read as part of the escape.
    EXPECT_EQ(query(), "{\n{ \"0\", \"Say \\\"hi\\\"\\\\ a\\nb\\rc\" },\n{ \"1\", \"z\\0009 \" },\n}");
}

TEST_F(BeatsDatabase, ScoresRankTheMatchingRows)
{
    all();
    add("Straight", "", 0.5f, 121.0f);
    add("Swung", "", 0.6f, 130.0f);
    cDBQueryBeats defaults(fStore, "Q_");
    // With nothing wanted, a row scores 0.
    EXPECT_EQ(defaults.score(fDB.GetRows()[0]), 0.0f);
    set("Wanted_Swing", "Straight");
    // Straight ranks the row with swing 0.5 first and Swing the one with 0.6; both rows still
    // match, only their order changes.
    EXPECT_EQ(query(), "{\n{ \"0\", \"Straight \" },\n{ \"1\", \"Swung \" },\n}");
    set("Wanted_Swing", "Swing");
    EXPECT_EQ(query(), "{\n{ \"1\", \"Swung \" },\n{ \"0\", \"Straight \" },\n}");
    set("Wanted_Swing", "Any");
    set("Wanted_NearHostTempo", 1.0f);
    set("HostTempo", 120.0f);
    cDBQueryBeats nearTempo(fStore, "Q_");
    // With the host at 120, the row 1 BPM away scores 0.5 and the row 10 BPM away scores 0.1.
    EXPECT_FLOAT_EQ(nearTempo.score(fDB.GetRows()[0]), 0.5f);
    EXPECT_FLOAT_EQ(nearTempo.score(fDB.GetRows()[1]), 0.1f);
    // The host tempo is the query's own, read behind the prefix.
    EXPECT_NE(fStore->lookupId("Q_HostTempo"), -1);
}

TEST_F(BeatsDatabase, GridPatternTerms)
{
    all();
    const int32_t wanted = (1 << 23) | (1 << 20) | (1 << 17) | (1 << 14);
    for (int32_t pattern : {wanted, wanted | (1 << 11), 0})
    {
        cDBRowBeats row;
        row.timeSign = "4/4";
        row.hhVelocityPattern = pattern;
        fDB.AddRow(row);
    }
    set("Wanted_GridEnable", 1.0f);
    set("Wanted_GridHHMode", "Search");
    set("Wanted_GridHHType", "HH");
    set("Wanted_GridHHVel", static_cast<float>(wanted));
    cDBQueryBeats grid(fStore, "Q_");
    EXPECT_FLOAT_EQ(grid.score(fDB.GetRows()[0]), 8.0f);
    // The extra bit 11 costs 2 against the exact match, and a row sharing no bit scores 0.
    EXPECT_FLOAT_EQ(grid.score(fDB.GetRows()[1]), 6.0f);
    EXPECT_FLOAT_EQ(grid.score(fDB.GetRows()[2]), 0.0f);
    set("Wanted_GridHHType", "Ride"); // type 2: no row of type 0 matches
    EXPECT_EQ(query(), "{\n}");
    set("Wanted_GridHHVel", 0.0f); // no wanted bits: no type filter, and the term is 0
    cDBQueryBeats empty(fStore, "Q_");
    EXPECT_EQ(empty.score(fDB.GetRows()[0]), 0.0f);
    // Each row lists as ' ': an empty group and an empty variant joined by a space.
    EXPECT_EQ(query().substr(0, 15), "{\n{ \"0\", \" \" },");
}

TEST_F(BeatsDatabase, AScoreThatIsNoNumberRanksLowest)
{
    all();
    add("B", "");
    add("A", "");
    cDBRowBeats bad;
    bad.group = "0";
    bad.timeSign = "4/4";
    bad.intensity = std::numeric_limits<float>::quiet_NaN();
    fDB.AddRow(bad);
    set("Wanted_IntensityEnable", 1.0f);
    // A and B have equal scores and fall back to group order; the row whose intensity is NaN still
    // comes out last.
    EXPECT_EQ(query(), "{\n{ \"1\", \"A \" },\n{ \"0\", \"B \" },\n{ \"2\", \"0 \" },\n}");
}

TEST_F(BeatsDatabase, VariantsListTheMainOneFirst)
{
    add("Funk", "B");
    add("Rock", "");
    add("Funk", "A");
    add("Funk", "");
    // Lists the variants of row 2's group, Funk: the empty variant first under a fixed label, then
    // the others by name; row 4 does not exist, so nothing is listed.
    fDB.ListVariants(fStore, "Q_", 2);
    EXPECT_EQ(text("Q_ListVariants_Entries"),
              "{\n{ \"3\", \"- Main Variation -\" },\n{ \"2\", \"A\" },\n{ \"0\", \"B\" },\n}");
    fDB.ListVariants(fStore, "Q_", 4);
    EXPECT_EQ(text("Q_ListVariants_Entries"), "{\n}");
}

} // namespace
