// E-drum mapping filter: the bytes up to the first zero are a mapping table (CSV text) loaded through
// loadMappingTable; the rest is read in 5-byte steps: a parameter value, an event through the forward
// or the inverse mapping, or a block boundary with a read of the monitor. The filter makes no data byte
// of 0x80 or more: an event that comes out changed as a channel message with data bytes has both below
// 0x80 (the marker aside); only an event left alone (no processing) may keep what it came with. A
// deleted event comes out deleted.
#include "midi/MidiEventUtils.h"
#include "midi/cZRMidiFilterEdrummingandCustomMapping.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace
{

float valueOf(uint8_t iHigh, uint8_t iLow)
{
    switch (iHigh)
    {
    case 0xFF:
        return std::numeric_limits<float>::quiet_NaN();
    case 0xFE:
        return std::numeric_limits<float>::infinity();
    case 0xFD:
        return -1e30f;
    case 0xFC:
        return 48000.0f + iLow;
    default:
        return (static_cast<float>(iHigh) * 256.0f + iLow) / 4096.0f - 4.0f;
    }
}

void check(const cMidiEvent& iIn, const cMidiEvent& iEvent)
{
    if (isDeletedMidiEvent(iIn) && !isDeletedMidiEvent(iEvent))
        __builtin_trap(); // a deleted event stays deleted both ways
    const int kind = iEvent.fStatus & 0xF0;
    const bool unchanged =
        iIn.fStatus == iEvent.fStatus && iIn.fData1 == iEvent.fData1 && iIn.fData2 == iEvent.fData2;
    if (unchanged || isDeletedMidiEvent(iEvent) || kind < 0x80 || kind > 0xB0)
        return;
    if ((iEvent.fData1 | iEvent.fData2) & 0x80)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(iData, 0, iSize));
    const size_t textSize = zero ? static_cast<size_t>(zero - iData) : iSize;
    const std::string text(reinterpret_cast<const char*>(iData), textSize);
    cZRMidiFilterEdrummingandCustomMapping filter;
    filter.loadMappingTable(cCsvTable(text.c_str(), static_cast<int>(text.size()), ',', '"', '\r', '\n'));
    const int numParams = filter.getNumParams();
    char name[kZRParamNameBytes];
    for (int i = -1; i <= numParams; ++i)
        filter.getParamName(i, name);

    cEdrumMonitorRecord records[8];
    filter.beginBlock(64);
    for (size_t at = textSize + 1; at + 5 <= iSize; at += 5)
    {
        const uint8_t* step = iData + at;
        const cMidiEvent in = makeMidiEvent(step[1] & 0x7F, step[2], step[3], step[4]);
        cMidiEvent event = in;
        switch (step[0] & 3)
        {
        case 0:
            filter.setParam((step[1] * 256 + step[2]) % (numParams + 8) - 4, valueOf(step[3], step[4]));
            break;
        case 1:
            filter.processEvent(event, (step[0] & 4) != 0);
            check(in, event);
            break;
        case 2:
            filter.processEventInPlace(event);
            check(in, event);
            break;
        default:
            filter.endBlock();
            filter.readOutput(records, step[1] % 9);
            filter.beginBlock(step[2]);
            break;
        }
    }
    filter.endBlock();
    return 0;
}
