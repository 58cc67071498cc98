#pragma once
// PNG decoding into red, green, blue, alpha bytes, over the system's PNG library.
#include <cstddef>
#include <cstdint>
#include <vector>

// Error codes of a decode. The PNG library's own refusals all report kPngErrorRefused.
constexpr int kPngErrorRefused = 1;
constexpr int kPngErrorTooShort = 27;
constexpr int kPngErrorNoSignature = 28;
constexpr int kPngErrorFirstChunkNotHeader = 29;
constexpr int kPngErrorBadTransparency = 39;
constexpr int kPngErrorPaletteIndex = 46;
constexpr int kPngErrorSmallPaletteIndex = 47;
constexpr int kPngErrorNoData = 48;
constexpr int kPngErrorImageTooLarge = 70;
constexpr int kPngErrorOutOfMemory = 83;

// The state of one decode: the header, the transparency and the palette as the file gives them.
struct sdPngState
{
    uint32_t width = 0;
    uint32_t height = 0;
    int colourType = 0;
    int bitDepth = 0;
    int compression = 0;
    int filter = 0;
    int interlace = 0;
    bool keyDefined = false; // a grey or RGB transparency key, compared at the full bit depth
    uint16_t keyRed = 0;
    uint16_t keyGreen = 0;
    uint16_t keyBlue = 0;
    int paletteSize = 0;
    uint8_t palette[256][4] = {}; // red, green, blue, alpha (255 unless a tRNS chunk set it)
    int error = 0;                // 0 on success
};

// Decodes the PNG bytes. With iConvert, oPixels receives width x height pixels as red, green, blue, alpha
// bytes; without it, the deinterlaced rows in the file's own sample format. Image sizes beyond the
// library's limits are refused from the header, before anything is allocated. Returns oState.error.
int decodePng(sdPngState& oState, std::vector<uint8_t>& oPixels, const uint8_t* iData, size_t iSize,
              bool iConvert);
