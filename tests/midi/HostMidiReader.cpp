// plughost's own reader, an independent reader of real files for the tests. It names its file type
// cMidiFile, as the MIDI library does, so this unit compiles it under another name.
#include "tests/midi/HostMidiReader.h"

#define cMidiFile cHostMidiFile
#include "tools/plughost/cMidiFileReader.cpp"
#undef cMidiFile

namespace midifiletest
{

std::vector<std::tuple<int64_t, int, int, int>> hostReaderEvents(const std::vector<uint8_t>& iBytes)
{
    std::vector<std::tuple<int64_t, int, int, int>> events;
    for (const cMidiFileEvent& event : readMidiFile(iBytes).fEvents)
        events.emplace_back(event.fTick, event.fStatus, event.fData1, event.fData2);
    return events;
}

} // namespace midifiletest
