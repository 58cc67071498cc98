// The chord database: rows, grips of other masks, "NEW:" chords, the first of two rows per mask and
// roots outside 1 to 12.
#include "platform/audio/BlockSystem/GuitarLab/GuitarLabSamples.h"
#include "platform/audio/BlockSystem/GuitarLab/cChord.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using namespace Block::GuitarLab;

// Each pitch class sits one bit above its number: C (0) is bit 1, E (4) bit 5, A (9) bit 10, and B
// (11) is bit 12, as the open-string case below expects.
constexpr uint32_t kC = 1u << 1, kD = 1u << 3, kE = 1u << 5, kFSharp = 1u << 7, kG = 1u << 8, kA = 1u << 10;

// Parses the CSV text, header row first, into a fresh database, so each test starts empty.
cChordDatabase read(const std::string& iText)
{
    cChordDatabase database;
    readChordDatabase(iText, database);
    return database;
}

// Returns the grip texts in stored order. A null chord gives an empty list, so a failed find
// compares unequal instead of crashing.
std::vector<std::string> gripsOf(const cChord* iChord)
{
    std::vector<std::string> texts;
    if (iChord)
        for (const cGrip& grip : iChord->fGrips)
            texts.push_back(grip.fText);
    return texts;
}

TEST(ChordDatabase, OneGripRowMakesAChordUnderBothKeys)
{
    // X32010 over E A D G B E: A fret 3 is C, D fret 2 is E, G is open, B fret 1 is C and high E
    // is open, so C, E and G. The mean 6/5 averages the five sounding strings, counting open ones
    // as zero.
    const cChordDatabase db = read("Name,Root,Grip\nC,1,'X32010\n");
    ASSERT_EQ(db.fChords.size(), 1u);
    const cChord& c = db.fChords[0];
    EXPECT_EQ(c.fName, "C");
    EXPECT_EQ(c.fRoot, 1);
    EXPECT_EQ(c.fMask, kC | kE | kG);
    EXPECT_EQ(gripsOf(&c), (std::vector<std::string>{"X32010"}));
    EXPECT_FLOAT_EQ(c.fGrips[0].fMeanFret, 6.0f / 5.0f);
    // The chord is found by its plain mask and by the key of its own root, but not under another
    // root.
    EXPECT_EQ(db.find(static_cast<int32_t>(kC | kE | kG)), &c);
    EXPECT_EQ(db.find(rootKey(1, kC | kE | kG)), &c);
    EXPECT_EQ(db.find(rootKey(2, kC | kE | kG)), nullptr);
}

TEST(ChordDatabase, GripOfAnotherMaskGoesToItsChordOrMakesANewOne)
{
    // C's second grip sounds D major: D gets it. Its third (D, G, A) has no chord: "NEW:C?".
    const cChordDatabase db = read("Name,Root,Grip,Grip2,Grip3\r\n"
                                   "C,1,'X32010,'XX0775,'XX0233\r\n"
                                   "D,3,'XX0232\r\n"
                                   "D2,3,'X54775\r\n");
    // XX0775 sounds D, D, F# and A. XX0233 sounds D, A, D and G, a mask no row has. Rows end in
    // CRLF here, and the reader accepts them.
    const cChord* c = db.find(static_cast<int32_t>(kC | kE | kG));
    const cChord* d = db.find(static_cast<int32_t>(kD | kFSharp | kA));
    ASSERT_TRUE(c && d);
    EXPECT_EQ(gripsOf(c), (std::vector<std::string>{"X32010"}));
    EXPECT_EQ(gripsOf(d), (std::vector<std::string>{"XX0232", "XX0775"}));
    ASSERT_EQ(db.fChords.size(), 4u);
    // The made chord comes after the three rows and takes the root of the row its grip came from.
    // It is not reachable by its plain mask.
    const cChord& fresh = db.fChords[3];
    EXPECT_EQ(fresh.fName, "NEW:C?");
    EXPECT_EQ(fresh.fRoot, 1);
    EXPECT_EQ(fresh.fMask, kD | kG | kA);
    EXPECT_EQ(gripsOf(&fresh), (std::vector<std::string>{"XX0233"}));
    EXPECT_EQ(db.find(static_cast<int32_t>(kD | kG | kA)), nullptr);
}

TEST(ChordDatabase, FirstOfTwoRowsKeepsTheMaskAndLinksToTheLast)
{
    // The set-aside grip is found in the linked chord ("X54775" of D2) and not added again.
    const cChordDatabase db = read("Name,Root,Grip,Grip2\n"
                                   "C,1,'X32010,'X54775\n"
                                   "D,3,'XX0232\n"
                                   "D2,3,'X54775\n");
    // D and D2 share a mask. The plain mask finds the first row, D, whose fLink holds D2's index.
    const cChord* d = db.find(static_cast<int32_t>(kD | kFSharp | kA));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->fName, "D");
    EXPECT_EQ(db.fChords[static_cast<size_t>(d->fLink)].fName, "D2");
    EXPECT_EQ(gripsOf(d), (std::vector<std::string>{"XX0232"}));
    EXPECT_EQ(db.find(rootKey(3, kD | kFSharp | kA))->fName, "D");
}

TEST(ChordDatabase, RootsOutsideOneToTwelveAreSkipped)
{
    const cChordDatabase db =
        read("Name,Root,Grip\nBig,40000,'X32010\nZero,0,'X32010\nNeg,-3,'X32010\nB,12,'X21202\n");
    ASSERT_EQ(db.fChords.size(), 1u);
    EXPECT_EQ(db.fChords[0].fName, "B");
    // No key from a skipped row, such as root 40000, reached the map: every key stays below 13 <<
    // 16.
    for (const auto& [key, index] : db.fMap)
        EXPECT_LT(static_cast<uint32_t>(key), 13u << 16);
}

struct cMaskCase
{
    const char* fGrip;
    uint32_t fMask;
    float fMean; // NaN: every string muted
};

class PitchClassMaskCases : public ::testing::TestWithParam<cMaskCase>
{
};

TEST_P(PitchClassMaskCases, MaskAndMeanFret)
{
    float mean = 0.0f;
    EXPECT_EQ(PitchClassMask(GetParam().fGrip, &mean), GetParam().fMask);
    // NaN never equals itself, so a fully muted grip is checked with isnan rather than
    // EXPECT_FLOAT_EQ.
    if (std::isnan(GetParam().fMean))
        EXPECT_TRUE(std::isnan(mean));
    else
        EXPECT_FLOAT_EQ(mean, GetParam().fMean);
}

// '?' adds neither a pitch nor a fret: X?2010 keeps C, E and G and averages 3 frets over 4 strings
// to 0.75. Letters count on past 9, C being 12 and W 32. W on the low E (40) is note 72, pitch
// class 0, so bit 1.
INSTANTIATE_TEST_SUITE_P(Grips, PitchClassMaskCases,
                         ::testing::Values(cMaskCase{"X32010", kC | kE | kG, 1.2f},
                                           cMaskCase{"000000", kE | 1u << 10 | kD | kG | 1u << 12, 0.0f},
                                           cMaskCase{"XXXXXX", 0u, NAN},
                                           cMaskCase{"X?2010", kE | kG | kC, 0.75f},
                                           // "C" is fret 12 of the low E: E again, an octave up.
                                           cMaskCase{"CXXXXX", kE, 12.0f},
                                           cMaskCase{"WXXXXX", 1u << (((32 + 40) % 12) + 1), 32.0f}));

} // namespace
