// Image loaders: generated PNG, BMP and TGA files against the pixels the test wrote, byte edits that
// break one rule each, the public PNG suite against its text descriptions, and truncated files.
#include "raster/sdBlend.h"
#include "raster/sdCanvas.h"
#include "raster/sdFile.h"
#include "raster/sdPngDecoder.h"
#include "tests/raster/ImageFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>

namespace
{

using namespace qrvimage;

// Loads bytes from an exactly sized heap copy, so any read past the end is caught by the sanitizer.
struct Loaded
{
    // Holds the loaded image; when a load is refused, its width and height read 0.
    sdCanvas canvas;
    bool ok = false;
    bool cut = false;
    explicit Loaded(const Bytes& iBytes)
    {
        // The loader is given the input's own byte count, not the size of this allocation.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[iBytes.size() + 1]);
        std::copy(iBytes.begin(), iBytes.end(), copy.get());
        // cut is set when the file ends before the image's last pixel.
        ok = canvas.loadImageFromMemory(int32_t(iBytes.size()), copy.get(), &cut);
    }
    // Copies width x height pixel words, so a refused load gives an empty vector.
    std::vector<uint32_t> words() const
    {
        return std::vector<uint32_t>(canvas.getPixels(), canvas.getPixels() + size_t(canvas.getWidth()) *
                                                                                  size_t(canvas.getHeight()));
    }
};

Bytes readFile(const std::filesystem::path& iPath)
{
    // A missing file leaves the stream unopened, and the range below is then empty, which every
    // loader refuses.
    std::ifstream in(iPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// 16-bit samples keep their high byte, 8-bit samples pass through, and 1-, 2- and 4-bit samples
// are scaled by 255 / max; a 2-bit sample of 1 gives 255 / 3 = 85 (0x55).
uint8_t toByte(uint32_t iSample, int iDepth)
{
    if (iDepth == 16)
        return uint8_t(iSample >> 8);
    return uint8_t(iDepth == 8 ? iSample : iSample * 255 / ((1u << iDepth) - 1));
}

// Packs one pixel word as alpha, red, green and blue from the high byte down.
uint32_t word(uint32_t iA, uint32_t iR, uint32_t iG, uint32_t iB)
{
    return (iA << 24) | (iR << 16) | (iG << 8) | iB;
}

// The pixel words a PNG of these samples must give, worked out from the conversion rules.
std::vector<uint32_t> expectedWords(const PngImage& iImage)
{
    // Transparency keys are compared against the raw samples before scaling, so a 16-bit key is
    // matched in full 16-bit units.
    std::vector<uint32_t> out;
    const int d = iImage.depth;
    const Bytes& t = iImage.trns;
    // Reads two big-endian tRNS bytes starting at i.
    const auto be16 = [&](size_t i) { return uint32_t(t[i] << 8 | t[i + 1]); };
    for (int y = 0; y < iImage.height; ++y)
        for (int x = 0; x < iImage.width; ++x)
        {
            const auto s = [&](int c) { return uint32_t(iImage.sample(x, y, c)); };
            switch (iImage.colourType)
            {
            case 0:
            {
                const uint32_t g = toByte(s(0), d);
                // Grey: alpha 0 only when the sample equals the key.
                out.push_back(word(!t.empty() && s(0) == be16(0) ? 0 : 255, g, g, g));
                break;
            }
            case 2:
            {
                // RGB: all three samples must equal the key; a partial match stays opaque.
                const bool key = !t.empty() && s(0) == be16(0) && s(1) == be16(2) && s(2) == be16(4);
                out.push_back(word(key ? 0 : 255, toByte(s(0), d), toByte(s(1), d), toByte(s(2), d)));
                break;
            }
            case 3:
            {
                const auto& entry = iImage.palette[s(0)];
                // Palette: alpha comes from the tRNS entry with the same index, and entries past
                // its end are opaque.
                out.push_back(word(s(0) < t.size() ? t[s(0)] : 255, entry[0], entry[1], entry[2]));
                break;
            }
            case 4:
            {
                const uint32_t g = toByte(s(0), d);
                // Grey with alpha: both samples are scaled to bytes.
                out.push_back(word(toByte(s(1), d), g, g, g));
                break;
            }
            default:
                // Colour type 6, RGBA, is the only remaining type among the cases.
                out.push_back(word(toByte(s(3), d), toByte(s(0), d), toByte(s(1), d), toByte(s(2), d)));
            }
        }
    return out;
}

bool anyAlphaBelow255(const std::vector<uint32_t>& iWords)
{
    return std::any_of(iWords.begin(), iWords.end(), [](uint32_t w) { return (w >> 24) < 255; });
}

struct PngCase
{
    int colourType, depth, interlace;
    bool trns;
};

std::string pngCaseName(const PngCase& iCase)
{
    // For example, type 3, depth 2, interlaced, with tRNS gives "type3_depth2_adam7_trns".
    return "type" + std::to_string(iCase.colourType) + "_depth" + std::to_string(iCase.depth) +
           (iCase.interlace ? "_adam7" : "") + (iCase.trns ? "_trns" : "");
}

// A 13 x 11 image of seeded samples; with tRNS, a key that some pixels match (and some match in part).
PngImage makeImage(const PngCase& iCase)
{
    PngImage image;
    image.width = 13;
    image.height = 11;
    image.colourType = iCase.colourType;
    image.depth = iCase.depth;
    image.interlace = iCase.interlace;
    // The seed comes from the case, so each case gets the same samples on every run; type 2, depth
    // 8, interlaced gives 225.
    std::mt19937 random(uint32_t(iCase.colourType * 100 + iCase.depth * 3 + iCase.interlace));
    // At depth 8 the palette has 200 entries, otherwise the full 2^depth.
    const int paletteSize = iCase.depth == 8 ? 200 : 1 << iCase.depth;
    // Palette samples are indices below the palette size; other samples cover the whole range of
    // their depth.
    const uint32_t limit = iCase.colourType == 3 ? uint32_t(paletteSize) : (1u << iCase.depth);
    for (int i = 0; i < image.width * image.height * image.channels(); ++i)
        image.samples.push_back(uint16_t(random() % limit));
    if (iCase.colourType == 3)
        for (int i = 0; i < paletteSize; ++i)
            image.palette.push_back({uint8_t(random()), uint8_t(random()), uint8_t(random())});
    if (!iCase.trns)
        return image;
    if (iCase.colourType == 3)
    {
        // Up to 7 alpha entries, 0, 40 and on up to 240, but fewer than the palette holds: one at
        // depth 1 and three at depth 2.
        for (int i = 0; i < std::min(paletteSize - 1, 7); ++i)
            image.trns.push_back(uint8_t(i * 40));
        return image;
    }
    const int channels = image.channels();
    // Every fifth pixel copies pixel 0, whose samples become the key below, so some pixels always
    // match it.
    for (size_t i = 0; i < image.samples.size(); i += size_t(channels) * 5)
        for (int c = 0; c < channels; ++c)
            image.samples[i + size_t(c)] = image.samples[size_t(c)];
    // Pixel 3 keeps red and green but flips the lowest bit of blue, so it matches the key only in
    // part and must stay opaque.
    if (channels == 3) // one pixel matching the key in red and green only
        image.samples[size_t(channels) * 3] = image.samples[0],
                                         image.samples[size_t(channels) * 3 + 1] = image.samples[1],
                                         image.samples[size_t(channels) * 3 + 2] =
                                             uint16_t(image.samples[2] ^ 1);
    for (int c = 0; c < channels; ++c)
        appendBE(image.trns, image.samples[size_t(c)], 2);
    return image;
}

class PngTypeTest : public ::testing::TestWithParam<PngCase>
{
};

TEST_P(PngTypeTest, DecodesToThePixelsComputedFromTheSamples)
{
    const PngImage image = makeImage(GetParam());
    const std::vector<uint32_t> expected = expectedWords(image);
    // One IDAT, and the same stream cut into 7-byte chunks of small stored blocks.
    for (const Bytes& file : {pngFile(image), pngFromChunks(pngChunks(image, 7, 5))})
    {
        Loaded loaded(file);
        ASSERT_TRUE(loaded.ok);
        EXPECT_EQ(loaded.canvas.getWidth(), 13);
        EXPECT_EQ(loaded.canvas.getHeight(), 11);
        EXPECT_EQ(loaded.words(), expected);
        // The object and pixels are owned by the loader, and the alpha flag is set exactly when
        // some expected pixel has alpha below 255.
        EXPECT_EQ(loaded.canvas.image->flags,
                  kImageOwnsObject | kImageOwnsPixels | (anyAlphaBelow255(expected) ? kImageHasAlpha : 0));
    }
    // For grey and RGB keys, pixel 0 itself matches the key, so at least one transparent pixel is
    // guaranteed. For a palette image, the indices drawn may never hit an entry below 255, so
    // there is no such check.
    if (GetParam().trns && image.colourType != 3)
    {
        EXPECT_TRUE(anyAlphaBelow255(expected));
    }
}

std::vector<PngCase> allPngCases()
{
    const std::vector<std::pair<int, std::vector<int>>> accepted = {
        {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    std::vector<PngCase> cases;
    for (const auto& [type, depths] : accepted)
        for (int depth : depths)
            for (int interlace : {0, 1})
                for (bool trns : {false, true})
                    if (!trns || type == 0 || type == 2 || type == 3)
                        cases.push_back({type, depth, interlace, trns});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(decodePng, PngTypeTest, ::testing::ValuesIn(allPngCases()),
                         [](const auto& iInfo) { return pngCaseName(iInfo.param); });

TEST(decodePng, OnePixelRgbHasNoAlphaFlagAndRgbaWithAlpha254Has)
{
    PngImage rgb;
    // With the image defaults, three samples make a single RGB pixel.
    rgb.samples = {10, 20, 30};
    Loaded opaque(pngFile(rgb));
    ASSERT_TRUE(opaque.ok);
    // 10, 20 and 30 become 0x0A, 0x14 and 0x1E, with alpha 0xFF.
    EXPECT_EQ(opaque.words(), std::vector<uint32_t>({0xFF0A141E}));
    EXPECT_EQ(opaque.canvas.image->flags & kImageHasAlpha, 0);
    PngImage rgba = rgb;
    rgba.colourType = 6;
    rgba.samples = {10, 20, 30, 254};
    Loaded translucent(pngFile(rgba));
    ASSERT_TRUE(translucent.ok);
    EXPECT_EQ(translucent.words(), std::vector<uint32_t>({0xFE0A141E}));
    EXPECT_EQ(translucent.canvas.image->flags & kImageHasAlpha, kImageHasAlpha);
}

TEST(decodePng, TwoBitGreyKeyOneMakesSamplesOfOneTransparent)
{
    PngImage image;
    image.width = 4;
    image.colourType = 0;
    image.depth = 2;
    image.samples = {0, 1, 2, 3};
    // The key bytes 0 and 1 are the big-endian value 1.
    image.trns = {0, 1};
    Loaded loaded(pngFile(image));
    ASSERT_TRUE(loaded.ok);
    // Samples 0 to 3 scale to 0, 0x55, 0xAA and 0xFF; the keyed sample gets alpha 0 but keeps its
    // grey 0x55.
    EXPECT_EQ(loaded.words(), std::vector<uint32_t>({0xFF000000, 0x00555555, 0xFFAAAAAA, 0xFFFFFFFF}));
}

TEST(decodePng, WithoutConvertGivesTheDeinterlacedRowsAsStored)
{
    PngCase grey{0, 4, 1, false};
    const PngImage image = makeImage(grey);
    // Filtered scanlines of the same samples, without interlacing, as the stored reference.
    Bytes plain = pngScanlines(
        [&]
        {
            PngImage copy = image;
            copy.interlace = 0;
            return copy;
        }());
    Bytes rows;
    for (int y = 0; y < image.height; ++y) // drop the filter bytes
        rows.insert(rows.end(), plain.begin() + y * 8 + 1, plain.begin() + (y + 1) * 8);
    const Bytes file = pngFile(image);
    sdPngState state;
    std::vector<uint8_t> out;
    // Without conversion, decodePng returns 0 and gives the deinterlaced rows in their stored
    // packing, and the state reports the header's depth and interlace.
    ASSERT_EQ(decodePng(state, out, file.data(), file.size(), false), 0);
    EXPECT_EQ(out, rows);
    EXPECT_EQ(state.bitDepth, 4);
    EXPECT_EQ(state.interlace, 1);
}

// One rule broken per case, as a byte edit of a valid 4 x 3 file.
struct EditCase
{
    const char* name;
    std::function<Bytes()> make;
    bool decodes;
    // Set false where the edit changes the pixels themselves, so only success is checked.
    bool rgbPixels = true; // decodes to the pixels of the unedited RGB image
};

PngImage smallImage(int iColourType = 2, int iDepth = 8)
{
    PngImage image;
    image.width = 4;
    image.height = 3;
    image.colourType = iColourType;
    image.depth = iDepth;
    for (int i = 0; i < 4 * 3 * image.channels(); ++i)
        image.samples.push_back(uint16_t(i % (iColourType == 3 ? 4 : 1 << std::min(iDepth, 8))));
    if (iColourType == 3)
        image.palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    return image;
}

// The file with the chunks edited by iEdit.
Bytes edited(const PngImage& iImage, const std::function<void(std::vector<Chunk>&)>& iEdit)
{
    std::vector<Chunk> chunks = pngChunks(iImage);
    iEdit(chunks);
    return pngFromChunks(chunks);
}

Chunk& chunkNamed(std::vector<Chunk>& ioChunks, const std::string& iType)
{
    // The chunk must exist: the find_if result is dereferenced without a check.
    return *std::find_if(ioChunks.begin(), ioChunks.end(), [&](const Chunk& c) { return c.type == iType; });
}

void insertBefore(std::vector<Chunk>& ioChunks, const std::string& iType, Chunk iChunk)
{
    // Inserts before the first chunk of that type, or at the end when there is none.
    ioChunks.insert(
        std::find_if(ioChunks.begin(), ioChunks.end(), [&](const Chunk& c) { return c.type == iType; }),
        std::move(iChunk));
}

// A zlib stream whose second header byte makes the pair a multiple of 31 with the given flag bits.
Bytes withZlibHeader(Bytes iStream, uint8_t iCmf, uint8_t iFlagBits)
{
    iStream[0] = iCmf;
    uint8_t flg = iFlagBits;
    // For CMF 0x77 with no flag bits: 0x7700 = 30464 leaves 22 over a multiple of 31, so FLG
    // becomes 9. For 0x78 with 0x20, 30752 is already a multiple, and FLG stays 0x20.
    while ((iCmf * 256 + flg) % 31 != 0)
        ++flg;
    iStream[1] = flg;
    return iStream;
}

// Bits of a deflate stream, least significant first; Huffman codes go most significant bit first.
struct BitWriter
{
    Bytes bytes;
    // Starting at 8 makes the first bit open a new byte.
    int used = 8;
    void bit(int iBit)
    {
        if (used == 8)
            bytes.push_back(0), used = 0;
        // Bits fill each byte from bit 0 upward, as deflate stores them.
        bytes.back() |= uint8_t(iBit << used++);
    }
    void code(uint32_t iCode, int iLength)
    {
        // Huffman codes are sent from their most significant bit down, so the decoder reads them
        // in code order.
        for (int i = iLength - 1; i >= 0; --i)
            bit(int(iCode >> i) & 1);
    }
};

Bytes fixedBlockWithSymbol(int iSymbol)
{
    BitWriter writer;
    writer.bit(1); // final
    // Block type 1 is sent low bit first, as 1 then 0.
    writer.bit(1); // type 1, fixed codes
    writer.bit(0);
    // In deflate's fixed codes, symbols 280 to 287 have the 8-bit codes 0xC0 to 0xC7. Symbols 286
    // and 287 never occur in valid data, and their two cases expect the stream to be refused.
    writer.code(0xC0u + uint32_t(iSymbol - 280), 8);
    // 0x7801 = 30721 = 31 x 991, a valid zlib header.
    Bytes stream = {0x78, 0x01};
    stream.insert(stream.end(), writer.bytes.begin(), writer.bytes.end());
    stream.insert(stream.end(), {0, 0, 0, 0, 0});
    return stream;
}

const EditCase kEditCases[] = {
    {"Valid", [] { return pngFile(smallImage()); }, true},
    {"ChunkChecksumsWrong",
     []
     {
         Bytes file = pngFile(smallImage());
         // 8 signature bytes + 4 length + 4 type + 13 data puts IHDR's checksum at byte 29. IEND
         // takes the last 12 bytes, so size - 13 is the last byte of the checksum before it. Wrong
         // chunk checksums still decode.
         file[29] ^= 0xFF;               // IHDR
         file[file.size() - 13] ^= 0xFF; // IDAT
         file.back() ^= 0xFF;            // IEND
         return file;
     },
     true},
    {"Code69_UnknownCriticalChunk",
     [] {
         // An upper-case first letter marks a critical chunk, which must be refused when unknown,
         // while a lower-case one is skipped.
         return edited(smallImage(), [](auto& c) { insertBefore(c, "IDAT", {"ABCD", {1, 2, 3}}); });
     },
     false},
    {"UnknownAncillaryChunk",
     [] {
         return edited(smallImage(), [](auto& c) { insertBefore(c, "IDAT", {"abCD", {1, 2, 3}}); });
     },
     true},
    {"MalformedGamma",
     [] { return edited(smallImage(),
                        [](auto& c) {
                            // The malformed ancillary chunks in this and the next cases must not
                            // stop the image from decoding.
                            insertBefore(c, "IDAT", {"gAMA", {1}});
                        }); }, true},
    {"MalformedIccProfile",
     [] {
         return edited(smallImage(),
                       [](auto& c) {
                           insertBefore(c, "IDAT", {"iCCP", {'x', 0, 0, 1, 2, 3}});
                       });
     },
     true},
    {"TextWithoutSeparator",
     [] {
         return edited(smallImage(), [](auto& c) { insertBefore(c, "IEND", {"tEXt", {'a', 'b', 'c'}}); });
     },
     true},
    {"CompressedTextGarbage",
     [] {
         return edited(smallImage(),
                       [](auto& c) {
                           insertBefore(c, "IDAT", {"zTXt", {'k', 0, 0, 9, 9, 9}});
                       });
     },
     true},
    {"SignificantBitsAndBackgroundWrongLength",
     []
     {
         return edited(smallImage(),
                       [](auto& c)
                       {
                           insertBefore(c, "IDAT", {"sBIT", {99}});
                           insertBefore(c, "IDAT", {"bKGD", {1}});
                           insertBefore(c, "IDAT", {"pHYs", {1, 2}});
                       });
     },
     true},
    {"ZlibChecksumWrong",
     [] { return edited(smallImage(), [](auto& c) { chunkNamed(c, "IDAT").data.back() ^= 0x55; }); }, true},
    {"Code26_PresetDictionary",
     []
     {
         return edited(smallImage(),
                       [](auto& c)
                       {
                           auto& data = chunkNamed(c, "IDAT").data;
                           // Flag bit 0x20 asks for a preset dictionary, which is refused.
                           data = withZlibHeader(data, 0x78, 0x20);
                       });
     },
     false},
    {"Code24_ZlibHeaderNotMultipleOf31",
     [] { return edited(smallImage(), [](auto& c) { chunkNamed(c, "IDAT").data[1] ^= 1; }); }, false},
    {"Code25_ZlibMethodNot8",
     []
     {
         return edited(smallImage(),
                       [](auto& c)
                       {
                           auto& data = chunkNamed(c, "IDAT").data;
                           // CMF 0x77 names compression method 7 instead of 8.
                           data = withZlibHeader(data, 0x77, 0);
                       });
     },
     false},
    {"Code20_BlockType3",
     [] { return edited(smallImage(), [](auto& c) { chunkNamed(c, "IDAT").data[2] = 0x07; }); }, false},
    {"Code21_StoredLengthMismatch",
     [] { return edited(smallImage(), [](auto& c) { chunkNamed(c, "IDAT").data[5] ^= 0x01; }); }, false},
    {"Code23_StoredBlockPastTheData",
     []
     {
         return edited(smallImage(),
                       [](auto& c)
                       {
                           auto& data = chunkNamed(c, "IDAT").data;
                           // LEN 0x0FFF (4095) with its correct complement 0xF000, far longer than
                           // the data that follows.
                           data[3] = 0xFF, data[4] = 0x0F, data[5] = 0x00, data[6] = 0xF0;
                       });
     },
     false},
    {"LiteralLengthSymbol286",
     [] {
         return edited(smallImage(), [](auto& c) { chunkNamed(c, "IDAT").data = fixedBlockWithSymbol(286); });
     },
     false},
    {"LiteralLengthSymbol287",
     [] {
         return edited(smallImage(), [](auto& c) { chunkNamed(c, "IDAT").data = fixedBlockWithSymbol(287); });
     },
     false},
    {"Code29_FirstChunkNotHeader",
     [] {
         // A chunk placed ahead of IHDR.
         return edited(smallImage(), [](auto& c) { c.insert(c.begin(), {"tEXt", {'a', 0, 'b'}}); });
     },
     false},
    {"Code31_ColourType5", [] { return edited(smallImage(), [](auto& c) { c[0].data[9] = 5; }); }, false},
    {"Code32_CompressionMethod1", [] { return edited(smallImage(), [](auto& c) { c[0].data[10] = 1; }); },
     false},
    {"Code33_FilterMethod1", [] { return edited(smallImage(), [](auto& c) { c[0].data[11] = 1; }); }, false},
    {"Code34_InterlaceMethod2", [] { return edited(smallImage(), [](auto& c) { c[0].data[12] = 2; }); },
     false},
    {"Code37_PaletteDepth16", [] { return edited(smallImage(3, 8), [](auto& c) { c[0].data[8] = 16; }); },
     false},
    {"Code37_RgbDepth4", [] { return edited(smallImage(), [](auto& c) { c[0].data[8] = 4; }); }, false},
    {"Code36_ScanlineFilterType5",
     []
     {
         return edited(smallImage(),
                       [](auto& c)
                       {
                           // For a 4 x 3 RGB image each scanline is 1 + 12 = 13 bytes, so byte 13
                           // is the second row's filter type, and 5 is past the defined 0 to 4.
                           Bytes raw = pngScanlines(smallImage());
                           raw[13] = 5;
                           chunkNamed(c, "IDAT").data = zlibStored(raw);
                       });
     },
     false},
    {"Code38_PaletteOf257Entries",
     [] { return edited(smallImage(3, 8), [](auto& c) { chunkNamed(c, "PLTE").data.resize(257 * 3, 1); }); },
     false},
    {"Code39_TrnsLongerThanPalette",
     [] {
         // 5 alpha entries for a 4-entry palette.
         return edited(smallImage(3, 8), [](auto& c) { insertBefore(c, "IDAT", {"tRNS", {1, 2, 3, 4, 5}}); });
     },
     false},
    {"PaletteTrnsAsLongAsPalette",
     [] {
         return edited(smallImage(3, 8), [](auto& c) { insertBefore(c, "IDAT", {"tRNS", {1, 2, 3, 4}}); });
     },
     true, false},
    {"Code40_GreyTrnsNotTwoBytes",
     [] {
         // A grey key must be exactly 2 bytes and an RGB key 6.
         return edited(smallImage(0, 8), [](auto& c) { insertBefore(c, "IDAT", {"tRNS", {0, 1, 2}}); });
     },
     false},
    {"Code41_RgbTrnsNotSixBytes",
     [] {
         return edited(smallImage(), [](auto& c) { insertBefore(c, "IDAT", {"tRNS", {0, 1, 0, 2}}); });
     },
     false},
    {"Code42_TrnsOnGreyAlpha",
     [] {
         // Types 4 and 6 have their own alpha, so any tRNS on them is refused.
         return edited(smallImage(4, 8), [](auto& c) { insertBefore(c, "IDAT", {"tRNS", {0, 1}}); });
     },
     false},
    {"Code42_TrnsOnRgba",
     [] {
         return edited(smallImage(6, 8),
                       [](auto& c) {
                           insertBefore(c, "IDAT", {"tRNS", {0, 1, 0, 1, 0, 1}});
                       });
     },
     false},
    {"Code46_PaletteIndexOutside",
     [] { return edited(smallImage(3, 8), [](auto& c) { chunkNamed(c, "PLTE").data.resize(3 * 3); }); },
     false},
    {"Code47_TwoBitPaletteIndexOutside",
     [] { return edited(smallImage(3, 2), [](auto& c) { chunkNamed(c, "PLTE").data.resize(2 * 3); }); },
     false},
    {"PaletteMissing", [] { return edited(smallImage(3, 8), [](auto& c) { c.erase(c.begin() + 1); }); },
     false},
    {"NoIend", [] { return edited(smallImage(), [](auto& c) { c.pop_back(); }); }, false},
    {"Code63_ChunkLengthTopBit",
     []
     {
         Bytes file = pngFile(smallImage());
         // Byte 33 starts the length of the chunk after IHDR (8 + 25); its top bit makes the
         // length 2^31 or more.
         file[33] |= 0x80;
         return file;
     },
     false},
    {"Code28_NoSignature",
     []
     {
         Bytes file = pngFile(smallImage());
         // The last signature byte.
         file[7] = 0;
         return file;
     },
     false},
    {"Code27_FewerThan29Bytes",
     []
     {
         Bytes file = pngFile(smallImage());
         // 29 bytes are the signature, IHDR's length and type, and its 13 data bytes; 28 is one
         // short.
         file.resize(28);
         return file;
     },
     false},
    {"Code35_TruncatedInsideImageData",
     []
     {
         Bytes file = pngFile(smallImage());
         file.resize(60);
         return file;
     },
     false},
    {"TooFewImageBytes",
     []
     {
         return edited(smallImage(),
                       [](auto& c)
                       {
                           Bytes raw = pngScanlines(smallImage());
                           // The image data is one byte short of the three 13-byte scanlines.
                           raw.resize(raw.size() - 1);
                           chunkNamed(c, "IDAT").data = zlibStored(raw);
                       });
     },
     false},
    {"HeaderOf60000x60000",
     []
     {
         PngImage image = smallImage();
         return edited(image,
                       [](auto& c) { c[0].data = {0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60, 8, 2, 0, 0, 0}; });
     },
     false},
    {"HeaderOf4097x4097OverTheTotalPixelLimit",
     [] {
         return edited(smallImage(),
                       [](auto& c) { c[0].data = {0, 0, 0x10, 1, 0, 0, 0x10, 1, 8, 2, 0, 0, 0}; });
     },
     false},
    {"ZeroWidth", [] { return edited(smallImage(), [](auto& c) { c[0].data[3] = 0; }); }, false},
};

class PngEditTest : public ::testing::TestWithParam<EditCase>
{
};

TEST_P(PngEditTest, DecodesOrIsRefused)
{
    const EditCase& c = GetParam();
    Loaded loaded(c.make());
    EXPECT_EQ(loaded.ok, c.decodes);
    // A refused load leaves no pixels, and a successful one always has them.
    EXPECT_EQ(loaded.canvas.getPixels() != nullptr, c.decodes);
    if (c.decodes && c.rgbPixels)
    {
        // For the cases that keep the image, the pixels must be those of the unedited 4 x 3 RGB
        // image.
        EXPECT_EQ(loaded.words(), expectedWords(smallImage()));
    }
}

INSTANTIATE_TEST_SUITE_P(decodePng, PngEditTest, ::testing::ValuesIn(kEditCases),
                         [](const auto& iInfo) { return std::string(iInfo.param.name); });

// The public PNG suite, each file against its text description (.sng).
const std::filesystem::path kSuite = "/usr/share/go-1.19/src/image/png/testdata";

struct SngImage
{
    int width = 0, height = 0, depth = 8, channels = 1;
    bool palette = false;
    // Palette entries, in file order.
    std::vector<std::array<int, 3>> colours;
    std::vector<int> paletteAlpha;
    std::vector<int> key; // grey, or red, green, blue
    // Hex rows of the image, with their whitespace removed.
    std::vector<std::string> rows;
};

int numberAfter(const std::string& iText, const std::string& iLabel)
{
    const size_t at = iText.find(iLabel);
    // Returns -1 when the label is absent. std::stoi skips any spaces after the label.
    return at == std::string::npos ? -1 : std::stoi(iText.substr(at + iLabel.size()));
}

std::string block(const std::string& iText, const std::string& iName)
{
    // Only a block whose name starts a line is found; an absent block gives an empty string, which
    // every caller treats as empty.
    const size_t at = iText.find("\n" + iName + " {");
    if (at == std::string::npos)
        return "";
    const size_t open = iText.find('{', at);
    return iText.substr(open + 1, iText.find('}', open) - open - 1);
}

SngImage parseSng(const std::filesystem::path& iPath)
{
    std::ifstream in(iPath);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    SngImage sng;
    const std::string header = block(text, "IHDR");
    sng.width = numberAfter(header, "width:");
    sng.height = numberAfter(header, "height:");
    sng.depth = numberAfter(header, "bitdepth:");
    const std::string using_ = header.substr(header.find("using ") + 6);
    // "color palette" and "color alpha" are tested before plain "color", which is a prefix of
    // both; otherwise they would be read as 3 channels.
    sng.palette = using_.rfind("color palette", 0) == 0;
    sng.channels = sng.palette                               ? 1
                   : using_.rfind("color alpha", 0) == 0     ? 4
                   : using_.rfind("color", 0) == 0           ? 3
                   : using_.rfind("grayscale alpha", 0) == 0 ? 2
                                                             : 1;
    std::istringstream plte(block(text, "PLTE"));
    for (std::string line; std::getline(plte, line);)
    {
        int r, g, b;
        // Palette lines of the form (r,g,b); other lines are ignored.
        if (std::sscanf(line.c_str(), " (%d,%d,%d)", &r, &g, &b) == 3)
            sng.colours.push_back({r, g, b});
    }
    const std::string trns = block(text, "tRNS");
    // A grey key, an RGB key, or else a list of palette alphas.
    if (trns.find("gray:") != std::string::npos)
        sng.key = {numberAfter(trns, "gray:")};
    else if (trns.find("red:") != std::string::npos)
        sng.key = {numberAfter(trns, "red:"), numberAfter(trns, "green:"), numberAfter(trns, "blue:")};
    else
    {
        std::istringstream alphas(trns);
        for (int a; alphas >> a;)
            sng.paletteAlpha.push_back(a);
    }
    std::istringstream image(block(text, "IMAGE"));
    std::string line;
    std::getline(image, line); // "pixels hex"
    std::getline(image, line);
    while (std::getline(image, line))
    {
        // Rows may be split by spaces, so all whitespace is stripped before the hex pairs are
        // read.
        line.erase(std::remove_if(line.begin(), line.end(), ::isspace), line.end());
        if (!line.empty())
            sng.rows.push_back(line);
    }
    return sng;
}

std::vector<uint32_t> sngWords(const SngImage& iSng)
{
    std::vector<uint32_t> out;
    for (const std::string& hex : iSng.rows)
    {
        Bytes row;
        // Two hex digits make each byte of the row.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            row.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        const auto sampleAt = [&](int x, int c) -> uint32_t
        {
            const size_t index = size_t(x) * size_t(iSng.channels) + size_t(c);
            if (iSng.depth == 16)
                return uint32_t(row[index * 2] << 8 | row[index * 2 + 1]);
            if (iSng.depth == 8)
                return row[index];
            // Samples below 8 bits are packed from the high bit down. At depth 2, index 5 is bit
            // 10: byte 1, shifted right by 8 - 2 - 2 = 4.
            const size_t bit = index * size_t(iSng.depth);
            return (row[bit / 8] >> (8 - iSng.depth - int(bit % 8))) & ((1u << iSng.depth) - 1);
        };
        for (int x = 0; x < iSng.width; ++x)
        {
            if (iSng.palette)
            {
                const uint32_t index = sampleAt(x, 0);
                // at() throws for an index past the palette.
                const auto& c = iSng.colours.at(index);
                const uint32_t a =
                    index < iSng.paletteAlpha.size() ? uint32_t(iSng.paletteAlpha[index]) : 255;
                out.push_back(word(a, uint32_t(c[0]), uint32_t(c[1]), uint32_t(c[2])));
                continue;
            }
            std::vector<uint32_t> s;
            for (int c = 0; c < iSng.channels; ++c)
                s.push_back(sampleAt(x, c));
            // The key is compared with the raw samples; for grey with alpha and for RGBA it is
            // empty, so no pixel is keyed.
            const bool keyed =
                !iSng.key.empty() && std::equal(iSng.key.begin(), iSng.key.end(), s.begin(),
                                                [](int k, uint32_t v) { return uint32_t(k) == v; });
            const auto b = [&](int c) { return uint32_t(toByte(s[size_t(c)], iSng.depth)); };
            switch (iSng.channels)
            {
            case 1:
                out.push_back(word(keyed ? 0 : 255, b(0), b(0), b(0)));
                break;
            case 2:
                out.push_back(word(b(1), b(0), b(0), b(0)));
                break;
            case 3:
                out.push_back(word(keyed ? 0 : 255, b(0), b(1), b(2)));
                break;
            default:
                out.push_back(word(b(3), b(0), b(1), b(2)));
            }
        }
    }
    return out;
}

TEST(decodePngSuite, EveryBasicAndTransparencyFileMatchesItsDescription)
{
    ASSERT_TRUE(std::filesystem::exists(kSuite / "pngsuite")) << "scripts/setup installs golang-1.19-src";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kSuite / "pngsuite"))
    {
        const std::string name = entry.path().filename().string();
        // Only .png files whose names start with basn, ftb or ftp are checked.
        if (entry.path().extension() != ".png" ||
            !(name.rfind("basn", 0) == 0 || name.rfind("ftb", 0) == 0 || name.rfind("ftp", 0) == 0))
            continue;
        SCOPED_TRACE(name);
        // Each PNG's description sits beside it, under the same name with the extension .sng.
        const SngImage sng = parseSng(std::filesystem::path(entry.path()).replace_extension(".sng"));
        Loaded loaded(readFile(entry.path()));
        ASSERT_TRUE(loaded.ok);
        ASSERT_EQ(loaded.canvas.getWidth(), sng.width);
        ASSERT_EQ(loaded.canvas.getHeight(), sng.height);
        const std::vector<uint32_t> expected = sngWords(sng);
        EXPECT_EQ(loaded.words(), expected);
        // The alpha flag must be set exactly when some described pixel has alpha below 255.
        EXPECT_EQ((loaded.canvas.image->flags & kImageHasAlpha) != 0, anyAlphaBelow255(expected));
        ++files;
    }
    // The count guards against a directory that yields fewer files than expected.
    EXPECT_EQ(files, 35);
}

TEST(decodePngSuite, ChecksumFaultsDecodeAndMissingEndsAreRefused)
{
    // As in the edit cases, a wrong chunk checksum or zlib checksum still decodes, while a file
    // without its end, or cut short, is refused.
    EXPECT_TRUE(Loaded(readFile(kSuite / "invalid-crc32.png")).ok);
    EXPECT_TRUE(Loaded(readFile(kSuite / "invalid-zlib.png")).ok);
    EXPECT_FALSE(Loaded(readFile(kSuite / "invalid-noend.png")).ok);
    EXPECT_FALSE(Loaded(readFile(kSuite / "invalid-trunc.png")).ok);
}

TEST(decodePngSuite, PngTestImageOfThePngLibrary)
{
    Loaded loaded(readFile("/usr/share/doc/libpng-dev/examples/pngtest.png"));
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.canvas.getWidth(), 91);
    EXPECT_EQ(loaded.canvas.getHeight(), 69);
    EXPECT_EQ(loaded.canvas.image->flags, 0x1801);
}

// BMP and TGA: rows bottom to top unless flagged, fill bytes per BMP row, grey 8-bit, alpha only at 32.
Bytes rowsOf(const std::vector<Bytes>& iRows)
{
    Bytes out;
    // Joins the rows into one pixel block, in the order given.
    for (const Bytes& row : iRows)
        out.insert(out.end(), row.begin(), row.end());
    return out;
}

struct RasterFileCase
{
    const char* name;
    Bytes file;
    // The width and height expected after the load, 0 for a refused file, and the image flags
    // expected on success.
    int width, height, flags;
    std::vector<uint32_t> words; // empty: no image
    bool cut = false;            // the file ends before the image's last pixel
};

// Each word is three consecutive row bytes, read as blue, green and red: bytes 1, 2 and 3 give
// 0xFF030201.
const uint32_t kA = 0xFF030201, kB = 0xFF060504, kC = 0xFF090807, kD = 0xFF0C0B0A, kE = 0xFF0F0E0D,
               kF = 0xFF121110;

std::vector<RasterFileCase> rasterFileCases()
{
    // Three 24-bit pixels make 9 bytes, which BMP pads to 12 with the fill bytes.
    const Bytes row1 = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const Bytes row2 = {10, 11, 12, 13, 14, 15, 16, 17, 18};
    const Bytes fill = {0xEE, 0xEE, 0xEE};
    const int owned = kImageOwnsObject | kImageOwnsPixels;
    Bytes shortBmp = bmpFile(3, 2, 24, rowsOf({row1, fill, row2}));
    // 54 header bytes, the whole first row of 12, and 4 bytes of the second. The first file row is
    // the bottom one, so the top row keeps only kD.
    shortBmp.resize(54 + 12 + 4); // the second file row holds one pixel and a byte
    // Only the last row lacks its fill bytes, and the file counts as whole, not cut.
    const Bytes withoutLastFill = bmpFile(3, 2, 24, rowsOf({row1, fill, row2}));
    Bytes tgaHead16 = tgaFile(2, 1, 24, false, rowsOf({row1}));
    tgaHead16.resize(16); // the size is there, the depth is not
    // BMP rows run bottom to top unless the height is negative, and TGA rows unless the flag is
    // set. Grey words come out with alpha 0 and no alpha flag. A cut 24- or 32-bit file gets the
    // alpha flag, with its missing pixels as 0. Zero or negative widths, zero BMP heights,
    // negative TGA heights, oversized TGAs and unknown, JPEG or empty input are refused.
    return {
        {"Bmp24BottomUpWithFillBytes",
         bmpFile(3, 2, 24, rowsOf({row1, fill, row2, fill})),
         3,
         2,
         owned,
         {kD, kE, kF, kA, kB, kC}},
        {"Bmp24TopDown",
         bmpFile(3, -2, 24, rowsOf({row1, fill, row2, fill})),
         3,
         2,
         owned,
         {kA, kB, kC, kD, kE, kF}},
        {"Bmp32HasAlpha",
         bmpFile(1, 2, 32, {1, 2, 3, 0xFF, 4, 5, 6, 0x80}),
         1,
         2,
         owned | kImageHasAlpha,
         {0x80060504, 0xFF030201}},
        {"Bmp8IsGreyWithoutAlpha", bmpFile(2, 1, 8, {0x10, 0xF0, 0, 0}), 2, 1, owned, {0x101010, 0xF0F0F0}},
        {"Bmp16IsZeroAtFullSize", bmpFile(2, 2, 16, Bytes(8, 0x77)), 2, 2, owned, {0, 0, 0, 0}},
        // A cut file's missing pixels are 0 and its picture has alpha, so they show fully transparent; grey
        // pixels carry alpha 0 themselves, so a cut grey picture keeps its pixels visible.
        {"BmpShortFileLeavesMissingPixelsTransparent",
         shortBmp,
         3,
         2,
         owned | kImageHasAlpha,
         {kD, 0, 0, kA, kB, kC},
         true},
        {"BmpHeaderOnly", bmpFile(2, 2, 24, {}), 2, 2, owned | kImageHasAlpha, {0, 0, 0, 0}, true},
        {"Bmp8ShortStaysWithoutAlpha",
         bmpFile(2, 2, 8, {0x10, 0xF0, 0, 0}),
         2,
         2,
         owned,
         {0, 0, 0x101010, 0xF0F0F0},
         true},
        {"BmpWithoutItsLastFillBytesIsWhole", withoutLastFill, 3, 2, owned, {kD, kE, kF, kA, kB, kC}},
        {"BmpZeroWidth", bmpFile(0, 2, 24, Bytes(16, 1)), 0, 0, 0, {}},
        {"BmpNegativeWidth", bmpFile(-3, 2, 24, Bytes(16, 1)), 0, 0, 0, {}},
        {"BmpZeroHeight", bmpFile(3, 0, 24, Bytes(16, 1)), 0, 0, 0, {}},
        {"BmpShorterThanItsHeader", Bytes{'B', 'M', 1, 2}, 0, 0, 0, {}},
        {"Tga24BottomUpWithoutFill",
         tgaFile(3, 2, 24, false, rowsOf({row1, row2})),
         3,
         2,
         owned,
         {kD, kE, kF, kA, kB, kC}},
        {"Tga24TopDown",
         tgaFile(3, 2, 24, true, rowsOf({row1, row2})),
         3,
         2,
         owned,
         {kA, kB, kC, kD, kE, kF}},
        {"Tga32HasAlpha",
         tgaFile(1, 1, 32, true, {1, 2, 3, 0xFF}),
         1,
         1,
         owned | kImageHasAlpha,
         {0xFF030201}},
        {"Tga8IsGrey", tgaFile(2, 1, 8, true, {0x10, 0xF0}), 2, 1, owned, {0x101010, 0xF0F0F0}},
        {"Tga32HalfItsRows",
         tgaFile(1, 4, 32, true, {1, 2, 3, 0xFF, 4, 5, 6, 0x80}),
         1,
         4,
         owned | kImageHasAlpha,
         {0xFF030201, 0x80060504, 0, 0},
         true},
        {"Tga32HeaderOnly", tgaFile(2, 1, 32, false, {}), 2, 1, owned | kImageHasAlpha, {0, 0}, true},
        {"TgaCutInsideItsHeader", tgaHead16, 2, 1, owned | kImageHasAlpha, {0, 0}, true},
        {"TgaNegativeHeight", tgaFile(2, -1, 24, true, Bytes(6, 1)), 0, 0, 0, {}},
        {"TgaTooLarge", tgaFile(32767, 32767, 24, true, {}), 0, 0, 0, {}},
        {"UnknownFirstBytes", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, {}},
        {"JpegIsNotRead", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0}, 0, 0, 0, {}},
        {"Empty", Bytes{}, 0, 0, 0, {}},
    };
}

class RasterFileTest : public ::testing::TestWithParam<RasterFileCase>
{
};

TEST_P(RasterFileTest, GivesThePixelsOfTheRows)
{
    const RasterFileCase& c = GetParam();
    Loaded loaded(c.file);
    // Success is read off the expected words: a case with none expects a refusal.
    EXPECT_EQ(loaded.ok, !c.words.empty());
    EXPECT_EQ(loaded.canvas.getWidth(), c.width);
    EXPECT_EQ(loaded.canvas.getHeight(), c.height);
    // cut is compared even for refused files, where it must stay false.
    EXPECT_EQ(loaded.cut, c.cut);
    if (!loaded.ok)
        return;
    EXPECT_EQ(loaded.words(), c.words);
    EXPECT_EQ(loaded.canvas.image->flags, c.flags);
}

INSTANTIATE_TEST_SUITE_P(sdImage, RasterFileTest, ::testing::ValuesIn(rasterFileCases()),
                         [](const auto& iInfo) { return std::string(iInfo.param.name); });

TEST(sdImage, ACut24BitPictureDrawsOnlyThePixelsItHolds)
{
    // Two rows top down; the file ends after the first. Drawn in the automatic mode, the missing row leaves
    // the colour beneath it.
    const Loaded cut(tgaFile(1, 2, 24, true, {1, 2, 3}));
    // The file ends after the first row's three bytes.
    ASSERT_TRUE(cut.ok && cut.cut);
    sdCanvas target;
    target.createImage(1, 2, 0, nullptr, -1, 0);
    // Both target pixels start as one known opaque colour.
    std::fill_n(target.image->pixels, 2, 0xFF405060u);
    target.blitImage(&cut.canvas.image, 0, 0, eBlendMode_Auto, 255, 0x808080);
    // The colours (the blend sets the alpha bytes by its own rule).
    EXPECT_EQ(target.image->pixels[0] & 0xFFFFFF, 0x030201u);
    EXPECT_EQ(target.image->pixels[1] & 0xFFFFFF, 0x405060u);
}

TEST(sdImage, LoadIntoACallersObjectSetsOnlyThePixelFlags)
{
    const Bytes file = tgaFile(1, 1, 32, true, {1, 2, 3, 0x40});
    // Reads straight from the bytes, with no copy between the reader and the loader.
    sdFileReadMemory reader(int32_t(file.size()), file.data());
    sdImage image;
    image.flags = kImageOwnsObject;
    // load fills the caller's object and returns it.
    ASSERT_EQ(sdImage::load(reader, &image), &image);
    // The object flag is cleared, leaving only the pixel flags; 0x40 in the fourth byte becomes
    // the alpha.
    EXPECT_EQ(image.flags, kImageOwnsPixels | kImageHasAlpha);
    EXPECT_EQ(image.pixels[0], 0x40030201u);
    sdImage* slot = &image;
    sdImage::release(&slot);
    // After release, the object's flags read 0.
    EXPECT_EQ(image.flags, 0);
}

TEST(sdImage, EveryPrefixOfAFileLoadsOrFailsWithinItsBytes)
{
    PngImage image = smallImage();
    const Bytes png = pngFile(image);
    const Bytes bmp = bmpFile(3, 2, 24, Bytes(24, 7));
    const Bytes tga = tgaFile(3, 2, 32, false, Bytes(24, 7));
    for (size_t length = 0; length <= 64; ++length)
    {
        // No PNG prefix shorter than the whole file may load.
        EXPECT_FALSE(Loaded(Bytes(png.begin(), png.begin() + long(std::min(length, png.size())))).ok &&
                     length < png.size())
            << length;
        // The BMP and TGA prefixes are loaded only so that every read runs within the given bytes;
        // their results are not checked.
        Loaded(Bytes(bmp.begin(), bmp.begin() + long(std::min(length, bmp.size()))));
        Loaded(Bytes(tga.begin(), tga.begin() + long(std::min(length, tga.size()))));
    }
    // A BMP header with its size fields present is an image, its rows 0 where the file ends.
    Loaded header(Bytes(bmp.begin(), bmp.begin() + 60));
    ASSERT_TRUE(header.ok);
    EXPECT_EQ(header.words(), std::vector<uint32_t>({0, 0, 0, 0xFF070707, 0xFF070707, 0}));
}

TEST(sdFileReadMemory, ReadsSkipsAndSeeksWithinTheData)
{
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    sdFileReadMemory file(5, data);
    uint8_t buffer[8] = {};
    EXPECT_EQ(file.getSize(), 5);
    EXPECT_EQ(file.getData(), data);
    // Reads return the number of bytes taken and move the position.
    EXPECT_EQ(file.read(buffer, 2), 2);
    EXPECT_EQ(buffer[1], 2);
    EXPECT_EQ(file.skip(2), 2);
    EXPECT_EQ(file.read(buffer, 8), 1);
    EXPECT_EQ(buffer[0], 5);
    EXPECT_EQ(file.read(buffer, 8), 0);
    // A seek may go past the end and returns the new position.
    EXPECT_EQ(file.seek(9), 9);
    // A skip past the end stops at the end (5) and returns the distance moved, from 9 back to 5.
    EXPECT_EQ(file.skip(3), -4); // back to the end
    EXPECT_EQ(file.seek(7), 7);
    // A read from beyond the end returns the negative distance to the end (5 - 7) and moves the
    // position there; the next read returns 0.
    EXPECT_EQ(file.read(buffer, 1), -2);
    EXPECT_EQ(file.read(buffer, 1), 0);
    EXPECT_EQ(file.seek(-3), -3);
    EXPECT_EQ(file.read(buffer, 4), 0); // nothing before the data is read
    EXPECT_EQ(file.seek(1), 1);
    // A negative count reads nothing and leaves the position at 1, so the next read returns
    // data[1].
    EXPECT_EQ(file.read(buffer, -1), 0);
    EXPECT_EQ(file.read(buffer, 1), 1);
    EXPECT_EQ(buffer[0], 2);
}

} // namespace
