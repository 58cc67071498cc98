/*
 * Converts between cMidiFile and a nested Lua table in both directions. LuaTableToMidiFile fetches
 * keys through field and converts every number through lowBits, so a large or negative number
 * wraps to its low 32 bits before it is narrowed to the file's field. MidiFileToLuaTable writes
 * the 32-bit fields back as unsigned Lua numbers. Tracks and events are keyed 1 .. n on both
 * sides, and status holds the high nibble while channel holds the low one.
 */
#include "midi/MidiFileLuaTable.h"

#include "midi/cMidiFile.h"
#include "platform/common/LogUtils.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

using Diluculum::LuaValue;
using Diluculum::LuaValueMap;

namespace
{

// The value at the key; nil when absent, so the conversion raises the type error.
const LuaValue& field(const LuaValueMap& iTable, const LuaValue& iKey)
{
    // Static, so the reference returned for a missing key stays valid after the call.
    static const LuaValue kNil;
    const auto found = iTable.find(iKey);
    return found == iTable.end() ? kNil : found->second;
}

const LuaValueMap& tableField(const LuaValueMap& iTable, const LuaValue& iKey)
{
    return field(iTable, iKey).asTableRef();
}

// The number truncated toward zero, keeping the low 32 bits of a larger one (NaN gives 0).
int32_t lowBits(const LuaValue& iValue)
{
    const double number = std::trunc(iValue.asNumber());
    // Beyond about 9.2e18 the int64 conversion is undefined, so such values and NaN give 0. Within
    // that range, 4294967297 keeps its low bits, 1, and -1 stays -1.
    if (!(std::fabs(number) < 9.2e18))
        return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(number))));
}

LuaValue unsignedValue(int32_t iValue)
{
    // Reinterpreted as unsigned, so a value with the top bit set reads out as 2^31 or more instead
    // of as a negative number.
    return LuaValue(static_cast<unsigned int>(iValue));
}

} // namespace

void LuaTableToMidiFile(const LuaValueMap& iTable, cMidiFile& oFile)
{
    const double tempo = field(iTable, "tempo").asNumber();
    // 60,000,000 / 0 (or a negative, infinite or NaN tempo) has no microsecond count.
    if (!(std::isfinite(tempo) && tempo > 0.0))
        QRV_THROW(std::runtime_error("LuaTableToMidiFile() Invalid Tempo"));
    // 120 beats per minute gives 500000 microseconds. A tempo small enough to exceed 32 bits
    // saturates at UINT32_MAX.
    const double microseconds = std::trunc(60000000.0 / tempo);
    oFile.microsecondsPerQuarterNote =
        microseconds >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(microseconds);

    const LuaValueMap& signature = tableField(iTable, "timeSignature");
    oFile.numerator = lowBits(field(signature, 1));
    const int denominator = lowBits(field(signature, 2));
    // Searches for the exponent: denominator 8 stops at power 3, while anything other than 1, 2, 4
    // .. 256 runs past 8.
    int power = 0;
    while (power <= 8 && (1 << power) != denominator)
        ++power;
    if (power > 8)
        QRV_THROW(std::runtime_error("LuaTableToMidiFile() Invalid Timesign Divisor"));
    oFile.denominatorPower = power;
    oFile.clocksPerClick = lowBits(field(signature, 3));
    oFile.thirtySecondsPerQuarter = lowBits(field(signature, 4));

    // Only the low 16 bits are kept, so 65536 becomes 0.
    oFile.deltaTicksPerQuarterNote =
        static_cast<uint16_t>(lowBits(field(iTable, "deltaTicksPerQuarterNote")));

    const LuaValueMap& tracks = tableField(iTable, "tracks");
    // The header counts tracks in 16 bits: more would be written as a file that reads as fewer.
    if (tracks.size() > 0xFFFF)
        QRV_THROW(std::runtime_error("LuaTableToMidiFile() Too Many Tracks"));
    oFile.tracks.resize(tracks.size());
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        // Reads keys 1 .. size. A table with a gap or a non-integer key misses one of these
        // lookups, and the nil it gets fails as a table.
        const LuaValueMap& trackTable = tableField(tracks, static_cast<int>(i + 1));
        cMidiTrack& track = oFile.tracks[i];
        const std::string& name = field(trackTable, "name").asString();
        // The name is cut so at least one zero byte stays at the end, and every byte after the
        // name is zero.
        std::memset(track.name, 0, sizeof(track.name));
        std::memcpy(track.name, name.data(), std::min(name.size(), sizeof(track.name) - 1));
        track.endPadding = lowBits(field(trackTable, "endPadding"));
        const LuaValueMap& events = tableField(trackTable, "events");
        track.events.resize(events.size());
        for (size_t j = 0; j < events.size(); ++j)
        {
            const LuaValueMap& eventTable = tableField(events, static_cast<int>(j + 1));
            cMidiEvent& event = track.events[j];
            event.fTime = lowBits(field(eventTable, "delta"));
            const int channel = lowBits(field(eventTable, "channel"));
            // Channel and status are ORed, so status bits in the low nibble combine with the
            // channel. Only the low byte of the result is kept.
            event.fStatus = static_cast<uint8_t>(channel | lowBits(field(eventTable, "status")));
            event.fData1 = static_cast<uint8_t>(lowBits(field(eventTable, "data1")));
            event.fData2 = static_cast<uint8_t>(lowBits(field(eventTable, "data2")));
            event.fSpare = 0;
        }
    }
}

void MidiFileToLuaTable(const cMidiFile& iFile, LuaValueMap& oTable)
{
    oTable[LuaValue("tempo")] = LuaValue(MidiTempoToBPM(iFile.microsecondsPerQuarterNote));
    LuaValueMap signature;
    signature[LuaValue(1)] = unsignedValue(iFile.numerator);
    // Masking the power with 31 keeps the shift defined for any stored value.
    signature[LuaValue(2)] = LuaValue(1u << (iFile.denominatorPower & 31));
    signature[LuaValue(3)] = unsignedValue(iFile.clocksPerClick);
    signature[LuaValue(4)] = unsignedValue(iFile.thirtySecondsPerQuarter);
    oTable[LuaValue("timeSignature")] = LuaValue(std::move(signature));
    oTable[LuaValue("deltaTicksPerQuarterNote")] = LuaValue(iFile.deltaTicksPerQuarterNote);
    LuaValueMap tracks;
    for (size_t i = 0; i < iFile.tracks.size(); ++i)
    {
        const cMidiTrack& track = iFile.tracks[i];
        LuaValueMap trackTable;
        // strnlen bounds the name to its array, since a full name has no terminating zero.
        trackTable[LuaValue("name")] =
            LuaValue(std::string(track.name, strnlen(track.name, sizeof(track.name))));
        trackTable[LuaValue("endPadding")] = unsignedValue(track.endPadding);
        LuaValueMap events;
        for (size_t j = 0; j < track.events.size(); ++j)
        {
            const cMidiEvent& event = track.events[j];
            LuaValueMap eventTable;
            eventTable[LuaValue("delta")] = unsignedValue(event.fTime);
            // Splits status back into channel and kind, the reverse of the OR done on reading.
            eventTable[LuaValue("channel")] = LuaValue(event.fStatus & 0x0F);
            eventTable[LuaValue("status")] = LuaValue(event.fStatus & 0xF0);
            eventTable[LuaValue("data1")] = LuaValue(static_cast<int>(event.fData1));
            eventTable[LuaValue("data2")] = LuaValue(static_cast<int>(event.fData2));
            events[LuaValue(static_cast<int>(j + 1))] = LuaValue(std::move(eventTable));
        }
        trackTable[LuaValue("events")] = LuaValue(std::move(events));
        tracks[LuaValue(static_cast<int>(i + 1))] = LuaValue(std::move(trackTable));
    }
    oTable[LuaValue("tracks")] = LuaValue(std::move(tracks));
}
