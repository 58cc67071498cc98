#pragma once
// Helpers of the raster tests: images from words, pixel access and pictures written below the build folder.
#include "raster/sdCanvas.h"
#include "tests/raster/ImageFiles.h"
#include "tools/png_common/PngWriter.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qrvimage
{

// A canvas holding a copy of the words, width x height.
inline void fillCanvas(sdCanvas& ioCanvas, int iWidth, int iHeight, const std::vector<uint32_t>& iWords)
{
    ioCanvas.createImage(iWidth, iHeight, 0, iWords.data(), -1, 0);
}

inline std::vector<uint32_t> canvasWords(const sdCanvas& iCanvas)
{
    const uint32_t* pixels = iCanvas.getPixels();
    return std::vector<uint32_t>(pixels, pixels + size_t(iCanvas.getWidth()) * size_t(iCanvas.getHeight()));
}

// The CRC-32 of the canvas's pixel bytes as stored (blue, green, red, alpha), for pinning pictures.
inline uint32_t canvasCrc(const sdCanvas& iCanvas)
{
    return crc32(reinterpret_cast<const uint8_t*>(iCanvas.getPixels()),
                 size_t(iCanvas.getWidth()) * size_t(iCanvas.getHeight()) * 4);
}

// Writes the canvas as an RGB PNG to <test program folder>/pictures/<name>.png, for looking at.
inline void writePicture(const sdCanvas& iCanvas, const std::string& iName)
{
    const std::filesystem::path folder =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "pictures";
    std::filesystem::create_directories(folder);
    uint32_t crc = 0;
    writeRgbPng((folder / (iName + ".png")).string(), iCanvas.getPixels(), iCanvas.getWidth(),
                iCanvas.getHeight(), crc);
}

} // namespace qrvimage
