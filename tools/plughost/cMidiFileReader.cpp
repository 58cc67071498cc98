/*
 * Parses a standard MIDI file of format 0 or 1 into one tick line: a bounds-checked byte cursor
 * reads the header and each track, each track's channel events and tempo changes land in shared
 * vectors, and both are stably sorted by tick at the end. Time conversions then walk the tempo map
 * from tick 0 at 500000 microseconds per quarter until the first change. frameAt does the
 * arithmetic in 128-bit whole numbers so a frame is rounded exactly. The cursor keeps its place in
 * the tempo map between calls, so times that mostly grow cost one step each rather than a walk
 * from the start.
 */
#include "tools/plughost/cMidiFileReader.h"

#include "midi/cMidiFile.h"

#include <algorithm>
#include <cmath>

namespace
{
class cReader
{
public:
    cReader(const uint8_t* iData, size_t iSize) : fData(iData), fSize(iSize) {}
    bool atEnd() const { return fPos >= fSize; }
    size_t position() const { return fPos; }
    uint8_t byte()
    {
        if (fPos >= fSize)
            throw xNotAMidiFile("truncated data");
        return fData[fPos++];
    }
    // Big-endian: the bytes 0x01 0xE0 read as 2 bytes give 480.
    uint32_t big(int iBytes)
    {
        uint32_t value = 0;
        for (int i = 0; i < iBytes; ++i)
            value = value << 8 | byte();
        return value;
    }
    // Seven bits per byte, high bit set on every byte but the last: 0x81 0x00 gives 128, 0x7F
    // gives 127. A fourth byte with its high bit set is refused rather than read on.
    uint32_t variable()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
        {
            const uint8_t b = byte();
            value = value << 7 | (b & 0x7F);
            if (!(b & 0x80))
                return value;
        }
        throw xNotAMidiFile("variable-length number longer than 4 bytes");
    }
    void skip(size_t iCount)
    {
        // fPos never exceeds fSize, so fSize - fPos cannot wrap, whereas fPos + iCount could
        // overflow.
        if (iCount > fSize - fPos)
            throw xNotAMidiFile("truncated data");
        fPos += iCount;
    }

private:
    const uint8_t* fData;
    size_t fSize;
    size_t fPos = 0;
};

// The reader is bounded to one track's bytes, so an event running past the track's length throws
// "truncated data". Events and tempos are appended to the file unsorted; readMidiFile sorts them.
void readTrack(cReader& ioReader, cHostMidiFile& ioFile)
{
    int64_t tick = 0;
    uint8_t running = 0;
    while (!ioReader.atEnd())
    {
        tick += ioReader.variable();
        uint8_t status = ioReader.byte();
        uint8_t first = 0;
        if (status < 0x80)
        {
            // Running status: a data byte reuses the last channel status, and the byte just read
            // becomes that event's first data byte.
            if (!running)
                throw xNotAMidiFile("data byte without a status");
            first = status;
            status = running;
        }
        else if (status < 0xF0)
        {
            // Only channel statuses set running status; system and meta statuses leave it as it
            // was.
            running = status;
            first = ioReader.byte();
        }
        if (status == 0xFF)
        {
            const uint8_t type = ioReader.byte();
            const uint32_t length = ioReader.variable();
            // A tempo meta event (type 0x51) holds 3 bytes of microseconds per quarter. One of any
            // other length is skipped like any other meta event.
            if (type == 0x51 && length == 3)
            {
                const uint32_t micros = ioReader.big(3);
                if (micros == 0)
                    throw xNotAMidiFile("a tempo of 0 microseconds per quarter note");
                ioFile.fTempos.push_back({tick, micros});
            }
            else
                ioReader.skip(length);
            ioFile.fEndTick = std::max(ioFile.fEndTick, tick);
            // End of track (type 0x2F) stops the track even if bytes follow. Its tick still counts
            // toward fEndTick, so a trailing silence is kept.
            if (type == 0x2F)
                return;
            continue;
        }
        if (status == 0xF0 || status == 0xF7)
        {
            ioReader.skip(ioReader.variable());
            continue;
        }
        if (status > 0xF0)
        {
            // System common and real-time bytes, as the product's MIDI file reader takes them: skipped
            // with the data bytes it gives each, or the file refused.
            const int skip = MidiSystemStatusSkip(status);
            if (skip < 0)
                throw xNotAMidiFile("system status byte not allowed in a track");
            ioReader.skip(static_cast<size_t>(skip));
            continue;
        }
        const int kind = status & 0xF0;
        // Program change (0xC0) and channel pressure (0xD0) carry one data byte; every other
        // channel message carries two.
        const bool twoBytes = kind != 0xC0 && kind != 0xD0;
        cHostMidiEvent event;
        event.fTick = tick;
        event.fStatus = status;
        event.fData1 = first & 0x7F;
        event.fData2 = twoBytes ? ioReader.byte() & 0x7F : 0;
        ioFile.fEvents.push_back(event);
        ioFile.fEndTick = std::max(ioFile.fEndTick, tick);
    }
}
} // namespace

namespace
{
using tWide = __int128;

// The time at the tick in microseconds x ticks per quarter: a whole number, summed over the tempo map.
tWide microTicksAt(const cHostMidiFile& iFile, int64_t iTick)
{
    // The time before the first change runs at 500000 microseconds per quarter (120 bpm). A change
    // at iTick itself is not applied, since it affects only what follows.
    tWide sum = 0;
    int64_t from = 0;
    uint32_t micros = 500000;
    for (const cHostTempoChange& change : iFile.fTempos)
    {
        if (change.fTick >= iTick)
            break;
        sum += static_cast<tWide>(change.fTick - from) * micros;
        from = change.fTick;
        micros = change.fMicrosPerQuarter;
    }
    return sum + static_cast<tWide>(iTick - from) * micros;
}
} // namespace

double cHostMidiFile::secondsAt(int64_t iTick) const
{
    // For example, with 480 ticks per quarter and no tempo changes, tick 960 gives 960 × 500000 =
    // 480000000, then /1e6/480 = 1 second.
    return static_cast<double>(microTicksAt(*this, iTick)) / 1e6 / fTicksPerQuarter;
}

int64_t cHostMidiFile::frameAt(int64_t iTick, double iRate, int64_t iLimit) const
{
    // Far past the limit the whole numbers below could outgrow their width; such a tick is held there.
    if (!(secondsAt(iTick) * iRate < static_cast<double>(iLimit) + 1.0))
        return iLimit;
    // The time is a whole number over ppq x 10^6 and the rate a whole number times a power of two, so the
    // frame is one quotient of whole numbers.
    int exponent = 0;
    // The rate becomes a 53-bit whole mantissa times a power of two, and the loop strips the
    // mantissa's trailing zero bits. For 48000 this leaves 375 × 2^7; for 44100 it leaves 11025 ×
    // 2^2.
    auto mantissa = static_cast<int64_t>(std::ldexp(std::frexp(iRate, &exponent), 53));
    exponent -= 53;
    while (mantissa % 2 == 0 && exponent < 0)
    {
        mantissa /= 2;
        ++exponent;
    }
    tWide numerator = microTicksAt(*this, iTick) * mantissa;
    tWide denominator = static_cast<tWide>(fTicksPerQuarter) * 1000000;
    if (exponent >= 0)
        numerator <<= exponent;
    else
        denominator <<= -exponent;
    // (2n + d) / 2d rounds half up. With 480 ticks per quarter at 48000, tick 960 gives 480000000
    // × 375 × 128 over 480 × 10^6, which is 48000 frames exactly.
    const auto frame = static_cast<int64_t>((2 * numerator + denominator) / (2 * denominator));
    return std::min(frame, iLimit);
}

double cHostMidiFile::tempoAt(int64_t iTick) const
{
    uint32_t micros = 500000;
    for (const cHostTempoChange& change : fTempos)
    {
        // Unlike microTicksAt, a change at exactly iTick is in force at that tick.
        if (change.fTick > iTick)
            break;
        micros = change.fMicrosPerQuarter;
    }
    return 60e6 / micros;
}

double cHostMidiFile::quartersAtSeconds(double iSeconds, double* oTempo) const
{
    // A fresh cursor walks from the start on every call.
    return cHostTempoCursor(*this).quartersAtSeconds(iSeconds, oTempo);
}

void cHostTempoCursor::restart()
{
    fNext = 0;
    fSeconds = 0.0;
    fFrom = 0;
    fMicros = 500000;
    // Always 0 quarters at tick 0.
    fQuarters = fFile.quartersAt(0);
    fTempo = 60e6 / fMicros;
    fNextAt = timeOfNext();
}

double cHostTempoCursor::timeOfNext() const
{
    // The 0.0 is never used to advance, because quartersAtSeconds checks fNext against the size
    // first.
    if (fNext >= fFile.fTempos.size())
        return 0.0;
    return fSeconds +
           static_cast<double>(fFile.fTempos[fNext].fTick - fFrom) * fMicros / 1e6 / fFile.fTicksPerQuarter;
}

void cHostTempoCursor::advance()
{
    // Precondition: fNext is below the number of changes.
    const cHostTempoChange& change = fFile.fTempos[fNext++];
    fSeconds = fNextAt;
    fFrom = change.fTick;
    fMicros = change.fMicrosPerQuarter;
    fQuarters = fFile.quartersAt(fFrom);
    fTempo = 60e6 / fMicros;
    fNextAt = timeOfNext();
}

double cHostTempoCursor::quartersAtSeconds(double iSeconds, double* oTempo)
{
    // Every change taken lies at or before the time asked last; a time before the last change taken walks
    // from the start.
    if (iSeconds < fSeconds)
        restart();
    // A change lying exactly at iSeconds is taken, so its tempo is reported at its own time.
    while (fNext < fFile.fTempos.size() && !(fNextAt > iSeconds))
        advance();
    *oTempo = fTempo;
    // At 500000 microseconds per quarter, 1.5 seconds into the segment adds 1.5 × 10^6 / 500000 =
    // 3 quarters.
    return fQuarters + (iSeconds - fSeconds) * 1e6 / fMicros;
}

cHostMidiFile readMidiFile(const std::vector<uint8_t>& iBytes)
{
    cReader reader(iBytes.data(), iBytes.size());
    // The size check comes first, so a short buffer is refused as having no header rather than as
    // truncated data.
    if (iBytes.size() < 14 || reader.big(4) != 0x4D546864 || reader.big(4) != 6)
        throw xNotAMidiFile("no MThd header");
    const uint32_t format = reader.big(2);
    const uint32_t tracks = reader.big(2);
    const uint32_t division = reader.big(2);
    // A set high bit in the division means timecode-based time, which is refused along with a
    // division of 0.
    if (format > 1 || division == 0 || (division & 0x8000))
        throw xNotAMidiFile("format or time division not supported");
    cHostMidiFile file;
    file.fTicksPerQuarter = static_cast<int>(division);
    for (uint32_t t = 0; t < tracks; ++t)
    {
        if (reader.big(4) != 0x4D54726B)
            throw xNotAMidiFile("no MTrk chunk");
        const uint32_t length = reader.big(4);
        if (length > iBytes.size() - reader.position())
            throw xNotAMidiFile("track longer than the file");
        // A separate reader confined to this track's bytes keeps a malformed track from reading
        // into the next one. The outer reader then jumps past the track as a whole.
        cReader track(iBytes.data() + reader.position(), length);
        readTrack(track, file);
        reader.skip(length);
    }
    // The sort is stable, so events on the same tick keep track order and, within a track, file
    // order.
    std::stable_sort(file.fEvents.begin(), file.fEvents.end(),
                     [](const cHostMidiEvent& iA, const cHostMidiEvent& iB) { return iA.fTick < iB.fTick; });
    std::stable_sort(file.fTempos.begin(), file.fTempos.end(),
                     [](const cHostTempoChange& iA, const cHostTempoChange& iB)
                     { return iA.fTick < iB.fTick; });
    return file;
}
