// Font images: the bytes as a font image scanned with the spacing taken from the image, then a text from
// the same bytes measured, laid out in a text box and drawn with flags, widths and a spacing from them.
#include "raster/sdBlend.h"
#include "raster/sdCanvas.h"
#include "raster/sdFont.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    if (iSize < 8 || iSize > (1u << 24))
        return 0;
    // An exactly sized copy, so a read past the end is caught.
    const std::vector<uint8_t> bytes(iData, iData + iSize);
    sdImage* font = nullptr;
    const bool loaded =
        sdImage::loadFontFromMemory(&font, int32_t(bytes.size()), bytes.data(), kSpacingFromImage);
    if (loaded)
    {
        // Controls from the last bytes, the text from up to 700 bytes before them.
        const uint8_t* control = bytes.data() + iSize - 8;
        const int32_t flagBits[] = {kTextCentre, kTextRight, kTextWrap, kTextClipToBox, kTextMeasureRun};
        int32_t flags = 0;
        for (int i = 0; i < 5; ++i)
            if (control[0] & (1 << i))
                flags |= flagBits[i];
        const int32_t width = int8_t(control[1]) * 3;
        const int32_t height = int8_t(control[2]) * 3;
        const int32_t spacing = int8_t(control[3]) / 8;
        const size_t textLength = std::min<size_t>(iSize - 8, 700);
        const std::string text(reinterpret_cast<const char*>(control - textLength), textLength);

        sdTextBox* box = nullptr;
        sdTextBox::create(&box, text.c_str(), &font, control[4] & 1 ? -1 : width,
                          control[4] & 2 ? -1 : height, flags, spacing);
        sdTextBox::getWidth(&box);
        sdTextBox::getHeight(&box);
        sdTextBox::layout(&box, text.c_str() + textLength / 2, kSpacingFromImage);
        sdTextBox::release(&box);

        sdCanvas canvas;
        canvas.createImage(64, 32, 0, nullptr, -1, 0);
        canvas.setClip({1, 2, 60, 28});
        canvas.drawText(text.c_str(), &font, int8_t(control[5]), int8_t(control[6]), {-2, 3, width, height},
                        0x808080 + control[7], flags & ~kTextMeasureRun, spacing, control[7] % 13,
                        control[4]);
        canvas.drawTextLine(text.c_str(), &font, 32, 16, 0xFFFFFF, flags & (kTextCentre | kTextRight),
                            spacing, eBlendMode_ColorMask, 255);
    }
    sdImage::release(&font);
    return 0;
}
