// Standard MIDI files at their largest track count: a file of 65535 tracks of one note each, at times
// that fall as the track index rises, read from bytes and merged into one track. Merging is a sort of
// the events, so its cost follows the event count and not events times tracks.
#include "midi/MidiParserStreams.h"
#include "midi/cMidiFile.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{

constexpr int kTracks = 65535;

void appendBigEndian(std::vector<uint8_t>& ioBytes, uint32_t iValue, int iCount)
{
    for (int shift = 8 * (iCount - 1); shift >= 0; shift -= 8)
        ioBytes.push_back(static_cast<uint8_t>(iValue >> shift));
}

std::vector<uint8_t> manyTracks()
{
    std::vector<uint8_t> bytes = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    appendBigEndian(bytes, kTracks, 2);
    appendBigEndian(bytes, 480, 2);
    for (int t = 0; t < kTracks; ++t)
    {
        const uint32_t delta = static_cast<uint32_t>(kTracks - t) & 0x3FFF; // two bytes
        const uint8_t body[] = {static_cast<uint8_t>(0x80 | (delta >> 7)),
                                static_cast<uint8_t>(delta & 0x7F),
                                static_cast<uint8_t>(0x90 | (t % 16)),
                                0x3C,
                                0x64,
                                0x00,
                                0xFF,
                                0x2F,
                                0x00};
        bytes.insert(bytes.end(), {'M', 'T', 'r', 'k'});
        appendBigEndian(bytes, sizeof(body), 4);
        bytes.insert(bytes.end(), body, body + sizeof(body));
    }
    return bytes;
}

void BM_ReadManyTracks(benchmark::State& ioState)
{
    const std::vector<uint8_t> bytes = manyTracks();
    for (auto _ : ioState)
    {
        cMidiFile file;
        cMidiParserReadStreamMem in(static_cast<int>(bytes.size()), bytes.data());
        benchmark::DoNotOptimize(file.ReadSMF(in));
    }
}
BENCHMARK(BM_ReadManyTracks)->Unit(benchmark::kMillisecond);

void BM_MergeManyTracks(benchmark::State& ioState)
{
    const std::vector<uint8_t> bytes = manyTracks();
    cMidiFile read;
    cMidiParserReadStreamMem in(static_cast<int>(bytes.size()), bytes.data());
    read.ReadSMF(in);
    for (auto _ : ioState)
    {
        ioState.PauseTiming();
        cMidiFile file = read;
        ioState.ResumeTiming();
        file.MergeTracks(cMidiFile::kMergeMaskWithoutChannel10);
        benchmark::DoNotOptimize(file.tracks[0].events.data());
    }
}
BENCHMARK(BM_MergeManyTracks)->Unit(benchmark::kMillisecond);

} // namespace
