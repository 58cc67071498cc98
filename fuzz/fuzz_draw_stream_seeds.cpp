// One record per opcode, the text cases and records cut short, as the floats' bytes.
#include "fuzz/FuzzSeeds.h"

#include <cstring>
#include <vector>

namespace
{
// Copies the floats' bytes in host order, which is how the target reads them back with memcpy; the
// length is always a whole number of floats, so the target's iSize / sizeof(float) keeps every one
// (nine floats give 36 bytes, read back as nine).
void writeFloats(const std::string& iName, const std::vector<float>& iFloats)
{
    // Sized before the copy so memcpy writes into storage the string already owns.
    std::string bytes(iFloats.size() * sizeof(float), '\0');
    std::memcpy(bytes.data(), iFloats.data(), bytes.size());
    qrvfuzz::writeSeed(iName, bytes);
}
} // namespace

void qrvfuzz::writeSeeds()
{
    // Each record starts with its opcode as a float. Colour words such as 0xFFFFFF (16777215) are
    // below 2^24 and so convert to float exactly. The longest record, text_euro, has 23 floats (92
    // bytes), far under the target's 4096-byte bound, so none is skipped.
    const std::vector<std::pair<std::string, std::vector<float>>> records{
        {"bitmap", {1000, 4, 4, 10, 10, 0, 1, 1, 0x808080}},
        {"bitmap_nine", {1000, 4, 4, 20, 12, 1, 0, 0.5f, 0x808080}},
        {"text", {1001, 0, 0, 48, 16, 0, 0xFFFFFF, 1, 1, 1, 5, 'H', 0xC3, 0xA9, 'l', 'o'}},
        {"fill", {1002, 2, 2, 20, 10, 0xFF0000, 1, 0, 0}},
        {"rect", {1003, 2, 2, 20, 10, 2, 0xFF00, 1, 0}},
        {"line", {1004, 1, 1, 30, 20, 0xFF, 1, 4, 2, 40, 5, 10, 30}},
        {"polygon", {1005, 1, 1, 30, 1, 0xFF, 1, 3, 0, 15, 25}},
        {"circle", {1006, 24, 16, 10, 8, 0xFFFF, 1, 3, 0}},
        {"clips", {1007, 4, 4, 20, 20, 0, 0, 0, 0, 1002, 0, 0, 48, 32, 0xFF, 1, 0, 0, 1008}},
        {"crush", {1009, 0, 0, 48, 32, 0.5f, 0.5f, 0.5f, 0.75f}},
        {"ring", {1010, 24, 16, 12, 45, 0xFF00FF, 1, 3, 0.5f}},
        {"arc", {1011, 24, 16, 12, -90, 180, 0xFFFF00, 1, 4}},
        {"spectrum",
         {1012, 0, 0, 48, 32, 0.5f, 0.3f, 0.6f, 0.5f, 0.2f, 0.4f, 0.3f, 1, 0xFF, 0.5f, 0xFFFFFF, 1, 0}},
        {"textblock", {1013, 0, 0, 30, 32, -1, 0xFFFFFF, 1, 0, 1, 7, 'a', ' ', 'b', 'c', ' ', 'd', 'e'}},
        {"bars", {1014, 0, 0, 48, 32, 0xFF, 1, 3, 4, 0, 10, 5, 20, 2, 30}},
        {"pattern", {1015, 0, 0, 48, 32, 0xFF, 1, 4, 0}},
        {"grid", {1016, 0, 0, 48, 32, 0xFF, 1, 4, 0.75f}},
        // Text cases: a three-byte character, a lead byte asking beyond n, a zero byte.
        {"text_euro",
         {1001, 0, 0, 48, 16, -1, 0xFFFFFF, 1, 0, 1, 3, 0xE2, 0x82, 0xAC, 1002, 0, 0, 1, 1, 0xFF, 1, 0, 0}},
        {"text_cut_lead",
         {1001, 0, 0, 48, 16, -1, 0xFFFFFF, 1, 2, 1, 1, 0xF0, 1002, 0, 0, 1, 1, 0xFF, 1, 0, 0}},
        {"text_zero", {1001, 0, 0, 48, 16, -1, 0xFFFFFF, 1, 0, 1, 3, 'a', 0, 'b'}},
        {"text_no_font", {1001, 0, 0, 48, 16, 5, 0xFFFFFF, 1, 0, 1, 1, 'a'}},
        {"unknown", {1002, 0, 0, 4, 4, 0xFF, 1, 0, 0, 999}},
        // Records cut short and hostile tails.
        {"cut_fill", {1002, 0, 0, 4}},
        {"cut_text", {1001, 0, 0, 48, 16, -1, 0xFFFFFF, 1, 0, 1, 100, 'a'}},
        {"cut_line", {1004, 0, 0, 10, 10, 0xFF, 1, 1e9f, 1, 3, 3}},
        {"long_grid", {1016, 0, 0, 48, 32, 0xFF, 1, 1e9f, 0.5f}},
        {"deep_crush", {1009, 0, 0, 48, 32, 1, 2, 1, 1}},
        {"odd_spectrum",
         {1012, 0, 0, 48, 32, 0.5f, 0.9f, 0.7f, -5, 0.3f, 0.4f, 0.3f, 1, 0xFF, 1, 0xFF, 1, 0}},
    };
    // Each record becomes one seed file named by its key, written in the vector's order.
    for (const auto& [name, floats] : records)
        writeFloats(name, floats);
}
