// plughost: the offline host. Boots one instance, renders a standard MIDI file through it and writes
// every output as a 32-bit float WAV.
//   plughost [--vst PLUGIN.so] --midi in.mid --out out.wav [--rate 48000] [--block 512] [--length SECONDS]
//   plughost --vst PLUGIN.so --info
// With --vst the instance is the library's, reached through its VSTPluginMain entry.
#include "tools/omac_common/ToolWav.h"
#include "tools/plughost/cPlugHost.h"
#include "tools/plughost/cVstPlug.h"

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
    std::fprintf(stderr, "usage: plughost [--vst PLUGIN.so] --midi in.mid --out out.wav [--rate R] [--block "
                         "N] [--length S]\n       plughost --vst PLUGIN.so --info\n");
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    std::string midiPath, outPath, vstPath;
    bool info = false;
    cPlugHostOptions options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--info")
        {
            info = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage();
        const char* value = argv[++i];
        if (arg == "--midi")
            midiPath = value;
        else if (arg == "--vst")
            vstPath = value;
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
    if (info)
    {
        if (vstPath.empty())
            return usage();
        try
        {
            cVstPlug plug(vstPath);
            std::fputs(plug.infoText().c_str(), stdout);
            return 0;
        }
        catch (const std::exception& e)
        {
            std::fprintf(stderr, "plughost: %s\n", e.what());
            return 1;
        }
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
    double bootSeconds = 0.0;
    try
    {
        bootSeconds = vstPath.empty() ? host.boot() : host.bootVst(vstPath);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "plughost: %s\n", e.what());
        return 1;
    }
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
