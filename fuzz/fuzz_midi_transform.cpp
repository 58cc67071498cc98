// The offline transform with its 38 settings from the input (each a raw float or one of NaN, the
// infinities, 0, 0.5, 1 and 16), a length and a pattern inside it. Properties: the transform returns
// without fault, the length is whole and not negative, and every event time lies in 0 .. length.
#include "midi/cZRGUISequencerData.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace
{

void check(bool iHolds)
{
    if (!iHolds)
        std::abort();
}

class cInput
{
public:
    cInput(const uint8_t* iData, size_t iSize) : fData(iData), fSize(iSize) {}
    uint8_t byte() { return fPosition < fSize ? fData[fPosition++] : 0; }
    uint32_t word()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | byte();
        return value;
    }
    bool more() const { return fPosition < fSize; }

private:
    const uint8_t* fData;
    size_t fSize;
    size_t fPosition = 0;
};

float setting(cInput& ioIn)
{
    static const float kChoices[] = {std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     0.0f,
                                     0.5f,
                                     1.0f,
                                     16.0f};
    const uint8_t choice = ioIn.byte();
    if (choice < 7)
        return kChoices[choice];
    if (choice < 200)
        return static_cast<float>(choice - 7) / 96.0f; // 0 .. 2 in small steps
    const uint32_t bits = ioIn.word();
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    cInput in(iData, iSize);
    cTransformSettings settings;
    for (float& value : settings.fValues)
        value = setting(in);
    const int32_t length = static_cast<int32_t>(in.word() % 40000);
    std::vector<cMidiEvent> events;
    while (in.more() && events.size() < 48)
    {
        cMidiEvent event;
        event.fTime = static_cast<int32_t>(in.word() % static_cast<uint32_t>(length + 1));
        event.fStatus = in.byte();
        event.fData1 = in.byte();
        event.fData2 = in.byte();
        events.push_back(event);
    }
    float resultLength = static_cast<float>(length);
    cZRGUISequencerData::ResizeEvents(resultLength, events, settings, 4, 4);
    check(resultLength >= 0.0f && resultLength == std::floor(resultLength));
    for (const cMidiEvent& event : events)
        check(event.fTime >= 0 && static_cast<float>(event.fTime) <= resultLength);
    return 0;
}
