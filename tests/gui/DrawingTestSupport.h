#pragma once
// Drawing tests without a script environment: a context over a small back buffer, resource entries that
// hold ready-made objects, bitmaps and fonts from words, and WAV images made by code.
#include "engine/Gui/cGUIDrawingContext.h"
#include "engine/Gui/cQuilloGUIBitmap.h"
#include "engine/Gui/cQuilloGUIFont.h"
#include "raster/sdFont.h"
#include "tests/raster/FontImages.h"
#include "tests/raster/RasterTestSupport.h"
#include "tests/support/WavImages.h"

#include <memory>
#include <string>
#include <vector>

namespace qrvtest
{
// A cache entry holding an object made beforehand; counts its acquires and releases.
class HeldResource : public iSharedUserResource
{
public:
    explicit HeldResource(std::shared_ptr<iUserResourceBase> iObject) : fObject(std::move(iObject)) {}
    iUserResourceBase* acquire() override
    {
        ++fAcquires;
        return fObject.get();
    }
    void release() override { ++fReleases; }
    std::shared_ptr<iUserResourceBase> fObject;
    int fAcquires = 0;
    int fReleases = 0;
};

// The bytes of an image file, as content is written.
inline std::string bytesOf(const qrvimage::Bytes& iBytes)
{
    return std::string(iBytes.begin(), iBytes.end());
}

// A TGA file of width x height pixels, all of the one word.
inline std::string tgaFile(int iWidth, int iHeight, uint32_t iWord)
{
    return bytesOf(qrvimage::tgaOfWords(iWidth, iHeight,
                                        std::vector<uint32_t>(size_t(iWidth) * size_t(iHeight), iWord)));
}

inline std::shared_ptr<cQuilloGUIBitmap> makeBitmap(int iWidth, int iHeight,
                                                    const std::vector<uint32_t>& iWords, int iFrames = 1)
{
    auto bitmap = std::make_shared<cQuilloGUIBitmap>();
    bitmap->fCanvas.createImage(iWidth, iHeight, kImageHasAlpha, iWords.data(), -1, 0);
    bitmap->fFrameCount = iFrames;
    return bitmap;
}

// A font of solid glyphs 3 pixels wide and 8 high (rows 1 to 6 inked).
inline std::shared_ptr<cQuilloGUIFont> makeSolidFont()
{
    auto font = std::make_shared<cQuilloGUIFont>();
    const qrvimage::FontImage image = qrvimage::solidGlyphFont(2, std::vector<int>(95, 3), 8, 1, 7);
    const qrvimage::Bytes file = qrvimage::tgaOfWords(image.width, image.height, image.words);
    sdImage::loadFontFromMemory(&font->fFont, int32_t(file.size()), file.data(), kSpacingFromImage);
    return font;
}

// A context over a width x height back buffer of opaque black, with the built-in font as default.
class DrawingBench
{
public:
    DrawingBench(int iWidth = 64, int iHeight = 48)
    {
        const std::vector<uint32_t> black(size_t(iWidth) * size_t(iHeight), 0xFF000000u);
        fContext.fBackBuffer.createImage(iWidth, iHeight, 0, black.data(), -1, 0);
        sdImage::createBuiltInFont(&fContext.fDefaultFont);
    }
    // Interprets the whole stream (count = size).
    void run(const std::vector<float>& iStream)
    {
        fContext.drawFromFloatSpec(static_cast<int>(iStream.size()), iStream.data(), iStream.size());
    }
    uint32_t pixel(int iX, int iY) const
    {
        return fContext.fBackBuffer
            .getPixels()[size_t(iY) * size_t(fContext.fBackBuffer.getWidth()) + size_t(iX)];
    }
    std::shared_ptr<HeldResource> addBitmap(std::shared_ptr<cQuilloGUIBitmap> iBitmap)
    {
        auto held = std::make_shared<HeldResource>(std::move(iBitmap));
        fContext.fBitmaps.push_back(held);
        return held;
    }
    std::shared_ptr<HeldResource> addFont(std::shared_ptr<cQuilloGUIFont> iFont)
    {
        auto held = std::make_shared<HeldResource>(std::move(iFont));
        fContext.fFonts.push_back(held);
        return held;
    }
    sdRect clip() const
    {
        sdRect rect;
        fContext.fBackBuffer.getClip(rect);
        return rect;
    }

    cGUIDrawingContext fContext;
};
} // namespace qrvtest
