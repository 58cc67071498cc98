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

// The file's position and tempo at times that mostly grow, as a render asks for them: the tempo map is
// walked on from where the last time left it, with the same steps and so the same values as a walk from
// the start. The file outlives the cursor.
class cHostTempoCursor
{
public:
    explicit cHostTempoCursor(const cHostMidiFile& iFile) : fFile(iFile) { restart(); }
    double quartersAtSeconds(double iSeconds, double* oTempo);

private:
    void restart();
    // Takes the next change's segment as the current one.
    void advance();
    // The next change's time in seconds, walked on from the current segment.
    double timeOfNext() const;

    const cHostMidiFile& fFile;
    size_t fNext = 0;      // the first change not taken
    double fNextAt = 0.0;  // its time in seconds
    double fSeconds = 0.0; // the current segment's start
    int64_t fFrom = 0;     // its tick
    uint32_t fMicros = 500000;
    double fQuarters = 0.0; // quartersAt(fFrom)
    double fTempo = 120.0;
};

// xNotAMidiFile for anything that is not a standard MIDI file of format 0 or 1 with metrical time.
cHostMidiFile readMidiFile(const std::vector<uint8_t>& iBytes);
