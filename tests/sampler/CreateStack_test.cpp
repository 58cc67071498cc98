/*
 * Exercises CreateStack on stack text of version 6 and version 1, checking layers, velocity
 * bounds, envelopes, channel gains, pitch, channel codes, loops, splices and slot order. The
 * fixture registers samples v01a..v08a of channel CL in a fake manager and reads every text as
 * kind 1 under kName. Sample and Version6 build the names and files. BadFiles pairs malformed
 * variants of one good file with the exact xZRFormatException text each must raise.
 */
#include "platform/audio/KVSampler/CreateStack.h"
#include "platform/common/Alert.h"
#include "platform/common/ZRExceptions.h"
#include "tests/sampler/SamplerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using qrvtest::cFakeManager;

// Passed as the file name to every read and embedded in every expected error message through
// Prefix.
const std::string kName = "000101_hit.stackv3";

// Sample names with the channel code at 11 ("000101_hit_XX_v01a").
std::string Sample(const std::string& iCode, int iLayer, char iAlt = 'a')
{
    // "000101_hit_" is 11 characters, so the code lands at index 11. For example, Sample("CL", 3)
    // gives "000101_hit_CL_v03a".
    char text[64];
    std::snprintf(text, sizeof(text), "000101_hit_%s_v%02d%c", iCode.c_str(), iLayer, iAlt);
    return text;
}

// A version-6 file: n layers (VDR 6, one envelope point each), gains row, one slot per layer.
std::string Version6(int iLayers, const std::string& iHeader = "", const std::string& iSlots = "")
{
    // Row 1 is the version line and rows 2 to 4 are empty, followed by any header lines. With no
    // header, row 5 is "Layers" and row 6 holds the layer count and the dynamic range of 24.
    std::string text = "Version 6\n\n\n\n" + iHeader + "Layers\n" + std::to_string(iLayers) + "\t24\n\n\n";
    // Layer rows are written from the highest layer down. Each row holds number, VDR 6, point
    // count 1, then 0.1, value 800 + k and curve 0.5. The tests expect the curve scaled to 500 and
    // the peak level to be value * 0.1 + kAEEnvFloorDb.
    for (int k = iLayers; k >= 1; --k)
        text += std::to_string(k) + "\t6\t1\t0.1\t" + std::to_string(800 + k) + "\t0.5\n";
    // Gains row: channel 1 gets -6 dB, about 0.501 linear, while channels 0 and 2 get 0 dB.
    text += "\n\n0\t-6\t0\n";
    // Custom slot text replaces the default one-slot-per-layer sections entirely.
    if (!iSlots.empty())
        return text + iSlots;
    // Slot lines carry ".omac", but the manager holds bare names. The tests therefore rely on the
    // reader resolving names without the extension.
    for (int k = 1; k <= iLayers; ++k)
        text += " --- Layer " + std::to_string(k) + " ---\n" + std::to_string(k) + "\t\t\t\t" +
                Sample("CL", k) + ".omac\n";
    return text;
}

class StackFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Eight CL layers cover the largest default file built here, Version6(8).
        for (int k = 1; k <= 8; ++k)
            fManager.Add(Sample("CL", k));
    }
    std::shared_ptr<scAEStack> Read(const std::string& iText, int iKeyOffset = 0)
    {
        // Kind 1 is the only kind accepted. Other kinds throw, as
        // KindOtherThanOneAndNonVersionFirstRow shows.
        return CreateStack(kName, iText, 1, 16.0f, iKeyOffset, &fManager);
    }
    cFakeManager fManager;
};

TEST_F(StackFile, Version6ReadsLayersEnvelopesGainsAndSlots)
{
    std::shared_ptr<scAEStack> stack = Read(Version6(4));
    ASSERT_EQ(stack->fLayers.size(), 4u);
    EXPECT_EQ(stack->fDynamicRange, 24.0f);
    EXPECT_EQ(stack->GetPitchRatio(), 1.0);
    for (int i = 0; i < 4; ++i)
    {
        const cAEStackLayer& layer = stack->fLayers[size_t(i)];
        // Four layers split 128 velocities evenly, with bounds 31, 63, 95 and 127.
        EXPECT_EQ(layer.fVelocityBound, 32 * (i + 1) - 1);
        EXPECT_EQ(layer.fVDR, 6.0f);
        ASSERT_EQ(layer.fAlts.size(), 1u);
        EXPECT_EQ(layer.fAlts[0][0], fManager.FindSample(Sample("CL", i + 1)));
        // Only CL, which maps to channel 0, has a sample, so channel 1 stays empty.
        EXPECT_EQ(layer.fAlts[0][1], nullptr);
        EXPECT_EQ(layer.fEnvPointCount, 1);
        EXPECT_EQ(layer.fEnvPoints[0].fValue, 801 + i);
        EXPECT_EQ(layer.fEnvPoints[0].fCurve, 500);
        EXPECT_NEAR(layer.fPeakLevel, (801 + i) * 0.1f + kAEEnvFloorDb, 1e-4f);
    }
    EXPECT_NEAR(stack->fChannelGains[1], std::pow(10.0f, -6.0f / 20.0f), 1e-6f);
    EXPECT_EQ(stack->fChannelGains[0], 1.0f);
    EXPECT_EQ(stack->fChannelGains[8], 1.0f);
}

TEST_F(StackFile, Version1HasNoLayerTable)
{
    // Version 1: a caption row, then 2 layers with dynamic range 30, two empty rows, and a gains
    // row of 3 dB for channel 0.
    const std::string text = "caption\n2\t30\n\n\n3\n --- Layer 1 ---\n1\t\t\t\t" + Sample("CL", 1) +
                             "\n --- Layer 2 ---\n2\t\t\t\t" + Sample("CL", 2) + "\n";
    std::shared_ptr<scAEStack> stack = Read(text);
    ASSERT_EQ(stack->fLayers.size(), 2u);
    // The expected VDR of 15 equals 30 split over the 2 layers.
    EXPECT_EQ(stack->fLayers[0].fVDR, 15.0f);
    EXPECT_NEAR(stack->fChannelGains[0], std::pow(10.0f, 3.0f / 20.0f), 1e-6f);
    EXPECT_EQ(stack->fLayers[1].fVelocityBound, 127);
}

TEST_F(StackFile, PitchHeaderAndKeyOffset)
{
    // The unknown "other" header line must be skipped without error. The key offset is 12.
    std::shared_ptr<scAEStack> stack = Read(Version6(1, "Pitch 2\nKey2Pitch 1\nKey2Gain 0.5\nother\n"), 12);
    EXPECT_NEAR(stack->GetPitchRatio(), 4.0, 1e-5);
    // The expected gains fit 12 * 0.5 = 6 dB added to every channel: channel 0 goes from 0 to +6
    // dB, and channel 1 from -6 to 0 dB.
    EXPECT_NEAR(stack->fChannelGains[0], std::pow(10.0f, 6.0f / 20.0f), 1e-5f);
    EXPECT_NEAR(stack->fChannelGains[1], 1.0f, 1e-5f);
}

TEST_F(StackFile, EightLayersAndTwelveEnvelopePoints)
{
    std::string text = Version6(8);
    const std::string row8 = "8\t6\t1\t0.1\t808\t0.5\n";
    std::string twelve = "8\t6\t12";
    for (int j = 0; j < 12; ++j)
        twelve += "\t" + std::to_string(0.1 * (j + 1)) + "\t" + std::to_string(100 * j) + "\t0.25";
    // Layer 8's row is swapped for one declaring 12 points with values 0, 100, …, 1100 and curve
    // 0.25.
    text.replace(text.find(row8), row8.size(), twelve + "\n");
    std::shared_ptr<scAEStack> stack = Read(text);
    // Only 11 of the 12 points are kept. The last kept point, j = 10, has value 1000, giving a
    // peak of 1000 * 0.1 = 100 plus the floor.
    EXPECT_EQ(stack->fLayers[7].fEnvPointCount, 11);
    EXPECT_EQ(stack->fLayers[7].fEnvPoints[10].fValue, 1000);
    EXPECT_EQ(stack->fLayers[7].fEnvPoints[10].fCurve, 250);
    EXPECT_NEAR(stack->fLayers[7].fPeakLevel, 100.0f + kAEEnvFloorDb, 1e-4f);
}

TEST_F(StackFile, ChannelsByLetterThenNumberCode)
{
    // Numeric codes map to that channel number, and OH maps to channel 1, so code 01 collides with
    // OH.
    fManager.Add("000101_hit_02_v01a");
    fManager.Add("000101_hit_OH_v01a");
    fManager.Add("000101_hit_01_v01a"); // the letter code wins
    fManager.Add("000101_hit_07_v01a");
    fManager.Add("000101_hit_08_v01a");
    std::shared_ptr<scAEStack> stack = Read(Version6(1));
    const cAEAlternate& alt = stack->fLayers[0].fAlts[0];
    EXPECT_EQ(alt[0]->GetName(), "000101_hit_CL_v01a");
    EXPECT_EQ(alt[1]->GetName(), "000101_hit_OH_v01a");
    EXPECT_EQ(alt[2]->GetName(), "000101_hit_02_v01a");
    EXPECT_EQ(alt[7]->GetName(), "000101_hit_07_v01a");
    EXPECT_EQ(alt[8]->GetName(), "000101_hit_08_v01a");
    // No sample has code 03, so channel 3 stays null.
    EXPECT_EQ(alt[3], nullptr);
}

TEST_F(StackFile, ChannelCodePositions)
{
    EXPECT_EQ(AEChannelCodePosition("000101_hit_CL_v01a"), 11);   // 14th character '_'
    EXPECT_EQ(AEChannelCodePosition("ab-cdefghijklmnoXXyz"), 17); // third character '-'
    // There is no '_' at index 13 and no '-' at index 2, so the code is taken at 24.
    EXPECT_EQ(AEChannelCodePosition("abcdefghijklmnopqrstuvwxXXz"), 24);
    EXPECT_EQ(AEChannelCodePosition("abcdefghijklmnopq"), -1);       // below 18
    EXPECT_EQ(AEChannelCodePosition("ab--efghijklmnopqr"), -1);      // dashed: below 19
    EXPECT_EQ(AEChannelCodePosition("abcdefghijklmnopqrstuvw"), -1); // too short for its code at 24
}

TEST_F(StackFile, LoopsAndSplices)
{
    fManager.Add(Sample("CL", 1, 'b'));
    fManager.Add(Sample("OH", 1, 'a')); // slot 1 loops two channels; the jump target v02a has no OH
    // Columns are slot, position, target slot, a second position, then the name. Slot 1 targets
    // itself and becomes the loop 200..1000. Slots 2 and 4 target slot 3 and become splices named
    // "@position/second".
    const std::string slots = " --- Layer 1 ---\n1\t1000\t1\t200\t" + Sample("CL", 1) +
                              "\n2\t5000\t3\t100\t" + Sample("CL", 1, 'b') + "\n3\t\t\t\t" + Sample("CL", 2) +
                              "\n4\t700\t3\t50\t" + Sample("CL", 1) + "\n";
    // It is added before Read, so slot 2 has an OH sample, but its target does not.
    fManager.Add(Sample("OH", 1, 'b'));
    std::shared_ptr<scAEStack> stack = Read(Version6(1, "", slots));
    const auto& alts = stack->fLayers[0].fAlts;
    // One alternate per slot line, in line order.
    ASSERT_EQ(alts.size(), 4u);
    EXPECT_EQ(alts[0][0]->GetName(), Sample("CL", 1) + "|200..1000");
    EXPECT_EQ(alts[0][1]->GetName(), Sample("OH", 1) + "|200..1000");
    EXPECT_EQ(alts[1][0]->GetName(), Sample("CL", 1, 'b') + "->" + Sample("CL", 2) + "@5000/100");
    EXPECT_EQ(alts[1][1], nullptr); // slot 3 has no OH: the channel is left out of the splice
    EXPECT_EQ(alts[2][0]->GetName(), Sample("CL", 2));
    EXPECT_EQ(alts[3][0]->GetName(), Sample("CL", 1) + "->" + Sample("CL", 2) + "@700/50");
}

// Slot numbers are sparse and in any order: the highest one, a jump to a slot whose line comes later, and
// the alternates kept in line order.
TEST_F(StackFile, SparseSlotsInAnyOrderKeepTheirLinesAndJumps)
{
    fManager.Add(Sample("CL", 1, 'b'));
    // Slot 2000 is the highest allowed, as the "slot range" case shows with 2001. Slot 7 jumps to
    // slot 0, whose line comes after it.
    const std::string slots = " --- Layer 1 ---\n2000\t\t\t\t" + Sample("CL", 2) + "\n7\t300\t0\t10\t" +
                              Sample("CL", 1, 'b') + "\n0\t\t\t\t" + Sample("CL", 1) + "\n";
    std::shared_ptr<scAEStack> stack = Read(Version6(1, "", slots));
    const auto& alts = stack->fLayers[0].fAlts;
    ASSERT_EQ(alts.size(), 3u);
    EXPECT_EQ(alts[0][0]->GetName(), Sample("CL", 2));
    EXPECT_EQ(alts[1][0]->GetName(), Sample("CL", 1, 'b') + "->" + Sample("CL", 1) + "@300/10");
    EXPECT_EQ(alts[2][0]->GetName(), Sample("CL", 1));
}

TEST_F(StackFile, SlotWithoutSamplesAlertsAndStays)
{
    // v09z is not registered, so no channel resolves. The slot is still kept rather than rejected.
    std::shared_ptr<scAEStack> stack =
        Read(Version6(1, "", " --- Layer 1 ---\n1\t\t\t\t000101_hit_CL_v09z\n"));
    ASSERT_EQ(stack->fLayers[0].fAlts.size(), 1u);
    for (iAESampleDataSupplier* s : stack->fLayers[0].fAlts[0])
        EXPECT_EQ(s, nullptr);
}

TEST_F(StackFile, SingleVelocityLayersGetFullGain)
{
    std::string slots;
    // With 100 layers over 128 velocities, some layers span a single velocity.
    for (int k = 1; k <= 100; ++k)
        slots += " --- Layer " + std::to_string(k) + " ---\n" + std::to_string(k) + "\t\t\t\t" +
                 Sample("CL", 1) + "\n";
    std::shared_ptr<scAEStack> stack = Read(Version6(100, "", slots));
    float gain = 0.0f;
    iSampleDataLayer* layer = nullptr;
    for (int v = 1; v < 128; ++v)
    {
        // Every velocity must find a layer and give a finite gain. A zero-width velocity span must
        // not make the gain infinite or NaN.
        ASSERT_TRUE(stack->GetAltByVelocity(v, false, &gain, &layer));
        EXPECT_TRUE(std::isfinite(gain)) << v;
    }
}

// fWhat labels the case, fText is the malformed file, and fMessage is the exact what() text
// expected.
struct cBadFile
{
    const char* fWhat;
    std::string fText;
    std::string fMessage;
};

std::string Replace(std::string iText, const std::string& iFrom, const std::string& iTo)
{
    // A missing pattern is reported and the text returned unchanged. A typo in the table then
    // fails loudly instead of testing the good file.
    const size_t at = iText.find(iFrom);
    EXPECT_NE(at, std::string::npos) << iFrom;
    return at == std::string::npos ? iText : iText.replace(at, iFrom.size(), iTo);
}

std::string Prefix(const std::string& iDetail)
{
    // For example, Prefix(", no layers defined") gives "Invalid stack file (000101_hit.stackv3, no
    // layers defined)".
    return "Invalid stack file (" + kName + iDetail + ")";
}

std::vector<cBadFile> BadFiles()
{
    // In this two-layer file, row 6 is the count line, row 9 is layer 2's row, and row 17 is slot
    // 2's line. The "(row, column)" suffixes refer to these rows.
    const std::string good = Version6(2);
    // Layer 1's slot line, used only by the cyclic case.
    const std::string slot1 = "1\t\t\t\t" + Sample("CL", 1) + ".omac\n";
    // Column errors add a row and column, while value errors do not. Jump errors use the "Invalid
    // stack file format" wording: slot 1 and slot 2 jumping to each other, or a jump to an absent
    // slot. A count of 129 is reported as a missing layer 129, and layer rows 9 then 2 give
    // "invalid layer 9".
    return {
        {"unknown version", Replace(good, "Version 6", "Version 7"), Prefix(", unknown version 7")},
        {"pitch too high", Version6(1, "Pitch 16\n"), Prefix(", invalid pitch adjustment 16")},
        {"pitch zero", Version6(1, "Pitch 0\n"), Prefix(", invalid pitch adjustment 0")},
        {"layer count", Replace(good, "2\t24\n", "x\t24\n"),
         Prefix(", invalid / missing layer count column") + " (row 6, column 1)"},
        {"dynamic range", Replace(good, "2\t24\n", "2\n"),
         Prefix(", invalid / missing dynamic range column") + " (row 6, column 2)"},
        {"no layers", Replace(good, "2\t24\n", "0\t24\n"), Prefix(", no layers defined")},
        {"too many layers", Replace(good, "2\t24\n", "129\t24\n"), Prefix(", missing layer 129")},
        {"layer number", Replace(good, "2\t6\t1", "\t6\t1"),
         Prefix(", invalid / missing layer number column") + " (row 9, column 1)"},
        {"ascending layers", Replace(Replace(good, "2\t6\t1", "9\t6\t1"), "1\t6\t1", "2\t6\t1"),
         Prefix(", invalid layer 9")},
        {"VDR", Replace(good, "2\t6\t1", "2\t\t1"),
         Prefix(", invalid / missing VDR column") + " (row 9, column 2)"},
        {"env time", Replace(good, "2\t6\t1\t0.1", "2\t6\t1\t"),
         Prefix(", missing AmpEnv time") + " (row 9, column 4)"},
        {"env value", Replace(good, "0.1\t802", "0.1\tx"),
         Prefix(", Missing AmpEnv value") + " (row 9, column 5)"},
        {"env curve", Replace(good, "802\t0.5", "802\t"),
         Prefix(", missing AmpEnv curve") + " (row 9, column 6)"},
        {"layer section 0", Replace(good, " --- Layer 2 ---", " --- Layer 0 ---"),
         Prefix(", invalid layer 0")},
        {"layer section above n", Replace(good, " --- Layer 2 ---", " --- Layer 3 ---"),
         Prefix(", invalid layer 3")},
        {"duplicate layer", Replace(good, " --- Layer 2 ---", " --- Layer 1 ---"),
         Prefix(", duplicate layer 1")},
        {"slot column", Replace(good, "2\t\t\t\t", "x\t\t\t\t"),
         Prefix(", invalid / missing slot column") + " (row 17, column 1)"},
        {"slot range", Replace(good, "2\t\t\t\t", "2001\t\t\t\t"), Prefix(", invalid slot 2001")},
        {"negative slot", Replace(good, "2\t\t\t\t", "-1\t\t\t\t"), Prefix(", invalid slot -1")},
        {"duplicate slot", Replace(good, "2\t\t\t\t", "1\t\t\t\t"), Prefix(", duplicate slot 1")},
        {"jump definition", Replace(good, "2\t\t\t\t", "2\t100\t\t\t"),
         Prefix(", slot 2 has invalid jump definition")},
        {"loop point", Replace(good, "2\t\t\t\t", "2\t1000\t2\t1000\t"),
         Prefix(", slot 2, invalid loop point")},
        {"sample name", Replace(good, "2\t\t\t\t" + Sample("CL", 2) + ".omac", "2\t\t\t\t"),
         Prefix(", invalid / missing sample file name") + " (row 17, column 5)"},
        {"name below minimum", Replace(good, Sample("CL", 2) + ".omac", "short.omac"),
         Prefix(", sample name too short: short")},
        {"name too short for its code", Replace(good, Sample("CL", 2) + ".omac", "abcdefghijklmnopqrstuvw"),
         Prefix(", sample name too short: abcdefghijklmnopqrstuvw")},
        {"missing layer", Replace(good, " --- Layer 2 ---\n", ""), Prefix(", missing layer 2")},
        {"cyclic",
         Replace(Replace(good, slot1, "1\t10\t2\t0\t" + Sample("CL", 1) + "\n"), "2\t\t\t\t",
                 "2\t10\t1\t0\t"),
         "Invalid stack file format (" + kName + ", contains cyclic jump references)"},
        {"missing slot", Replace(good, "2\t\t\t\t", "2\t10\t7\t0\t"),
         "Invalid stack file format (" + kName + ", missing slot 7)"},
        {"slot beyond range", Replace(good, "2\t\t\t\t", "2\t10\t5000\t0\t"),
         "Invalid stack file format (" + kName + ", missing slot 5000)"},
    };
}

TEST_F(StackFile, EveryMalformedFileGivesItsMessage)
{
    // Each case must throw xZRFormatException with exactly its message. If it does not throw, the
    // case is flagged, and any other exception type fails the test.
    for (const cBadFile& bad : BadFiles())
    {
        try
        {
            Read(bad.fText);
            ADD_FAILURE() << bad.fWhat << ": accepted";
        }
        catch (const xZRFormatException& e)
        {
            EXPECT_EQ(std::string(e.what()), bad.fMessage) << bad.fWhat;
        }
    }
}

TEST_F(StackFile, KindOtherThanOneAndNonVersionFirstRow)
{
    try
    {
        CreateStack(kName, Version6(1), 2, 16.0f, 0, &fManager);
        ADD_FAILURE();
    }
    catch (const xZRFormatException& e)
    {
        // An unsupported kind gives the bare message, with no file name.
        EXPECT_STREQ(e.what(), "Invalid stack file");
    }
    // A first row that is no version line reads as version 1.
    const std::string text = "Stack\n1\t12\n\n\n0\n --- Layer 1 ---\n1\t\t\t\t" + Sample("CL", 1) + "\n";
    // This file has a single layer with dynamic range 12, so its VDR is the full 12.
    EXPECT_EQ(Read(text)->fLayers[0].fVDR, 12.0f);
}
} // namespace
