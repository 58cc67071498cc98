// Image file loaders: the format is told by the first bytes; PNG goes through the PNG decoder, BMP and TGA
// through one uncompressed-row reader. Every byte is read through the sdFile, so a short file is read,
// never overrun.
#include "raster/sdFile.h"
#include "raster/sdPngDecoder.h"
#include "raster/sdImage.h"

#include <algorithm>
#include <new>
#include <vector>

namespace
{

// The image to fill: a new one, or the caller's object with its flags cleared. Null when the size is not
// allowed or memory runs out.
sdImage* makeImage(sdImage* iInto, int64_t iWidth, int64_t iHeight, bool iHasAlpha)
{
    const int32_t alphaFlag = iHasAlpha ? kImageHasAlpha : 0;
    if (!iInto)
        return sdImage::create(int32_t(iWidth), int32_t(iHeight), alphaFlag);
    iInto->flags = 0;
    if (!sdImageSizeAllowed(iWidth, iHeight))
        return nullptr;
    uint32_t* pixels = new (std::nothrow) uint32_t[size_t(iWidth) * size_t(iHeight)]();
    if (!pixels)
        return nullptr;
    iInto->width = int32_t(iWidth);
    iInto->height = int32_t(iHeight);
    iInto->pixels = pixels;
    iInto->flags = kImageOwnsPixels | alphaFlag;
    iInto->colour = 0;
    iInto->alpha = 0;
    iInto->resetClip();
    return iInto;
}

sdImage* loadPng(sdFile& iFile, sdImage* iInto)
{
    sdPngState state;
    std::vector<uint8_t> rgba;
    if (decodePng(state, rgba, iFile.getData(), size_t(iFile.getSize()), true) != 0)
        return nullptr;
    const size_t count = size_t(state.width) * size_t(state.height);
    bool hasAlpha = false;
    for (size_t i = 0; i < count && !hasAlpha; ++i)
        hasAlpha = rgba[i * 4 + 3] < 255;
    sdImage* image = makeImage(iInto, state.width, state.height, hasAlpha);
    if (!image)
        return nullptr;
    for (size_t i = 0; i < count; ++i)
    {
        const uint8_t* p = &rgba[i * 4];
        image->pixels[i] = (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
    return image;
}

int32_t readInt16(const uint8_t* iBytes)
{
    return int16_t(uint16_t(iBytes[0] | (iBytes[1] << 8)));
}

// Uncompressed BMP (iBmp) or TGA rows of 8, 24 or 32 bits; other depths stay 0 in an image of the header's
// full size. Pixels a short file does not reach stay 0, and the image is reported cut.
sdImage* loadBmpTga(sdFile& iFile, sdImage* iInto, bool iBmp, bool& oCut)
{
    uint8_t header[54] = {};
    const int32_t headerSize = iBmp ? 54 : 18;
    iFile.seek(0);
    iFile.read(header, headerSize);
    const int64_t width = readInt16(header + (iBmp ? 18 : 12));
    int64_t height = readInt16(header + (iBmp ? 22 : 14));
    const int bits = header[iBmp ? 28 : 16];
    bool topDown = false;
    if (iBmp)
    {
        topDown = height < 0;
        if (topDown)
            height = -height;
    }
    else
        topDown = (header[17] & 0x20) != 0;
    if (width <= 0 || height <= 0)
        return nullptr;
    sdImage* image = makeImage(iInto, width, height, bits == 32);
    if (!image)
        return nullptr;

    const int32_t rowLength = int32_t(bits * width / 8);
    const int64_t usedBytes = (width * (bits / 8)) % 4;
    const int32_t fill = (iBmp && usedBytes != 0) ? int32_t(4 - usedBytes) : 0;
    const int bytesPerPixel = bits / 8;
    const bool known = bits == 8 || bits == 24 || bits == 32;
    std::vector<uint8_t> row(size_t(rowLength) + 1);
    iFile.seek(headerSize);
    for (int64_t r = 0; r < height && !oCut; ++r)
    {
        const int32_t got = iFile.read(row.data(), rowLength);
        oCut = got < rowLength;
        if (got <= 0)
            break;
        uint32_t* out = image->pixels + size_t(topDown ? r : height - 1 - r) * size_t(width);
        const int64_t complete = known ? std::min<int64_t>(width, got / bytesPerPixel) : 0;
        for (int64_t x = 0; x < complete; ++x)
        {
            const uint8_t* p = &row[size_t(x * bytesPerPixel)];
            if (bits == 8)
                out[x] = uint32_t(p[0]) * 0x010101u;
            else if (bits == 24)
                out[x] = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
            else
                out[x] = (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
        }
        iFile.skip(fill);
    }
    // The pixels a cut file lacks are to show as fully transparent, so a picture whose pixels are otherwise
    // opaque takes the alpha flag. Grey pixels carry alpha 0 themselves: there the flag would hide them all.
    if (oCut && bits != 8)
        image->flags |= kImageHasAlpha;
    return image;
}

} // namespace

sdImage* sdImage::load(sdFile& iFile, sdImage* iInto, bool* oCut)
{
    bool cut = false;
    if (oCut)
        *oCut = false;
    try
    {
        // The format is told by the first 12 bytes; a shorter file reads as zeros beyond its end.
        uint8_t head[12] = {};
        iFile.seek(0);
        iFile.read(head, sizeof(head));
        if (head[0] == 137 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G')
            return loadPng(iFile, iInto);
        if ((head[0] == 'B' && head[1] == 'M') || (head[0] == 0 && head[1] <= 1))
        {
            sdImage* image = loadBmpTga(iFile, iInto, head[0] == 'B', cut);
            if (oCut && image)
                *oCut = cut;
            return image;
        }
    }
    catch (const std::bad_alloc&)
    {
    }
    return nullptr;
}
