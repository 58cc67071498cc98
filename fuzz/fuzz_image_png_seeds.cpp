// Generated PNGs of every colour type and bit depth, plain and Adam7, with transparency, split image
// data, ancillary chunks, and corrupt variants (bad checksums, a truncated file, a stored block of the
// wrong length).
#include "fuzz/FuzzSeeds.h"
#include "tests/raster/ImageFiles.h"

using namespace qrvimage;

namespace
{

// Makes a 9 by 7 image with width * height * channels samples, each kept below limit: 4 for
// palette type 3, matching its four entries, otherwise 1 << depth, so depth 2 gives 4. The min
// caps the shift at 16.
PngImage image(int iType, int iDepth, int iInterlace)
{
    PngImage out;
    out.width = 9;
    out.height = 7;
    out.colourType = iType;
    out.depth = iDepth;
    out.interlace = iInterlace;
    const int limit = iType == 3 ? 4 : 1 << std::min(iDepth, 16);
    for (int i = 0; i < out.width * out.height * out.channels(); ++i)
        out.samples.push_back(uint16_t((i * 2654435761u >> 7) % uint32_t(limit)));
    if (iType == 3)
        out.palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    return out;
}

} // namespace

void qrvfuzz::writeSeeds()
{
    const std::vector<std::pair<int, std::vector<int>>> accepted = {
        {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    // Each type and depth pair is written with interlace 0 and 1, under names such as
    // "type2_depth16_i1".
    for (const auto& [type, depths] : accepted)
        for (int depth : depths)
            for (int interlace : {0, 1})
                writeSeed("type" + std::to_string(type) + "_depth" + std::to_string(depth) + "_i" +
                              std::to_string(interlace),
                          pngFile(image(type, depth, interlace)));
    PngImage grey = image(0, 16, 0);
    grey.trns = {0, 5};
    writeSeed("grey_key", pngFile(grey));
    PngImage palette = image(3, 2, 1);
    palette.trns = {0, 128};
    writeSeed("palette_alpha", pngFile(palette));
    // Inserting both chunks at position 1 puts tEXt first and then gAMA, both right after the
    // first chunk.
    std::vector<Chunk> chunks = pngChunks(image(2, 8, 0), 11, 9);
    chunks.insert(chunks.begin() + 1, {"gAMA", {0, 0, 177, 143}});
    chunks.insert(chunks.begin() + 1, {"tEXt", {'k', 0, 'v'}});
    writeSeed("split_with_ancillary", pngFromChunks(chunks));
    Bytes bad = pngFile(image(6, 8, 0));
    // Flips the lowest bit of one byte near the end; the bad_crc name marks it as the checksum.
    bad[bad.size() - 13] ^= 1;
    writeSeed("bad_crc", bad);
    // Cuts the already flipped bytes in half, so the truncated seed carries that flip as well.
    bad.resize(bad.size() / 2);
    writeSeed("truncated", bad);
    // Rebuilds the chunks without the extra arguments, then flips one bit in the data of the chunk
    // at index 1.
    chunks = pngChunks(image(2, 8, 0));
    chunks[1].data[5] ^= 1;
    writeSeed("stored_length_mismatch", pngFromChunks(chunks));
}
