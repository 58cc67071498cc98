// Standard MIDI files, from the bytes as a file and from the bytes as hexadecimal text. Properties, for
// every file that reads with 0: its written form reads with 0, holds the same channel events at the same
// absolute ticks (data bytes masked) and writes again to the same bytes; merging keeps exactly the
// events of the mask's channels in time order; the player data is sorted and inside its length; the
// script table gives back the same file (the tempo through a float, a denominator above 256 refused).
#include "engine/LuaWithModel/LuaValue.h"
#include "midi/MidiFileLuaTable.h"
#include "midi/MidiParserStreams.h"
#include "midi/cMidiFile.h"
#include "midi/cZRSequencerData.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace
{

void check(bool iHolds)
{
    if (!iHolds)
        std::abort();
}

using tChannelEvents = std::vector<std::tuple<int64_t, int, int, int>>;

// The channel messages of a track at absolute ticks, saturating like the writer's carried deltas.
tChannelEvents channelEvents(const cMidiTrack& iTrack)
{
    tChannelEvents events;
    int64_t time = 0;
    for (const cMidiEvent& event : iTrack.events)
    {
        time = std::min<int64_t>(time + std::max(event.fTime, 0), INT32_MAX);
        if (event.fStatus >= 0x80 && event.fStatus <= 0xEF)
        {
            const bool oneByte = event.fStatus >= 0xC0 && event.fStatus <= 0xDF;
            events.emplace_back(time, event.fStatus, event.fData1 & 0x7F, oneByte ? 0 : event.fData2 & 0x7F);
        }
    }
    return events;
}

std::vector<uint8_t> written(const cMidiFile& iFile)
{
    std::vector<uint8_t> bytes;
    cMidiParserWriteStreamMem out(bytes);
    check(iFile.WriteSMF(&out, 0, nullptr) == 0);
    return bytes;
}

void checkWriteBack(const cMidiFile& iFile)
{
    const std::vector<uint8_t> first = written(iFile);
    cMidiFile back;
    cMidiParserReadStreamMem in(static_cast<int>(first.size()), first.data());
    check(back.ReadSMF(in) == 0);
    check(back.tracks.size() == iFile.tracks.size());
    for (size_t t = 0; t < iFile.tracks.size(); ++t)
        check(channelEvents(back.tracks[t]) == channelEvents(iFile.tracks[t]));
    check(written(back) == first);
}

void checkMerge(const cMidiFile& iFile)
{
    if (iFile.tracks.size() < 2)
        return;
    size_t kept = 0;
    for (const cMidiTrack& track : iFile.tracks)
        for (const cMidiEvent& event : track.events)
            kept += (cMidiFile::kMergeMaskWithoutChannel10 >> (event.fStatus & 0x0F)) & 1;
    cMidiFile merged = iFile;
    merged.MergeTracks(cMidiFile::kMergeMaskWithoutChannel10);
    check(merged.tracks.size() == 1);
    check(merged.tracks[0].events.size() == kept);
    for (const cMidiEvent& event : merged.tracks[0].events)
        check(event.fTime >= 0 && (event.fStatus & 0x0F) != 9);
}

void checkPlayerData(const cMidiFile& iFile)
{
    cMidiPlayerData data;
    iFile.ToPlayerData(data);
    check(data.lengthPPQ >= 0 && std::isfinite(data.tempoBPM) && data.tempoBPM > 0.0f);
    for (int i = 0; i < data.numEvents; ++i)
    {
        check(data.events[i].fTime <= data.lengthPPQ);
        check(i == 0 || data.events[i - 1].fTime <= data.events[i].fTime);
    }
}

void checkTable(const cMidiFile& iFile)
{
    Diluculum::LuaValueMap table;
    MidiFileToLuaTable(iFile, table);
    cMidiFile back;
    try
    {
        LuaTableToMidiFile(table, back);
    }
    catch (const std::runtime_error& error)
    {
        check((iFile.denominatorPower & 31) > 8 &&
              std::strcmp(error.what(), "LuaTableToMidiFile() Invalid Timesign Divisor") == 0);
        return;
    }
    check((iFile.denominatorPower & 31) <= 8);
    const double microseconds = std::trunc(60000000.0 / MidiTempoToBPM(iFile.microsecondsPerQuarterNote));
    check(back.microsecondsPerQuarterNote ==
          (microseconds >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(microseconds)));
    check(back.deltaTicksPerQuarterNote == iFile.deltaTicksPerQuarterNote);
    check(back.numerator == iFile.numerator && back.denominatorPower == (iFile.denominatorPower & 31));
    check(back.clocksPerClick == iFile.clocksPerClick);
    check(back.thirtySecondsPerQuarter == iFile.thirtySecondsPerQuarter);
    check(back.tracks.size() == iFile.tracks.size());
    for (size_t t = 0; t < iFile.tracks.size(); ++t)
    {
        const cMidiTrack& a = iFile.tracks[t];
        const cMidiTrack& b = back.tracks[t];
        check(std::strncmp(a.name, b.name, sizeof(a.name)) == 0 && a.endPadding == b.endPadding);
        check(a.events.size() == b.events.size());
        for (size_t e = 0; e < a.events.size(); ++e)
            check(std::memcmp(&a.events[e], &b.events[e], sizeof(cMidiEvent)) == 0);
    }
}

void checkFile(iMidiParserReadStream& ioIn)
{
    cMidiFile file;
    if (file.ReadSMF(ioIn) != 0)
        return;
    checkWriteBack(file);
    checkMerge(file);
    checkPlayerData(file);
    checkTable(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    if (iSize > 1 << 16)
        return 0;
    cMidiParserReadStreamMem bytes(static_cast<int>(iSize), iData);
    checkFile(bytes);
    std::vector<char> text(iData, iData + iSize);
    text.push_back('\0');
    cMidiParserReadTextMem hex(text.data());
    checkFile(hex);
    return 0;
}
