// plughost's own reader (it follows tempo maps), compiled in as an independent reader of real files.
#include "tests/midi/HostMidiReader.h"

#include "tools/plughost/cMidiFileReader.cpp"

namespace midifiletest
{

std::vector<std::tuple<int64_t, int, int, int>> hostReaderEvents(const std::vector<uint8_t>& iBytes)
{
    std::vector<std::tuple<int64_t, int, int, int>> events;
    for (const cHostMidiEvent& event : readMidiFile(iBytes).fEvents)
        events.emplace_back(event.fTick, event.fStatus, event.fData1, event.fData2);
    return events;
}

} // namespace midifiletest
