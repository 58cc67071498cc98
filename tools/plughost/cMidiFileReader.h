#pragma once
// A small standard MIDI file reader for the offline host: formats 0 and 1, channel events of every
// track merged in time order, and the tempo map, both on one tick line.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class xNotAMidiFile : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct cHostMidiEvent
{
    int64_t fTick = 0;
    uint8_t fStatus = 0;
    uint8_t fData1 = 0;
    uint8_t fData2 = 0;
};

struct cHostTempoChange
{
    int64_t fTick = 0;
    uint32_t fMicrosPerQuarter = 500000;
};

struct cHostMidiFile
{
    int fTicksPerQuarter = 480;
    std::vector<cHostMidiEvent> fEvents;   // stable in time order
    std::vector<cHostTempoChange> fTempos; // starts at tick 0, ascending
    int64_t fEndTick = 0;                  // the last event or track end

    // Seconds at the tick, and the tick's position in quarter notes.
    double secondsAt(int64_t iTick) const;
    // The frame nearest the tick at the rate, at most iLimit. Exact: a time in floating point just below a
    // whole frame would otherwise land a frame early.
    int64_t frameAt(int64_t iTick, double iRate, int64_t iLimit) const;
    double quartersAt(int64_t iTick) const { return static_cast<double>(iTick) / fTicksPerQuarter; }
    // Beats per minute in force at the tick.
    double tempoAt(int64_t iTick) const;
    // The position in quarter notes, and the tempo, at a time in seconds.
    double quartersAtSeconds(double iSeconds, double* oTempo) const;
};

// xNotAMidiFile for anything that is not a standard MIDI file of format 0 or 1 with metrical time.
cHostMidiFile readMidiFile(const std::vector<uint8_t>& iBytes);
