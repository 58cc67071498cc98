#pragma once
// One MIDI event as the blocks, the scratch pads and the MIDI library carry it: 8 bytes, copied bit for
// bit through rings and blobs.
#include <cstdint>
#include <type_traits>

struct cMidiEvent
{
    int32_t fTime = 0; // frames from the start of the internal block (or of the queue)
    uint8_t fStatus = 0;
    uint8_t fData1 = 0;
    uint8_t fData2 = 0;
    uint8_t fSpare = 0;
};

static_assert(sizeof(cMidiEvent) == 8, "MIDI events are 8-byte records");
static_assert(std::is_standard_layout_v<cMidiEvent> && std::is_trivially_copyable_v<cMidiEvent>,
              "MIDI events are copied bit for bit");
