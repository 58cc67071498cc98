// Opaque RGB PNGs through the system's PNG library.
#include "tools/png_common/PngWriter.h"

#include "tools/tool_common/ToolCommon.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

// A row of pixel words as an 8-bit PNG holds it: red, green, blue and, when iAlpha, alpha.
void pngRow(const uint32_t* iWords, int32_t iWidth, bool iAlpha, uint8_t* oBytes)
{
    // Bits 16–23 give red, 8–15 green and 0–7 blue, with alpha from bits 24–31 last: 0x80FF2010
    // gives FF 20 10, then 80 with iAlpha. oBytes must hold iWidth times 3 bytes, or times 4 with
    // alpha.
    for (int32_t x = 0; x < iWidth; ++x)
    {
        *oBytes++ = uint8_t(iWords[x] >> 16);
        *oBytes++ = uint8_t(iWords[x] >> 8);
        *oBytes++ = uint8_t(iWords[x]);
        if (iAlpha)
            *oBytes++ = uint8_t(iWords[x] >> 24);
    }
}

struct WriteState
{
    FILE* file = nullptr; // the output's, which closes it
    png_structp png = nullptr;
    png_infop info = nullptr;
    // One RGB row, sized to width times 3 by writeRgbPng before writeRows and reused for every
    // row.
    std::vector<uint8_t> row;

    ~WriteState() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// libpng leaves by longjmp on an error: nothing in this frame has a destructor.
bool writeRows(WriteState& ioState, const uint32_t* iPixels, int32_t iWidth, int32_t iHeight, uint32_t& oCrc)
{
    // setjmp returns nonzero when libpng jumps back after an error in any call below, so this one
    // false return covers a failure anywhere in the write.
    if (setjmp(png_jmpbuf(ioState.png)))
        return false;
    png_init_io(ioState.png, ioState.file);
    png_set_IHDR(ioState.png, ioState.info, png_uint_32(iWidth), png_uint_32(iHeight), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(ioState.png, ioState.info);
    // The CRC runs over the very bytes handed to png_write_row, so it equals rgbCrc of the same
    // pixels.
    uLong crc = crc32(0, nullptr, 0);
    for (int32_t y = 0; y < iHeight; ++y)
    {
        pngRow(iPixels + size_t(y) * size_t(iWidth), iWidth, false, ioState.row.data());
        crc = crc32(crc, ioState.row.data(), uInt(ioState.row.size()));
        png_write_row(ioState.png, ioState.row.data());
    }
    png_write_end(ioState.png, nullptr);
    // oCrc is set only after png_write_end succeeds, so a failed write leaves it as it was.
    oCrc = uint32_t(crc);
    return true;
}

} // namespace

uint32_t pngBytesCrc(const uint32_t* iPixels, int32_t iWidth, int32_t iHeight, bool iAlpha)
{
    // Same row conversion as the writer, without a file: a 2 x 1 picture without alpha gives one
    // 6-byte row, two 3-byte groups.
    std::vector<uint8_t> row(size_t(iWidth) * (iAlpha ? 4 : 3));
    uLong crc = crc32(0, nullptr, 0);
    for (int32_t y = 0; y < iHeight; ++y)
    {
        pngRow(iPixels + size_t(y) * size_t(iWidth), iWidth, iAlpha, row.data());
        crc = crc32(crc, row.data(), uInt(row.size()));
    }
    return uint32_t(crc);
}

uint32_t rgbCrc(const uint32_t* iPixels, int32_t iWidth, int32_t iHeight)
{
    return pngBytesCrc(iPixels, iWidth, iHeight, false);
}

bool writeRgbPng(const std::string& iPath, const uint32_t* iPixels, int32_t iWidth, int32_t iHeight,
                 uint32_t& oCrc, std::string* oError)
{
    std::string error;
    const auto fail = [&](const std::string& iWhy)
    {
        if (oError)
            *oError = iWhy;
        return false;
    };
    // A null buffer or a zero or negative size is refused before the output is opened.
    if (!iPixels || iWidth < 1 || iHeight < 1)
        return fail("cannot write " + iPath + ": no picture to write");
    WriteState state;
    state.row.resize(size_t(iWidth) * 3);
    // Written beside the path and renamed onto it at the end: an earlier picture stays until then.
    cToolOutputFile output;
    if (!output.open(iPath, error))
        return fail(error);
    state.file = output.file();
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (state.png)
        state.info = png_create_info_struct(state.png);
    // errno is cleared so that a libpng failure that set no system error still gets a reason, the
    // text of EIO.
    errno = 0;
    if (!state.png || !state.info || !writeRows(state, iPixels, iWidth, iHeight, oCrc))
        return fail("cannot write " + iPath + ": " + std::strerror(errno ? errno : EIO));
    // The output reaches iPath only through commit; a failed commit reports its own error through
    // fail.
    return output.commit(error) || fail(error);
}

std::string pngLine(const std::string& iPath, int32_t iWidth, int32_t iHeight, uint32_t iCrc)
{
    char tail[64];
    // "%08X" pads to eight upper-case hex digits: a CRC of 0x1A2B prints as 00001A2B.
    std::snprintf(tail, sizeof(tail), " %d x %d crc32 %08X", iWidth, iHeight, unsigned(iCrc));
    return "png " + iPath + tail;
}
