/*
 * Converts four-character ids to their text, and channel counts to and from stem formats, whose
 * enumerator values equal their channel counts.
 */
#include "platform/aax/AaxInterface.h"

namespace aax
{
std::string fourCCText(tFourCC iId)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i)
        text[static_cast<size_t>(i)] = static_cast<char>((iId >> (8 * (3 - i))) & 0xff);
    return text;
}

eStemFormat stemFormatForChannels(int iChannels)
{
    // For example, 2 gives Stereo, while 0, 9 or a negative count give None.
    return iChannels >= 1 && iChannels <= 8 ? static_cast<eStemFormat>(iChannels) : eStemFormat::None;
}

int channelsOfStemFormat(eStemFormat iFormat)
{
    const auto value = static_cast<int32_t>(iFormat);
    return value >= 1 && value <= 8 ? value : 0;
}
} // namespace aax
