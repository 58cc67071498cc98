/*
 * Checks three things: how bitmap file names are parsed into drawing options, how the bitmap
 * creator copies an info block and decodes image bytes, and how a waveform picture is made from
 * sample data. Name parsing is table driven: each NameCase gives a name together with the frame
 * count, nine-slice flag, border and blend mode it must yield. Every waveform value checked here
 * follows one rule. A column's level is (height - 1) x (1 - rms), the row at its whole part gets
 * alpha (1 - fraction) x 255, rows below are opaque, rows above are transparent, and the gray is
 * 0x808080. The last test builds the picture from a wav through the shared resource cache.
 */
#include "engine/Gui/cQuilloGUIBitmap.h"

#include "engine/Gui/cQuilloSampleData.h"
#include "engine/Gui/cUseCachedResourceInScope.h"
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "tests/gui/DrawingTestSupport.h"
#include "tests/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

namespace
{
struct NameCase
{
    const char* fName;
    int32_t fFrames;
    bool fNineSlice;
    int32_t fBorder;
    int32_t fBlendMode;
};

class BitmapName : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(BitmapName, ReadsItsOptions)
{
    const NameCase& c = GetParam();
    cQuilloGUIBitmapInfo info;
    // The parser does not set this field, so it must still read 7 afterwards.
    info.fExtra1 = 7;
    parseBitmapFilenameForInfo(c.fName, info);
    EXPECT_EQ(info.fFrameCount, c.fFrames);
    EXPECT_EQ(info.fNineSlice, c.fNineSlice);
    EXPECT_EQ(info.fBorder, c.fBorder);
    EXPECT_EQ(info.fBlendMode, c.fBlendMode);
    EXPECT_EQ(info.fExtra1, 7);
}

// Options follow the double underscore, with or without _ between them, and the extension is
// ignored. fc0 still gives 1 frame, xp with no digits gives border 0, tr sets nine-slice, add
// gives blend 2 and screen gives 4 with the later one winning, and a name without __ keeps every
// default.
INSTANTIATE_TEST_SUITE_P(
    Names, BitmapName,
    ::testing::Values(NameCase{"knob__fc64_xp2.png", 64, false, 2, 0},
                      NameCase{"panel__tr.tga", 1, true, 0, 0}, NameCase{"glow__add_fc8.png", 8, false, 0, 2},
                      NameCase{"icon_small.png", 1, false, 0, 0}, NameCase{"meter__fc0.png", 1, false, 0, 0},
                      NameCase{"meter__fc12xp3.png", 12, false, 3, 0},
                      NameCase{"a__screen_add.png", 1, false, 0, 2}, NameCase{"a__screen", 1, false, 0, 4},
                      NameCase{"b__xp.png", 1, false, 0, 0}, NameCase{"b__fc1xp1screenaddtr", 1, true, 1, 2},
                      // Digits saturate instead of overflowing.
                      NameCase{"c__fc99999999999999999999_xp4294967296.png", INT_MAX, false, INT_MAX, 0}));

TEST(BitmapNameErrors, AnUnknownOptionThrowsWithTheWholeName)
{
    // Each name holds text after __ that is not an option, and the message must quote the whole
    // name rather than just the bad part.
    for (const char* name : {"logo__big.png", "x__fc2-", "x__tr_tr_q"})
    {
        cQuilloGUIBitmapInfo info;
        try
        {
            parseBitmapFilenameForInfo(name, info);
            // Reached only if no exception was thrown.
            ADD_FAILURE() << name;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), std::string("Expected _ while parsing bitmap name: ") + name);
        }
    }
}

TEST(QuilloGUIBitmap, TheCreatorCopiesTheInformationAndDecodesTheImage)
{
    // The fields in order are frame count 0, nine-slice, extra 1 and 2, border 2 and blend mode 4.
    cQuilloGUIBitmapInfo info{0, true, 5, 6, 2, 4};
    // A 2 x 6 image whose 12 pixels all hold the same word, so any pixel can be checked.
    const qrvimage::Bytes file = qrvimage::tgaOfWords(2, 6, std::vector<uint32_t>(12, 0xFF112233u));
    auto object = createQuilloGUIBitmap(int(file.size()), file.data(), "x.tga", &info);
    auto* bitmap = dynamic_cast<cQuilloGUIBitmap*>(object.get());
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->fFrameCount, 1); // a frame count below 1 is 1
    EXPECT_TRUE(bitmap->fNineSlice);
    EXPECT_EQ(bitmap->fExtra1, 5);
    EXPECT_EQ(bitmap->fExtra2, 6);
    EXPECT_EQ(bitmap->fBorder, 2);
    EXPECT_EQ(bitmap->fBlendMode, 4);
    EXPECT_EQ(bitmap->fCanvas.getWidth(), 2);
    // With one frame, the frame height is the whole image height.
    EXPECT_EQ(bitmap->getFrameHeight(), 6);
    EXPECT_EQ(bitmap->fCanvas.getPixels()[0], 0xFF112233u);

    const uint8_t junk[4] = {1, 2, 3, 4};
    // Undecodable bytes still give a bitmap object, only with an empty canvas of width 0.
    auto broken = createQuilloGUIBitmap(4, junk, "y.png", &info);
    EXPECT_EQ(dynamic_cast<cQuilloGUIBitmap*>(broken.get())->fCanvas.getWidth(), 0);
    // A file cut short, even to its header, is damaged too rather than drawn with what it lacks.
    for (const int length : {int(file.size()) - 1, 18})
    {
        auto cut = createQuilloGUIBitmap(length, file.data(), "z.tga", &info);
        EXPECT_EQ(dynamic_cast<cQuilloGUIBitmap*>(cut.get())->fCanvas.getWidth(), 0) << length;
    }
}

// Fills iFrames x iChannels samples with one value and sets the channel count; fChannels is not
// set.
cQuilloSampleData rampData(size_t iFrames, int iChannels, float iValue)
{
    cQuilloSampleData data;
    data.fSamples.assign(iFrames * size_t(iChannels), iValue);
    data.fNumChannels = iChannels;
    return data;
}

TEST(WaveformPixels, OneColumnPerHundredFramesOfTheFirstChannel)
{
    // 44,100 frames at width 441: columns of 100 frames; column 0 silent, column 1 at rms 0.5.
    cQuilloSampleData data = rampData(44100, 1, 0.0f);
    // Alternating +0.5 and -0.5 over frames 100 to 199 gives an rms of exactly 0.5.
    for (size_t i = 100; i < 200; ++i)
        data.fSamples[i] = (i % 2) ? 0.5f : -0.5f;
    std::vector<uint32_t> pixels;
    makeWaveformPixels(data, 441, 11, pixels);
    ASSERT_EQ(pixels.size(), 441u * 11u);
    // Row-major lookup: y x width + x.
    const auto at = [&](int x, int y) { return pixels[size_t(y) * 441 + size_t(x)]; };
    // The silent column: only its bottom pixel, fully opaque.
    EXPECT_EQ(at(0, 10), 0xFF808080u);
    EXPECT_EQ(at(0, 9), 0x00808080u);
    // rms 0.5: level 5, row 5 opaque (fraction 0), rows below opaque, above transparent.
    EXPECT_EQ(at(1, 4), 0x00808080u);
    EXPECT_EQ(at(1, 5), 0xFF808080u);
    EXPECT_EQ(at(1, 10), 0xFF808080u);
}

TEST(WaveformPixels, FractionalLevelsAndSizesThatAreNotMade)
{
    cQuilloSampleData data = rampData(4, 2, 0.25f); // stereo: the first channel's 4 values
    std::vector<uint32_t> pixels;
    // Width 1 and height 4, so all 4 frames of the first channel form one column with rms 0.25.
    makeWaveformPixels(data, 1, 4, pixels);
    // level 3 x 0.75 = 2.25: row 2 with alpha trunc(0.75 x 255) = 191.
    ASSERT_EQ(pixels.size(), 4u);
    EXPECT_EQ(pixels[1], 0x00808080u);
    EXPECT_EQ(pixels[2], 0xBF808080u);
    EXPECT_EQ(pixels[3], 0xFF808080u);
    // Wider than the samples: no frames per column, rms 0.
    makeWaveformPixels(data, 8, 2, pixels);
    EXPECT_EQ(pixels[8], 0xFF808080u);
    // Non-positive sides, a side above 16384, and 8192 x 4096 all leave the vector empty; in the
    // last case each side is allowed but the area is not.
    for (auto [w, h] :
         std::vector<std::pair<int, int>>{{0, 5}, {5, 0}, {-1, 5}, {16385, 1}, {1, 16385}, {8192, 4096}})
    {
        makeWaveformPixels(data, w, h, pixels);
        EXPECT_TRUE(pixels.empty()) << w << " x " << h;
    }
}

TEST(WaveformBitmap, PicturesTheWavThroughTheCacheAndKeepsTheFirstSize)
{
    qrvtest::QuilloRoot root;
    std::vector<float> samples(2000, 0.0f);
    for (size_t i = 0; i < 1000; i += 2)
        samples[i] = 1.0f; // left channel of the first 500 frames at peak
    // Stereo with 1000 frames. At width 2 each column covers 500 frames, so column 0 has a
    // left-channel rms of 1.0 before the peak is scaled to 0.758.
    root.write("app", "loop.wav", qrvtest::floatWav(2, samples));
    const std::shared_ptr<iQuilloGlobals> globals = getQuilloGlobals();
    ASSERT_TRUE(globals);
    cWaveformBitmapDescription description;
    description.fWidth = 2;
    description.fHeight = 10;
    std::strcpy(description.fDomain, "app");
    std::strcpy(description.fName, "loop.wav");
    description.fFlat = 1;
    // The cache builds the object from createQuilloGUIBitmapFromWav and the description's bytes,
    // under the key VirtualWavBitmap_0.
    auto entry = globals->getSharedUserResource(
        "app", "VirtualWavBitmap_0", true, &createQuilloGUIBitmapFromWav, &description, sizeof description);
    cUseCachedResourceInScope use(entry);
    auto* bitmap = use.as<cQuilloGUIBitmap>();
    ASSERT_NE(bitmap, nullptr);
    ASSERT_EQ(bitmap->fCanvas.getWidth(), 2);
    ASSERT_EQ(bitmap->fCanvas.getHeight(), 10);
    // Column 0 at 0.758 after scaling: level 9 x 0.242 = 2.178, row 2.
    EXPECT_EQ(bitmap->fCanvas.getPixels()[2 * 2] >> 24,
              uint32_t((1.0 - (9.0 * (1.0 - 0.758) - 2.0)) * 255.0));
    EXPECT_EQ(bitmap->fCanvas.getPixels()[1 * 2], 0x00808080u);
    // Column 1 silent.
    EXPECT_EQ(bitmap->fCanvas.getPixels()[9 * 2 + 1], 0xFF808080u);
    EXPECT_EQ(bitmap->fCanvas.getPixels()[8 * 2 + 1], 0x00808080u);

    // A second request under the same key returns the cached picture, so the new width is ignored.
    description.fWidth = 200;
    auto again = globals->getSharedUserResource(
        "app", "VirtualWavBitmap_0", true, &createQuilloGUIBitmapFromWav, &description, sizeof description);
    cUseCachedResourceInScope second(again);
    EXPECT_EQ(second.as<cQuilloGUIBitmap>()->fCanvas.getWidth(), 2);
}
} // namespace
