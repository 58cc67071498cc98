#pragma once
// Helpers of the raster tests: images from words, pixel access and pictures written below the build folder.
#include "raster/sdCanvas.h"
#include "tests/raster/ImageFiles.h"

#include <filesystem>
#include <fstream>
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

// Writes the canvas as an RGBA PNG to <test program folder>/pictures/<name>.png, for looking at.
inline void writePicture(const sdCanvas& iCanvas, const std::string& iName)
{
    PngImage image;
    image.width = iCanvas.getWidth();
    image.height = iCanvas.getHeight();
    image.colourType = 6;
    for (uint32_t word : canvasWords(iCanvas))
        image.samples.insert(image.samples.end(),
                             {uint16_t((word >> 16) & 0xFF), uint16_t((word >> 8) & 0xFF),
                              uint16_t(word & 0xFF), uint16_t(word >> 24)});
    const std::filesystem::path folder =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "pictures";
    std::filesystem::create_directories(folder);
    const Bytes bytes = pngFile(image);
    std::ofstream(folder / (iName + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace qrvimage
