// Transform inputs: every setting at its default with a short pattern, then quantize with swing, a bar
// count, the mixer and humanize, and NaN settings.
#include "fuzz/FuzzSeeds.h"

namespace
{

// Choice bytes: 3 is 0, 4 is 0.5, 5 is 1, 6 is 16, 0 NaN; 7 + 96 x gives x.
const char kDefaults[38] = {5, 6, 3, 3, 5, 4, 3, 3, 3, 3, 3, 5, 3, 4, 3, 3, 5, 3, 4,
                            4, 4, 3, 4, 4, 3, 3, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3};

std::string pattern()
{
    std::string bytes = qrvfuzz::literal("\x00\x00\x1E\x00");  // length 7680
    bytes += qrvfuzz::literal("\x00\x00\x00\xFA\x99\x24\x64"); // note on at 250
    bytes += qrvfuzz::literal("\x00\x00\x02\xBC\x89\x24\x40"); // note off at 700
    bytes += qrvfuzz::literal("\x00\x00\x01\xE0\x99\x28\x00"); // velocity 0 at 480
    bytes += qrvfuzz::literal("\x00\x00\x03\xC0\xB0\x04\x20"); // controller at 960
    return bytes;
}

std::string with(std::initializer_list<std::pair<int, char>> iChanges)
{
    std::string settings(kDefaults, sizeof(kDefaults));
    for (const auto& [index, choice] : iChanges)
        settings[static_cast<size_t>(index)] = choice;
    return settings + pattern();
}

} // namespace

void qrvfuzz::writeSeeds()
{
    writeSeed("defaults", with({}));
    writeSeed("quantize_swing", with({{10, 5}, {12, 5}, {13, 5}}));
    writeSeed("bar_count", with({{24, 10}}));
    writeSeed("mixer", with({{25, 5}, {30, 3}, {36, 103}, {37, 103}}));
    writeSeed("humanize_speed_wrap", with({{6, 5}, {7, 40}, {8, 5}, {9, 80}, {20, 5}, {21, 5}, {23, 60}}));
    writeSeed("nan", with({{1, 0}, {20, 0}, {24, 1}}));
}
