// Generated BMP and TGA files of 8, 24 and 32 bits in both row orders, an unread depth, and truncated ones.
#include "fuzz/FuzzSeeds.h"
#include "tests/raster/ImageFiles.h"

using namespace qrvimage;

void qrvfuzz::writeSeeds()
{
    // Each depth gives five seeds, all from the same pixel bytes.
    for (int bits : {8, 16, 24, 32})
    {
        const int width = 5, height = 3;
        // Rows are rounded up to whole 4-byte words: at 24 bits, 5 pixels take 15 bytes, padded to
        // 16; at 8 bits, 5 bytes become 8.
        const int rowBytes = (bits * width / 8 + 3) / 4 * 4;
        Bytes pixels;
        for (int i = 0; i < rowBytes * height; ++i)
            pixels.push_back(uint8_t(i * 37));
        const std::string depth = std::to_string(bits);
        writeSeed("bmp" + depth, bmpFile(width, height, bits, pixels));
        // The BMP writer takes a negative height for top-down rows, and the TGA writer takes a
        // flag.
        writeSeed("bmp" + depth + "_topdown", bmpFile(width, -height, bits, pixels));
        writeSeed("tga" + depth, tgaFile(width, height, bits, false, pixels));
        writeSeed("tga" + depth + "_topdown", tgaFile(width, height, bits, true, pixels));
        Bytes cut = bmpFile(width, height, bits, pixels);
        // Keeps only the first 60 bytes.
        cut.resize(60);
        writeSeed("bmp" + depth + "_truncated", cut);
    }
    writeSeed("bmp_header_cut", Bytes{'B', 'M', 0x36, 0, 0, 0});
}
