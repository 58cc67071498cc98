// The "ChannelMixer" text of a slot and the routing of the voice positions to the kit channels built
// from it.
#include "platform/audio/KVSampler/cAEKPSlotParams.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/iStore.h"
#include "platform/common/ZRExceptions.h"

#include <algorithm>
#include <cstring>

namespace
{
// The mixer text: decimal entries each ended by a space, at most 17; the rest -1. False when an entry
// lies outside -1 .. 16.
bool ParseChannelMixer(const char* iText, int iLength, int oMap[kAENumSlotPositions])
{
    // An empty text gives the identity map.
    if (iLength == 0)
    {
        for (int c = 0; c < kAENumSlotPositions; ++c)
            oMap[c] = c;
        return true;
    }
    for (int c = 0; c < kAENumSlotPositions; ++c)
        oMap[c] = -1;
    int count = 0;
    int start = 0;
    // Only entries followed by a space count, so trailing text without one is ignored. At most
    // kAENumSlotPositions entries are read; for example, "3 -1 5 " sets positions 0 to 2 to 3, −1
    // and 5, and the rest stay −1.
    for (int i = 0; i < iLength && count < kAENumSlotPositions; ++i)
    {
        if (iText[i] != ' ')
            continue;
        // Like a leading-number read: sign and digits, anything else ends the number (none gives 0).
        long value = 0;
        bool negative = false;
        int k = start;
        if (k < i && (iText[k] == '-' || iText[k] == '+'))
            negative = iText[k++] == '-';
        for (; k < i && iText[k] >= '0' && iText[k] <= '9'; ++k)
            value = std::min(value * 10 + (iText[k] - '0'), 100000L);
        oMap[count++] = int(negative ? -value : value);
        start = i + 1;
    }
    for (int c = 0; c < kAENumSlotPositions; ++c)
        if (oMap[c] < -1 || oMap[c] > 16)
            return false;
    return true;
}
} // namespace

void cAEKPSlotParams::UpdateChannelMixer()
{
    char text[kAEChannelMixerBytes] = {};
    // At most 255 bytes are read into a zeroed buffer, and strnlen then cuts the length at the
    // first NUL.
    int length = fChannelMixerId >= 0 ? fStore->getBlob(fChannelMixerId, text, kAEChannelMixerBytes - 1) : 0;
    length = int(strnlen(text, size_t(length)));
    int map[kAENumSlotPositions];
    if (!ParseChannelMixer(text, length, map))
    {
        if (!fConstructed)
            QRV_THROW(xZRFormatException("Invalid Channel-Mixer"));
        QRV_TRACE("Invalid Channel-Mixer of %s ignored, routing kept", fSlot->fName.c_str());
        return;
    }
    int outChannel[kAENumSlotPositions];
    int extra[kAENumSlotPositions][kAENumSlotPositions + 1];
    bool used[9] = {};
    for (int c = 0; c < kAENumSlotPositions; ++c)
    {
        // The routing is built in locals and copied in only after the whole map has been walked.
        outChannel[c] = -1;
        extra[c][0] = -1;
    }
    for (int c = 0; c < kAENumSlotPositions; ++c)
    {
        const int m = map[c];
        if (m == -1)
            continue;
        // When several positions map to entry m, the previous value moves to m's extra list and
        // the newest becomes outChannel[m]. For example, positions 1 and 2 both mapping to 5 give
        // outChannel[5] from position 2 and extra[5] = {value of position 1, −1}.
        if (outChannel[m] != -1)
        {
            int k = 0;
            while (extra[m][k] != -1)
                ++k;
            extra[m][k] = outChannel[m];
            extra[m][k + 1] = -1;
        }
        outChannel[m] = fSlot->fChannelMap[size_t(c)];
        // Entry 0 is group 0, entries 1–2 are group 1, and so on up to entries 15–16 as group 8:
        // nine groups.
        used[m == 0 ? 0 : (m - 1) / 2 + 1] = true;
    }
    std::memcpy(fMixMap, map, sizeof(map));
    std::memcpy(fOutChannel, outChannel, sizeof(outChannel));
    std::memcpy(fExtraOutChannels, extra, sizeof(extra));
    UpdatePairRoutes();
    // Use counts move to the new mask before fUsedChannels changes, because ApplySelection reads
    // the old mask from it.
    for (int kind = 0; kind < kAENumSelectionKinds; ++kind)
        ApplySelection(kind, used);
    if (fConstructed)
        fOwner->OnSlotContentChanged();
    unsigned bits = 0;
    fAnyChannelUsed = false;
    for (int i = 0; i < 9; ++i)
    {
        fUsedChannels[i] = used[i];
        fAnyChannelUsed = fAnyChannelUsed || used[i];
        bits |= used[i] ? 1u << i : 0u;
    }
    // This release store pairs with the acquire load in StepLoadProgress.
    fUsedChannelBits.store(bits, std::memory_order_release);
}

void cAEKPSlotParams::UpdatePairRoutes()
{
    for (int k = 0; k < 4; ++k)
    {
        cPairRouteMap& route = fPairRoutes[k];
        uint64_t bits[4];
        unsigned several = 0;
        bool fits = true;
        for (int j = 0; j < 4; ++j)
        {
            // Pair k covers entries 1 + 4k through 4 + 4k (pair 0 is 1–4, pair 3 is 13–16); entry
            // 0 belongs to no pair.
            const int m = 1 + 4 * k + j;
            int first = fOutChannel[m];
            const int* extra = fExtraOutChannels[m];
            int second = -1;
            if (extra[0] != -1)
            {
                several |= 1u << j;
                // If the entry's own channel is −1, the first extra takes its place.
                if (first == -1)
                    first = *extra++;
                second = extra[0];
                // More than two kit channels go through the scratch block.
                fits = fits && (second == -1 || extra[1] == -1);
            }
            // fBits ends false if any signal has more than two channels or one at 64 or above; the
            // & 63 only keeps the shift in range.
            fits = fits && first < 64 && second < 64;
            bits[j] = (first == -1 ? 0 : uint64_t(1) << (first & 63)) |
                      (second == -1 ? 0 : uint64_t(1) << (second & 63));
            route.fFirst[j] = first;
            route.fSecond[j] = second;
        }
        route.fSeveral = several;
        route.fBits = fits;
        route.fWritten = bits[0] | bits[1] | bits[2] | bits[3];
        route.fFan = fits && several != 0;
        // fFan is cleared if any signal with several channels shares a kit channel bit with any of
        // the pair's other three signals.
        for (int j = 0; j < 4 && route.fFan; ++j)
            if ((several & (1u << j)) &&
                (bits[j] & (bits[(j + 1) & 3] | bits[(j + 2) & 3] | bits[(j + 3) & 3])))
                route.fFan = false;
    }
    // Moving this counter makes the voices resolve their routes again.
    ++fRouteChanges;
}
