// plughost: the offline host. Boots one instance, renders a standard MIDI file through it and writes
// every output as a 32-bit float WAV.
//   plughost --midi in.mid --out out.wav [--rate 48000] [--block 512] [--length SECONDS]
#include "tools/omac_common/ToolWav.h"
#include "tools/plughost/cPlugHost.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
int usage()
{
    std::fprintf(stderr, "usage: plughost --midi in.mid --out out.wav [--rate R] [--block N] [--length S]\n");
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    std::string midiPath, outPath;
    cPlugHostOptions options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        const char* value = argv[++i];
        if (arg == "--midi")
            midiPath = value;
        else if (arg == "--out")
            outPath = value;
        else if (arg == "--rate")
            options.fRate = std::atof(value);
        else if (arg == "--block")
            options.fBlock = std::atoi(value);
        else if (arg == "--length")
            options.fLength = std::atof(value);
        else
            return usage();
    }
    if (midiPath.empty() || outPath.empty() || options.fRate <= 0.0 || options.fBlock <= 0)
        return usage();

    std::ifstream stream(midiPath, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(stream)),
                                     std::istreambuf_iterator<char>());
    cMidiFile file;
    try
    {
        if (!stream && bytes.empty())
            throw xNotAMidiFile("unreadable");
        file = readMidiFile(bytes);
    }
    catch (const xNotAMidiFile&)
    {
        std::fprintf(stderr, "plughost: not a standard MIDI file: %s\n", midiPath.c_str());
        return 1;
    }

    cPlugHost host;
    const double bootSeconds = host.boot();
    std::printf("booted in %.3f s: %d in, %d out, latency %d, %d host parameters\n", bootSeconds,
                host.plug().getInChannelCount(), host.plug().getOutChannelCount(), host.plug().getLatency(),
                host.plug().getParamCount());
    std::fflush(stdout);

    const auto start = std::chrono::steady_clock::now();
    cToolWav wav;
    wav.fSampleRate = static_cast<float>(options.fRate);
    host.render(file, options, wav.fChannels);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string error;
    if (!WriteToolWav(outPath, wav, error))
    {
        std::fprintf(stderr, "plughost: %s\n", error.c_str());
        return 1;
    }
    const size_t frames = wav.fChannels.empty() ? 0 : wav.fChannels[0].size();
    const double audioSeconds = static_cast<double>(frames) / options.fRate;
    std::printf("rendered %zu frames at %.0f Hz in %.3f s (%.1f x real time), peak %s dBFS\n", frames,
                options.fRate, seconds, seconds > 0.0 ? audioSeconds / seconds : 0.0,
                peakText(wav.fChannels).c_str());
    return 0;
}
