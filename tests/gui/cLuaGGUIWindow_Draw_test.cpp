/*
 * Tests how the window loads bitmaps, fonts and waveform images, and how its draw pass turns dirty
 * rectangles into update regions over the back buffer. The loading tests check the indices
 * returned, any sharing of loaded objects, and the fallback to the built-in font when the default
 * font file is damaged. The draw tests open a window, mark rectangles dirty and flush them, then
 * call draw. The pass sets the clip globals, calls the script's draw function and interprets the
 * GUIPrimitives records it leaves. Each test checks the back-buffer pixels, the regions returned,
 * the alerts raised and the draw list kept for later passes.
 */
#include "engine/Gui/cLuaGGUIWindow.h"

#include "engine/Gui/cQuilloGUIBitmap.h"
#include "engine/Gui/cQuilloGUIFont.h"
#include "engine/Gui/cUseCachedResourceInScope.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Alert.h"
#include "tests/common/LogCapture.h"
#include "tests/gui/DrawingTestSupport.h"
#include "tests/gui/WindowFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>

namespace
{
using qrvtest::bytesOf;
using qrvtest::tgaFile;

class WindowLoading : public WindowFixture
{
};

TEST_F(WindowLoading, BitmapsAppendAnIndexPerLoadAndShareOneObject)
{
    // A 2-by-8 image whose name carries the "__fc4" option.
    fDomains.write("app", "knob__fc4.tga", tgaFile(2, 8, 0xFF336699u));
    build();
    const size_t before = fWindow->getBitmaps().size();
    // The new index is the count of bitmaps loaded before it.
    const int first = fWindow->loadBitmap("app", "knob__fc4.tga", true, 1, 5, 6);
    EXPECT_EQ(first, static_cast<int>(before));
    // Loading the same file again appends a new index, and both indices refer to one object.
    EXPECT_EQ(fWindow->loadBitmap("app", "knob__fc4.tga", true, 9), first + 1);
    // A missing file answers -1 and appends nothing.
    EXPECT_EQ(fWindow->loadBitmap("app", "missing.tga", true), -1);
    EXPECT_EQ(fWindow->getBitmaps().size(), before + 2);
    EXPECT_EQ(fWindow->getBitmaps()[size_t(first)], fWindow->getBitmaps()[size_t(first + 1)]);
    cUseCachedResourceInScope use(fWindow->getBitmaps()[size_t(first)]);
    auto* bitmap = use.as<cQuilloGUIBitmap>();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->fFrameCount, 4); // the name's option over the argument
    // The 8 rows split over 4 frames give a frame height of 2.
    EXPECT_EQ(bitmap->getFrameHeight(), 2);
    EXPECT_EQ(bitmap->fExtra1, 5);
    EXPECT_EQ(bitmap->fExtra2, 6);
    // A bad option fails before the lookup, even for a missing file.
    EXPECT_THROW(fWindow->loadBitmap("app", "gone__big.tga", true), std::runtime_error);
    EXPECT_EQ(fWindow->getBitmaps().size(), before + 2);
}

TEST_F(WindowLoading, FontsAppendAnIndexOrAnswerMinusOne)
{
    const qrvimage::FontImage image = qrvimage::solidGlyphFont(2, std::vector<int>(10, 3), 8, 1, 7);
    fDomains.write("app", "small.tga", bytesOf(qrvimage::tgaOfWords(image.width, image.height, image.words)));
    build();
    EXPECT_EQ(fWindow->loadFont("app", "small.tga", true), 0);
    EXPECT_EQ(fWindow->loadFont("app", "small.tga", true), 1);
    // A missing font answers -1, so only the two loads are kept.
    EXPECT_EQ(fWindow->loadFont("app", "none.tga", true), -1);
    ASSERT_EQ(fWindow->getFonts().size(), 2u);
    cUseCachedResourceInScope use(fWindow->getFonts()[0]);
    auto* font = use.as<cQuilloGUIFont>();
    ASSERT_NE(font, nullptr);
    ASSERT_NE(font->fFont, nullptr);
    EXPECT_EQ(font->fFont->height, 8);
    EXPECT_EQ(font->fValue, 0);
}

// The window's own font file, whole, cut short, empty or not an image: a damaged one leaves the built-in
// font, as a missing one does, and the log names it once.
TEST_F(WindowLoading, ADamagedDefaultFontFileGivesTheBuiltInFont)
{
    const qrvimage::FontImage image = qrvimage::solidGlyphFont(2, std::vector<int>(95, 3), 8, 1, 7);
    const std::string whole = bytesOf(qrvimage::tgaOfWords(image.width, image.height, image.words));
    sdImage* builtIn = nullptr;
    ASSERT_TRUE(sdImage::createBuiltInFont(&builtIn));
    const int32_t builtInHeight = builtIn->height;
    sdImage::release(&builtIn);
    // The built-in font's height must differ from 8, or the test could not tell the two fonts
    // apart.
    ASSERT_NE(builtInHeight, 8);
    const struct
    {
        std::string fFile;
        const char* fFault; // nullptr: the file's own font
    } cases[] = {{whole, nullptr},
                 {whole.substr(0, whole.size() / 2), "the file is cut short"},
                 {whole.substr(0, 18), "the file is cut short"},
                 {"", "the file is empty"},
                 {"this is not an image", "not a font image"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fFile.size());
        fDomains.write("app", "gen_font9.tga", c.fFile);
        // Both the window and the store are dropped so each case builds afresh and reads the font
        // file again.
        fWindow.reset();
        fStore.reset();
        // The capture starts before build so that the font's messages are caught.
        qrvtest::LogCapture log;
        build();
        sdImage* const font = fWindow->getDefaultFont();
        ASSERT_NE(font, nullptr);
        size_t named = 0, withFault = 0;
        for (const std::string& line : log.messages())
            if (line.find("cannot read the font gen_font9.tga") != std::string::npos)
            {
                ++named;
                // Counts a named line only when the case has a fault and the line states it.
                withFault += c.fFault && line.find(c.fFault) != std::string::npos;
            }
        if (c.fFault)
        {
            EXPECT_EQ(font->height, builtInHeight);
            EXPECT_EQ(named, 1u);
            EXPECT_EQ(withFault, 1u);
        }
        else
        {
            EXPECT_EQ(font->height, 8);
            EXPECT_EQ(named, 0u);
        }
    }
}

TEST_F(WindowLoading, WaveformBitmapsAreNamedAfterTheSampleIndex)
{
    fDomains.write("app", "hit.wav", qrvtest::floatWav(1, std::vector<float>(400, 0.5f)));
    build();
    // Both calls use sample index 0, so the second gets the bitmap made for the first, 100 by 20
    // rather than 200 by 40, under a different index.
    const int first = fWindow->appendWaveformBitmap(0, 100, 20, "app", "hit.wav", true);
    const int second = fWindow->appendWaveformBitmap(0, 200, 40, "app", "hit.wav", true);
    EXPECT_NE(first, second);
    for (int index : {first, second})
    {
        cUseCachedResourceInScope use(fWindow->getBitmaps()[size_t(index)]);
        ASSERT_NE(use.as<cQuilloGUIBitmap>(), nullptr);
        EXPECT_EQ(use.as<cQuilloGUIBitmap>()->fCanvas.getWidth(), 100);
        EXPECT_EQ(use.as<cQuilloGUIBitmap>()->fCanvas.getHeight(), 20);
    }
    // Keys that the description cannot hold are refused.
    EXPECT_EQ(fWindow->appendWaveformBitmap(1, 10, 10, "longdomain", "hit.wav", true), -1);
    EXPECT_EQ(fWindow->appendWaveformBitmap(1, 10, 10, "app", std::string(256, 'a'), true), -1);
}

TEST_F(WindowLoading, TheWindowInterpretsStreamsOntoItsBackBuffer)
{
    build(40, 30);
    fWindow->openWindow(nullptr, &fHost);
    const std::vector<float> stream{1002, 1, 2, 3, 4, 0x123456, 1, 0, 0};
    fWindow->drawFromFloatSpec(9, stream.data(), stream.size());
    // Row 2, column 1 of the 40-wide buffer is 2 * 40 + 1.
    EXPECT_EQ(fWindow->getBackBuffer().getPixels()[2 * 40 + 1], 0x123456u);
    fWindow->closeWindow();
    // Without a back buffer nothing is drawn and nothing fails.
    fWindow->drawFromFloatSpec(9, stream.data(), stream.size());
}
} // namespace

namespace
{
// Computed once, as the prefix every draw-pass alert is compared against.
const std::string kGeneralMessage = GetGeneralErrorMessage(false);

class DrawPass : public WindowFixture
{
protected:
    std::vector<cGUIUpdateRegion> paint()
    {
        std::vector<cGUIUpdateRegion> regions;
        // Regions are filled only for rectangles flushed before this call.
        fWindow->draw(0, 0, 0, 0, regions);
        return regions;
    }
    void open(int iWidth = 800, int iHeight = 600)
    {
        build(iWidth, iHeight);
        fWindow->openWindow(nullptr, &fHost);
    }
    void dirty(int iX, int iY, int iWidth, int iHeight)
    {
        // Flushing is needed, or the rectangle is not in the list the next draw reads.
        fWindow->addDirtyRect(iX, iY, iWidth, iHeight);
        fWindow->flushRepaint();
    }
    void setBig(bool iBig)
    {
        fStore->setFloat(Model::findOrCreateFloatObject(fStore, "big_debug", 0.0f), iBig ? 1.0f : 0.0f);
    }
    // Each colour byte of the pixel within one of the word's.
    static bool near(uint32_t iPixel, uint32_t iWord)
    {
        for (int shift = 0; shift < 32; shift += 8)
            if (std::abs(int((iPixel >> shift) & 0xFF) - int((iWord >> shift) & 0xFF)) > 1)
                return false;
        return true;
    }
    uint32_t pixel(int iX, int iY)
    {
        const sdCanvas& canvas = fWindow->getBackBuffer();
        // Pixels are stored row by row, so (x, y) is y * width + x.
        return canvas.getPixels()[size_t(iY) * size_t(canvas.getWidth()) + size_t(iX)];
    }
};

TEST_F(DrawPass, RegionsPointIntoTheBackBuffer)
{
    open();
    run("calls = '' function draw() calls = calls .. clipX1 .. ',' .. clipY1 .. ',' .. clipX2 .. ',' .. "
        "clipY2 .. "
        "' ' end");
    // The first pass paints the whole window; the second has nothing to paint and calls no draw.
    ASSERT_EQ(paint().size(), 1u); // the whole window from opening
    run("calls = ''");
    EXPECT_TRUE(paint().empty());
    EXPECT_EQ(run("return calls"), "");

    dirty(10, 20, 30, 40);
    dirty(500, 300, 20, 10);
    const std::vector<cGUIUpdateRegion> regions = paint();
    ASSERT_EQ(regions.size(), 2u);
    // The clip globals hold the corners, with x2 = x + width: 10 + 30 = 40 and 20 + 40 = 60.
    EXPECT_EQ(run("return calls"), "10,20,40,60 500,300,520,310 ");
    EXPECT_EQ(regions[0].fX, 10);
    EXPECT_EQ(regions[0].fY, 20);
    EXPECT_EQ(regions[0].fWidth, 30);
    EXPECT_EQ(regions[0].fHeight, 40);
    // 800 pixels of 4 bytes make a stride of 3200, so the offset is 20 * 3200 + 10 * 4 = 64040.
    EXPECT_EQ(regions[0].fStride, 3200);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(regions[0].fPixels) -
                  reinterpret_cast<const uint8_t*>(fWindow->getBackBuffer().getPixels()),
              64040);
    EXPECT_EQ(regions[1].fX, 500);
    EXPECT_TRUE(fWindow->getDrawList().empty());
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

TEST_F(DrawPass, TheScriptsRecordsAreDrawnAndAlphaIsOpaque)
{
    open(40, 30);
    paint();
    run("function draw() GUIPrimitives = {1002, 2, 3, 4, 5, 0x123456, 1, 0, 0} GUIPrimitivesN = 9 end");
    dirty(0, 0, 40, 30);
    ASSERT_EQ(paint().size(), 1u);
    // The drawn pixel gets alpha 0xFF, while the pixel outside the record stays opaque black.
    EXPECT_EQ(pixel(2, 3), 0xFF123456u);
    EXPECT_EQ(pixel(6, 3), 0xFF000000u);
    // A record cut short at the end of the script's count is read into the spare entries.
    run("function draw() GUIPrimitives = {1002, 10, 10, 2, 2, 0xFFFFFF} GUIPrimitivesN = 6 end");
    dirty(0, 0, 40, 30);
    paint();
    EXPECT_EQ(pixel(10, 10), 0xFF000000u); // its alpha reads 0 there
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

TEST_F(DrawPass, AScriptWithoutDrawStillHasItsRecordsInterpreted)
{
    open(40, 30);
    // No draw function is set; the records left in the globals are still read.
    run("GUIPrimitives = {1002, 0, 0, 4, 4, 0xFF, 1, 0, 0} GUIPrimitivesN = 9");
    dirty(0, 0, 10, 10);
    paint();
    EXPECT_EQ(pixel(1, 1), 0xFF0000FFu);
}

struct PrimitivesCase
{
    const char* fLabel;
    const char* fScript;
    const char* fError; // empty: the pass completes and nothing is drawn
};

class DrawPassPrimitives : public DrawPass, public ::testing::WithParamInterface<PrimitivesCase>
{
};

TEST_P(DrawPassPrimitives, CountsAndTablesAreChecked)
{
    const PrimitivesCase& c = GetParam();
    open(40, 30);
    paint();
    run(std::string("GUIPrimitives = {1002, 0, 0, 4, 4, 0xFF, 1, 0, 0} ") + c.fScript);
    dirty(0, 0, 10, 10);
    const std::vector<cGUIUpdateRegion> regions = paint();
    // In every case nothing is drawn into the region.
    EXPECT_EQ(pixel(1, 1), 0xFF000000u);
    if (std::string(c.fError).empty())
    {
        EXPECT_EQ(regions.size(), 1u);
        EXPECT_TRUE(fAlerts.fTexts.empty());
        EXPECT_TRUE(fWindow->getDrawList().empty());
        return;
    }
    EXPECT_TRUE(regions.empty());
    ASSERT_EQ(fAlerts.fTexts.size(), 1u);
    // A failing pass returns no regions and keeps its list, so the next paint can retry it.
    EXPECT_EQ(fAlerts.fTexts[0], kGeneralMessage + "cLuaGGUIWindow draw caught exception: " + c.fError);
    // The list stays for the next paint.
    EXPECT_EQ(fWindow->getDrawList().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DrawPassPrimitives,
    ::testing::Values(
        PrimitivesCase{"zero", "GUIPrimitivesN = 0", ""},
        PrimitivesCase{"negative", "GUIPrimitivesN = -50", ""},
        PrimitivesCase{"missing", "GUIPrimitivesN = nil", "draw() missing GUIPrimitivesN!"},
        PrimitivesCase{"text", "GUIPrimitivesN = 'nine'", "draw() missing GUIPrimitivesN!"},
        PrimitivesCase{"noTable", "GUIPrimitivesN = 9 GUIPrimitives = 5", "draw() missing GUIPrimitives!"},
        PrimitivesCase{"tooLarge", "GUIPrimitivesN = 4194305", "draw() GUIPrimitivesN too large!"}),
    [](const auto& iInfo) { return std::string(iInfo.param.fLabel); });

// A script's metatable on its globals may raise when the pass sets the clip globals or reads the records:
// the pass ends with that error and the list stays, the process and the script environment go on.
struct GlobalsErrorCase
{
    const char* fLabel;
    const char* fScript;
    const char* fError;
};

class DrawPassGlobals : public DrawPass, public ::testing::WithParamInterface<GlobalsErrorCase>
{
};

TEST_P(DrawPassGlobals, AnErrorInTheScriptsGlobalsEndsOnlyThePass)
{
    const GlobalsErrorCase& c = GetParam();
    build(40, 30);
    run(c.fScript);
    fWindow->openWindow(nullptr, &fHost);
    EXPECT_TRUE(paint().empty());
    ASSERT_EQ(fAlerts.fTexts.size(), 1u);
    EXPECT_EQ(fAlerts.fTexts[0].find(kGeneralMessage + "cLuaGGUIWindow draw caught exception: "), 0u)
        << fAlerts.fTexts[0];
    EXPECT_NE(fAlerts.fTexts[0].find(c.fError), std::string::npos) << fAlerts.fTexts[0];
    EXPECT_EQ(fWindow->getDrawList().size(), 1u);
    // A call that counts its arguments shows that the script environment still runs after the
    // failure.
    EXPECT_EQ(run("return tostring(select('#', 1, 2))"), "2");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DrawPassGlobals,
    ::testing::Values(GlobalsErrorCase{"readingTheCount",
                                       "profilingStartup = false function draw() end GUIPrimitivesN = nil "
                                       "setmetatable(_G, {__index = function(t, k) "
                                       "if k == 'GUIPrimitivesN' then error('hidden count') end end})",
                                       "hidden count"},
                      GlobalsErrorCase{"settingTheClip",
                                       "clipX1 = nil setmetatable(_G, {__newindex = function(t, k) "
                                       "if k == 'clipX1' then error('read-only clip') end end})",
                                       "read-only clip"}),
    [](const auto& iInfo) { return std::string(iInfo.param.fLabel); });

TEST_F(DrawPass, AFailingDrawAlertsOnceAndLaterPassesOnlyPaintTheBackground)
{
    open(40, 30);
    run("reads = 0 function draw() error('broken face') end "
        "setmetatable(_G, {__index = function(t, k) if k == 'GUIPrimitivesN' then reads = reads + 1 end "
        "end})");
    paint();
    ASSERT_EQ(fAlerts.fTexts.size(), 1u);
    EXPECT_NE(fAlerts.fTexts[0].find("cLuaGGUIWindow lua draw exception: "), std::string::npos);
    EXPECT_NE(fAlerts.fTexts[0].find("broken face"), std::string::npos);
    // The draw error leaves the window not booted.
    EXPECT_FALSE(fWindow->isBooted());
    dirty(0, 0, 5, 5);
    EXPECT_EQ(paint().size(), 1u);
    EXPECT_EQ(fAlerts.fTexts.size(), 1u);
    // Later passes still return the region, but the script is no longer called and the record
    // count is not read.
    EXPECT_EQ(run("return tostring(reads)"), "0");
}

// Paints while its alert is open, as a host's paint may come while the box is up.
class PaintingAlert : public iAlertPresenter
{
public:
    explicit PaintingAlert(std::function<void()> iWhileOpen) : fWhileOpen(std::move(iWhileOpen)) {}
    bool showAlertBox(const std::string&, const std::string&) override
    {
        // Calls the painting hook from inside the alert, before it returns.
        fWhileOpen();
        return true;
    }
    void showErrorBox(const std::string&, const std::string&) override { fWhileOpen(); }

private:
    std::function<void()> fWhileOpen;
};

TEST_F(DrawPass, WhileAnAlertIsOpenNothingIsPaintedAndTheListWaits)
{
    open(40, 30);
    paint();
    dirty(0, 0, 10, 10);
    size_t regionsWhileOpen = 99;
    PaintingAlert alert([&] { regionsWhileOpen = paint().size(); });
    // The alert is shown with this presenter, then the fixture's own presenter is put back.
    SetAlertPresenter(&alert);
    ShowAlert("busy");
    SetAlertPresenter(&fAlerts);
    // A paint made while the box is open returns no regions.
    EXPECT_EQ(regionsWhileOpen, 0u);
    EXPECT_EQ(fWindow->getDrawList().size(), 1u);
    EXPECT_EQ(paint().size(), 1u);
}

TEST_F(DrawPass, AListKeptAcrossCloseIsDroppedAtOpen)
{
    build(800, 600);
    setBig(true);
    fWindow->openWindow(nullptr, &fHost);
    // The rectangle lies outside 800 by 600 and is marked only in the big layout.
    dirty(1000, 700, 100, 50);
    fWindow->closeWindow();
    setBig(false);
    fWindow->openWindow(nullptr, &fHost);
    const std::vector<cGUIUpdateRegion> regions = paint();
    ASSERT_EQ(regions.size(), 1u);
    // Reopening in the normal layout drops the old list and paints only the whole 800-wide window.
    EXPECT_EQ(regions[0].fWidth, 800);
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

TEST_F(DrawPass, ANominalBackgroundLeavesGreyStripsInTheBigLayout)
{
    fDomains.write("app", "gen_back.tga", tgaFile(800, 600, 0xFF405060u));
    build(800, 600);
    setBig(true);
    fWindow->openWindow(nullptr, &fHost);
    ASSERT_NE(fWindow->getBackgroundBitmapIndex(), -1);
    // In the big layout the back buffer is 1200 wide, and at least 800 high, as the pixel read at
    // row 799 shows.
    ASSERT_EQ(fWindow->getBackBuffer().getWidth(), 1200);
    paint();
    EXPECT_TRUE(near(pixel(0, 0), 0xFF405060u)) << std::hex << pixel(0, 0);
    EXPECT_TRUE(near(pixel(799, 599), 0xFF405060u));
    // Outside the background's nominal 800 by 600 the buffer is painted 0xFF222222.
    EXPECT_EQ(pixel(800, 0), 0xFF222222u);
    EXPECT_EQ(pixel(1199, 799), 0xFF222222u);
    EXPECT_EQ(pixel(0, 600), 0xFF222222u);
}

TEST_F(DrawPass, AnotherBackgroundSizeIsStretchedOverTheBuffer)
{
    fDomains.write("app", "gen_back.tga", tgaFile(2, 2, 0xFF405060u));
    open(40, 30);
    paint();
    // A 2-by-2 image covers the whole 40-by-30 buffer, corner to corner.
    EXPECT_TRUE(near(pixel(0, 0), 0xFF405060u)) << std::hex << pixel(0, 0);
    EXPECT_TRUE(near(pixel(39, 29), 0xFF405060u));
}

TEST_F(DrawPass, OverlaysForTracingMeasuringAndDebugTints)
{
    open(300, 200);
    paint();
    SetTraceEnabled(true);
    dirty(0, 150, 300, 50);
    paint();
    SetTraceEnabled(false);
    // The banner's red text along the bottom, and the whole window asked again for the switch.
    bool red = false;
    for (int y = 180; y < 200; ++y)
        for (int x = 40; x < 120; ++x)
            red = red || ((pixel(x, y) >> 16) & 0xFF) > 0x80 + ((pixel(x, y) >> 8) & 0xFF);
    EXPECT_TRUE(red);
    // Turning tracing on queued one repaint of the whole window.
    EXPECT_EQ(fWindow->getPendingRepaints().size(), 1u);

    set("MeasurePerformance", 7);
    dirty(0, 0, 300, 100);
    paint();
    EXPECT_EQ(pixel(186, 6), 0xFF000000u);
    EXPECT_NE(pixel(60, 34), 0xFF000000u); // the baseline under the histories' strokes

    set("MeasurePerformance", 0);
    // The tracing switch asked for the whole window once more.
    fWindow->flushRepaint();
    paint();
    set("DebugRenderArea", 1);
    dirty(200, 100, 10, 10);
    paint();
    // Every colour byte in the tinted area stays below 0x40 but is not black, and the pixel just
    // left of the area is untouched.
    EXPECT_EQ(pixel(200, 100) & 0xC0C0C0u, 0u);
    EXPECT_NE(pixel(200, 100), 0xFF000000u);
    EXPECT_EQ(pixel(199, 100), 0xFF000000u);
}
} // namespace
