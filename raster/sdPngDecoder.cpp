// PNG decoding over libpng. libpng parses chunks, inflates and unfilters; the sample conversion, the
// transparency rules and the limits are ours, so the result does not depend on libpng's transformations.
// Checksums (chunk CRCs and the zlib trailer) are not verified; ancillary chunks other than tRNS are
// discarded unread, so no malformed one can refuse a file or change a pixel.
#include "raster/sdPngDecoder.h"

#include "raster/sdImage.h"

#include <png.h>

#include <cstring>
#include <new>

namespace
{

const uint8_t kSignature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};

// Known ancillary chunks libpng would otherwise interpret: treated as unknown and skipped.
const char kDiscardedChunks[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0"
    "tEXt\0tIME\0zTXt\0";
constexpr int kDiscardedChunkCount = 17;

struct Decoder
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;
    int error = 0;
    std::vector<uint8_t> row;

    ~Decoder() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void readBytes(png_structp iPng, png_bytep oBytes, size_t iLength)
{
    auto* decoder = static_cast<Decoder*>(png_get_io_ptr(iPng));
    if (iLength > decoder->size - decoder->position)
        png_error(iPng, "data ends inside a chunk");
    std::memcpy(oBytes, decoder->data + decoder->position, iLength);
    decoder->position += iLength;
}

[[noreturn]] void onError(png_structp iPng, png_const_charp)
{
    png_longjmp(iPng, 1);
}

void onWarning(png_structp iPng, png_const_charp iMessage)
{
    // A tRNS chunk libpng cannot use (wrong length, more entries than the palette, on a type with alpha,
    // out of place) changes what the pixels mean: the file is refused. Other warnings never touch pixels.
    if (std::strncmp(iMessage, "tRNS: ", 6) == 0)
    {
        static_cast<Decoder*>(png_get_error_ptr(iPng))->error = kPngErrorBadTransparency;
        png_error(iPng, iMessage);
    }
}

// The sample of channel iChannel of pixel iX in a raw row of iChannels channels at iDepth bits.
inline uint32_t sampleAt(const uint8_t* iRow, uint32_t iX, int iChannel, int iChannels, int iDepth)
{
    const size_t index = size_t(iX) * size_t(iChannels) + size_t(iChannel);
    switch (iDepth)
    {
    case 16:
        return (uint32_t(iRow[index * 2]) << 8) | iRow[index * 2 + 1];
    case 8:
        return iRow[index];
    default:
    {
        const size_t bit = index * size_t(iDepth);
        const unsigned shift = unsigned(8 - iDepth - int(bit & 7));
        return (iRow[bit >> 3] >> shift) & ((1u << iDepth) - 1);
    }
    }
}

// A sample as 8 bits: 16-bit samples keep their high byte, grey below 8 bits scales by 255 / (2^d - 1).
inline uint8_t toByte(uint32_t iSample, int iDepth)
{
    if (iDepth == 16)
        return uint8_t(iSample >> 8);
    if (iDepth == 8)
        return uint8_t(iSample);
    return uint8_t(iSample * 255 / ((1u << iDepth) - 1));
}

// Converts the pixels iX0, iX0 + iStep, ... of one raw row into red, green, blue, alpha bytes.
int convertRow(const sdPngState& iState, const uint8_t* iRaw, uint8_t* oRgba, uint32_t iX0, uint32_t iStep)
{
    const int depth = iState.bitDepth;
    for (uint32_t x = iX0; x < iState.width; x += iStep)
    {
        uint8_t* out = oRgba + size_t(x) * 4;
        switch (iState.colourType)
        {
        case PNG_COLOR_TYPE_GRAY:
        {
            const uint32_t v = sampleAt(iRaw, x, 0, 1, depth);
            out[0] = out[1] = out[2] = toByte(v, depth);
            out[3] = (iState.keyDefined && v == iState.keyRed) ? 0 : 255;
            break;
        }
        case PNG_COLOR_TYPE_RGB:
        {
            const uint32_t r = sampleAt(iRaw, x, 0, 3, depth);
            const uint32_t g = sampleAt(iRaw, x, 1, 3, depth);
            const uint32_t b = sampleAt(iRaw, x, 2, 3, depth);
            out[0] = toByte(r, depth);
            out[1] = toByte(g, depth);
            out[2] = toByte(b, depth);
            out[3] = (iState.keyDefined && r == iState.keyRed && g == iState.keyGreen && b == iState.keyBlue)
                         ? 0
                         : 255;
            break;
        }
        case PNG_COLOR_TYPE_PALETTE:
        {
            const uint32_t index = sampleAt(iRaw, x, 0, 1, depth);
            if (int(index) >= iState.paletteSize)
                return depth == 8 ? kPngErrorPaletteIndex : kPngErrorSmallPaletteIndex;
            std::memcpy(out, iState.palette[index], 4);
            break;
        }
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            out[0] = out[1] = out[2] = toByte(sampleAt(iRaw, x, 0, 2, depth), depth);
            out[3] = toByte(sampleAt(iRaw, x, 1, 2, depth), depth);
            break;
        default:
            for (int c = 0; c < 4; ++c)
                out[c] = toByte(sampleAt(iRaw, x, c, 4, depth), depth);
            break;
        }
    }
    return 0;
}

// Reads the header, the palette and the transparency into the state.
void readHeader(Decoder& ioDecoder, sdPngState& oState)
{
    png_structp png = ioDecoder.png;
    png_infop info = ioDecoder.info;
    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0, compression = 0, filter = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, &compression, &filter);
    oState.width = width;
    oState.height = height;
    oState.bitDepth = depth;
    oState.colourType = colourType;
    oState.interlace = interlace;
    oState.compression = compression;
    oState.filter = filter;

    png_colorp palette = nullptr;
    int paletteSize = 0;
    if (png_get_PLTE(png, info, &palette, &paletteSize) & PNG_INFO_PLTE)
    {
        oState.paletteSize = paletteSize;
        for (int i = 0; i < paletteSize; ++i)
        {
            oState.palette[i][0] = palette[i].red;
            oState.palette[i][1] = palette[i].green;
            oState.palette[i][2] = palette[i].blue;
            oState.palette[i][3] = 255;
        }
    }
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    png_color_16p key = nullptr;
    if (png_get_tRNS(png, info, &alphas, &alphaCount, &key) & PNG_INFO_tRNS)
    {
        if (colourType == PNG_COLOR_TYPE_PALETTE)
        {
            for (int i = 0; i < alphaCount && i < 256; ++i)
                oState.palette[i][3] = alphas[i];
        }
        else if (colourType == PNG_COLOR_TYPE_GRAY)
        {
            oState.keyDefined = true;
            oState.keyRed = oState.keyGreen = oState.keyBlue = key->gray;
        }
        else if (colourType == PNG_COLOR_TYPE_RGB)
        {
            oState.keyDefined = true;
            oState.keyRed = key->red;
            oState.keyGreen = key->green;
            oState.keyBlue = key->blue;
        }
    }
}

// The libpng part of a decode. libpng reports errors by longjmp back here, so nothing in this frame has a
// destructor; everything that must be freed lives in the decoder, the state or the output.
int runDecode(Decoder& ioDecoder, sdPngState& oState, std::vector<uint8_t>& oPixels, bool iConvert)
{
    png_structp png = ioDecoder.png;
    if (setjmp(png_jmpbuf(png)))
        return ioDecoder.error ? ioDecoder.error : kPngErrorRefused;

    png_set_read_fn(png, &ioDecoder, readBytes);
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER,
                                reinterpret_cast<png_const_bytep>(kDiscardedChunks), kDiscardedChunkCount);
    png_read_info(png, ioDecoder.info);
    readHeader(ioDecoder, oState);
    if (!sdImageSizeAllowed(oState.width, oState.height))
        return kPngErrorImageTooLarge;

    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, ioDecoder.info);
    const size_t rowBytes = png_get_rowbytes(png, ioDecoder.info);
    const size_t outRowBytes = iConvert ? size_t(oState.width) * 4 : rowBytes;
    if (passes > 1)
        oPixels.assign(outRowBytes * oState.height, 0);
    ioDecoder.row.assign(rowBytes, 0);

    for (int pass = 0; pass < passes; ++pass)
    {
        for (uint32_t y = 0; y < oState.height; ++y)
        {
            // Rows arrive one at a time: the output grows with the data actually decoded, so a large header
            // over little data costs little.
            if (passes == 1)
                oPixels.resize(outRowBytes * (size_t(y) + 1));
            uint8_t* out = oPixels.data() + outRowBytes * y;
            uint8_t* raw = iConvert ? ioDecoder.row.data() : out;
            png_read_row(png, raw, nullptr);
            if (!iConvert)
                continue;
            const bool inPass = passes == 1 || (PNG_ROW_IN_INTERLACE_PASS(y, pass) &&
                                                png_uint_32(PNG_PASS_START_COL(pass)) < oState.width);
            if (!inPass)
                continue;
            const uint32_t x0 = passes == 1 ? 0 : PNG_PASS_START_COL(pass);
            const uint32_t step = passes == 1 ? 1 : (1u << PNG_PASS_COL_SHIFT(pass));
            if (const int error = convertRow(oState, raw, out, x0, step))
                return error;
        }
    }
    // The file must end with IEND.
    png_read_end(png, nullptr);
    return 0;
}

} // namespace

int decodePng(sdPngState& oState, std::vector<uint8_t>& oPixels, const uint8_t* iData, size_t iSize,
              bool iConvert)
{
    oState = sdPngState{};
    oPixels.clear();
    if (!iData || iSize == 0)
        return oState.error = kPngErrorNoData;
    if (iSize < 29)
        return oState.error = kPngErrorTooShort;
    if (std::memcmp(iData, kSignature, 8) != 0)
        return oState.error = kPngErrorNoSignature;
    if (std::memcmp(iData + 12, "IHDR", 4) != 0)
        return oState.error = kPngErrorFirstChunkNotHeader;
    try
    {
        Decoder decoder;
        decoder.data = iData;
        decoder.size = iSize;
        decoder.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &decoder, onError, onWarning);
        if (decoder.png)
            decoder.info = png_create_info_struct(decoder.png);
        if (!decoder.png || !decoder.info)
            return oState.error = kPngErrorOutOfMemory;
        oState.error = runDecode(decoder, oState, oPixels, iConvert);
    }
    catch (const std::bad_alloc&)
    {
        oState.error = kPngErrorOutOfMemory;
    }
    if (oState.error)
        oPixels.clear();
    return oState.error;
}
