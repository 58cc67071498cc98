#pragma once
// Writers of PNG, BMP and TGA bytes for the raster tests and the loaders' fuzz seeds. The PNG writer
// stores its deflate data in stored blocks and keeps the chunks as a list, so a test can edit any byte
// of a valid file and know which rule it breaks.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qrvimage
{

using Bytes = std::vector<uint8_t>;

inline uint32_t crc32(const uint8_t* iData, size_t iSize, uint32_t iCrc = 0)
{
    uint32_t crc = ~iCrc;
    for (size_t i = 0; i < iSize; ++i)
    {
        crc ^= iData[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

inline uint32_t adler32(const Bytes& iData)
{
    uint32_t a = 1, b = 0;
    for (uint8_t byte : iData)
    {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

inline void appendBE(Bytes& ioBytes, uint32_t iValue, int iCount)
{
    for (int i = iCount - 1; i >= 0; --i)
        ioBytes.push_back(uint8_t(iValue >> (8 * i)));
}

inline void appendLE(Bytes& ioBytes, uint32_t iValue, int iCount)
{
    for (int i = 0; i < iCount; ++i)
        ioBytes.push_back(uint8_t(iValue >> (8 * i)));
}

// A zlib stream of stored blocks of at most iBlockSize bytes (at least one block, even when empty).
inline Bytes zlibStored(const Bytes& iData, size_t iBlockSize = 65535)
{
    Bytes out = {0x78, 0x01};
    size_t position = 0;
    do
    {
        const size_t n = std::min(iBlockSize, iData.size() - position);
        const bool last = position + n == iData.size();
        out.push_back(last ? 1 : 0);
        appendLE(out, uint32_t(n), 2);
        appendLE(out, uint32_t(~n & 0xFFFF), 2);
        out.insert(out.end(), iData.begin() + long(position), iData.begin() + long(position + n));
        position += n;
    } while (position < iData.size());
    appendBE(out, adler32(iData), 4);
    return out;
}

struct Chunk
{
    std::string type;
    Bytes data;
};

inline Bytes pngFromChunks(const std::vector<Chunk>& iChunks)
{
    Bytes out = {137, 'P', 'N', 'G', 13, 10, 26, 10};
    for (const Chunk& chunk : iChunks)
    {
        appendBE(out, uint32_t(chunk.data.size()), 4);
        const size_t start = out.size();
        out.insert(out.end(), chunk.type.begin(), chunk.type.end());
        out.insert(out.end(), chunk.data.begin(), chunk.data.end());
        appendBE(out, crc32(&out[start], out.size() - start), 4);
    }
    return out;
}

// A PNG image described by its samples: channels per pixel by colour type (grey 1, RGB 3, palette 1,
// grey-alpha 2, RGBA 4), each sample at the bit depth, rows top to bottom.
struct PngImage
{
    int width = 1;
    int height = 1;
    int colourType = 2;
    int depth = 8;
    int interlace = 0;
    std::vector<uint16_t> samples;
    std::vector<std::array<uint8_t, 3>> palette;
    Bytes trns; // the tRNS chunk's bytes, none when empty

    int channels() const
    {
        static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
        return kChannels[colourType];
    }
    uint16_t sample(int iX, int iY, int iChannel) const
    {
        return samples[(size_t(iY) * size_t(width) + size_t(iX)) * size_t(channels()) + size_t(iChannel)];
    }
};

// The scanlines of a sub-image (filter type 0 on every row), samples packed at the bit depth.
inline void appendScanlines(Bytes& ioOut, const PngImage& iImage, int iX0, int iXStep, int iY0, int iYStep)
{
    const int channels = iImage.channels();
    if (iX0 >= iImage.width || iY0 >= iImage.height)
        return;
    for (int y = iY0; y < iImage.height; y += iYStep)
    {
        ioOut.push_back(0);
        uint32_t bits = 0;
        int count = 0;
        for (int x = iX0; x < iImage.width; x += iXStep)
            for (int c = 0; c < channels; ++c)
            {
                const uint16_t v = iImage.sample(x, y, c);
                if (iImage.depth == 16)
                {
                    ioOut.push_back(uint8_t(v >> 8));
                    ioOut.push_back(uint8_t(v));
                    continue;
                }
                bits = (bits << iImage.depth) | v;
                count += iImage.depth;
                if (count == 8)
                {
                    ioOut.push_back(uint8_t(bits));
                    bits = 0;
                    count = 0;
                }
            }
        if (count > 0)
            ioOut.push_back(uint8_t(bits << (8 - count)));
    }
}

inline Bytes pngScanlines(const PngImage& iImage)
{
    Bytes raw;
    if (!iImage.interlace)
    {
        appendScanlines(raw, iImage, 0, 1, 0, 1);
        return raw;
    }
    static const int kPasses[7][4] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                      {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
    for (const auto& pass : kPasses)
        appendScanlines(raw, iImage, pass[0], pass[1], pass[2], pass[3]);
    return raw;
}

inline Chunk headerChunk(const PngImage& iImage)
{
    Chunk chunk{"IHDR", {}};
    appendBE(chunk.data, uint32_t(iImage.width), 4);
    appendBE(chunk.data, uint32_t(iImage.height), 4);
    chunk.data.insert(chunk.data.end(),
                      {uint8_t(iImage.depth), uint8_t(iImage.colourType), 0, 0, uint8_t(iImage.interlace)});
    return chunk;
}

// The chunks of the image: IHDR, PLTE, tRNS, the IDAT chunks (the zlib stream cut into iIdatSize pieces)
// and IEND.
inline std::vector<Chunk> pngChunks(const PngImage& iImage, size_t iIdatSize = 1 << 20,
                                    size_t iBlockSize = 65535)
{
    std::vector<Chunk> chunks{headerChunk(iImage)};
    if (!iImage.palette.empty())
    {
        Chunk plte{"PLTE", {}};
        for (const auto& entry : iImage.palette)
            plte.data.insert(plte.data.end(), entry.begin(), entry.end());
        chunks.push_back(plte);
    }
    if (!iImage.trns.empty())
        chunks.push_back({"tRNS", iImage.trns});
    const Bytes stream = zlibStored(pngScanlines(iImage), iBlockSize);
    for (size_t position = 0; position < stream.size(); position += iIdatSize)
        chunks.push_back(
            {"IDAT", Bytes(stream.begin() + long(position),
                           stream.begin() + long(std::min(stream.size(), position + iIdatSize)))});
    chunks.push_back({"IEND", {}});
    return chunks;
}

inline Bytes pngFile(const PngImage& iImage)
{
    return pngFromChunks(pngChunks(iImage));
}

// A BMP with the 54-byte header and the pixel bytes as given (rows in file order, padded by the caller).
inline Bytes bmpFile(int iWidth, int iHeight, int iBits, const Bytes& iPixelBytes)
{
    Bytes out = {'B', 'M'};
    appendLE(out, uint32_t(54 + iPixelBytes.size()), 4);
    appendLE(out, 0, 4);
    appendLE(out, 54, 4);
    appendLE(out, 40, 4);
    appendLE(out, uint32_t(iWidth), 4);
    appendLE(out, uint32_t(iHeight), 4);
    appendLE(out, 1, 2);
    appendLE(out, uint32_t(iBits), 2);
    out.resize(54, 0);
    out.insert(out.end(), iPixelBytes.begin(), iPixelBytes.end());
    return out;
}

// An uncompressed true-colour TGA (type 2, or 3 for 8 bits) without ID field or colour map.
inline Bytes tgaFile(int iWidth, int iHeight, int iBits, bool iTopDown, const Bytes& iPixelBytes)
{
    Bytes out = {0, 0, uint8_t(iBits == 8 ? 3 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
    appendLE(out, uint32_t(iWidth), 2);
    appendLE(out, uint32_t(iHeight), 2);
    out.push_back(uint8_t(iBits));
    out.push_back(uint8_t((iBits == 32 ? 8 : 0) | (iTopDown ? 0x20 : 0)));
    out.insert(out.end(), iPixelBytes.begin(), iPixelBytes.end());
    return out;
}

} // namespace qrvimage
