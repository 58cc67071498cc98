#include "engine/Gui/cLuaGGUIWindow.h"

#include "engine/Gui/cQuilloGUIBitmap.h"
#include "engine/Gui/cQuilloGUIFont.h"
#include "engine/Gui/cUseCachedResourceInScope.h"
#include "platform/common/LogUtils.h"
#include "tests/gui/DrawingTestSupport.h"
#include "tests/gui/WindowFixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace
{
std::string bytesOf(const qrvimage::Bytes& iBytes)
{
    return std::string(iBytes.begin(), iBytes.end());
}

std::string tga(int iWidth, int iHeight, uint32_t iWord)
{
    return bytesOf(qrvimage::tgaOfWords(iWidth, iHeight,
                                        std::vector<uint32_t>(size_t(iWidth) * size_t(iHeight), iWord)));
}

class WindowLoading : public WindowFixture
{
};

TEST_F(WindowLoading, BitmapsAppendAnIndexPerLoadAndShareOneObject)
{
    fDomains.write("app", "knob__fc4.tga", tga(2, 8, 0xFF336699u));
    build();
    const size_t before = fWindow->getBitmaps().size();
    const int first = fWindow->loadBitmap("app", "knob__fc4.tga", true, 1, 5, 6);
    EXPECT_EQ(first, static_cast<int>(before));
    EXPECT_EQ(fWindow->loadBitmap("app", "knob__fc4.tga", true, 9), first + 1);
    EXPECT_EQ(fWindow->loadBitmap("app", "missing.tga", true), -1);
    EXPECT_EQ(fWindow->getBitmaps().size(), before + 2);
    EXPECT_EQ(fWindow->getBitmaps()[size_t(first)], fWindow->getBitmaps()[size_t(first + 1)]);
    cUseCachedResourceInScope use(fWindow->getBitmaps()[size_t(first)]);
    auto* bitmap = use.as<cQuilloGUIBitmap>();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->fFrameCount, 4); // the name's option over the argument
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
    EXPECT_EQ(fWindow->loadFont("app", "none.tga", true), -1);
    ASSERT_EQ(fWindow->getFonts().size(), 2u);
    cUseCachedResourceInScope use(fWindow->getFonts()[0]);
    auto* font = use.as<cQuilloGUIFont>();
    ASSERT_NE(font, nullptr);
    ASSERT_NE(font->fFont, nullptr);
    EXPECT_EQ(font->fFont->height, 8);
    EXPECT_EQ(font->fValue, 0);
}

TEST_F(WindowLoading, WaveformBitmapsAreNamedAfterTheSampleIndex)
{
    fDomains.write("app", "hit.wav", qrvtest::floatWav(1, std::vector<float>(400, 0.5f)));
    build();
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
    EXPECT_EQ(fWindow->getBackBuffer().getPixels()[2 * 40 + 1], 0x123456u);
    fWindow->closeWindow();
    // Without a back buffer nothing is drawn and nothing fails.
    fWindow->drawFromFloatSpec(9, stream.data(), stream.size());
}
} // namespace
