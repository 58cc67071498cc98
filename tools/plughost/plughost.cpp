// plughost: the offline host. Boots one instance, renders a standard MIDI file through it offline and
// writes the outputs as a 32-bit float WAV, each host buffer as it is rendered.
//   plughost [--vst PLUGIN.so] --midi in.mid --out out.wav [--rate 48000] [--block 512] [--length SECONDS]
//            [--outputs LIST] [--wait SECONDS]
//   plughost --groove in.mid --out out.wav [options as above but --vst]
//   plughost --vst PLUGIN.so --info
// With --vst the instance is the library's, reached through its VSTPluginMain entry. --outputs names the
// output channels to write, from 0, as a comma-separated list of channels and ranges ("0,1,4-7"; all by
// default). --wait waits that long after loading before the render starts. --groove loads the file into
// the player "Groove" instead, synced to the transport, which plays while no host MIDI is sent.
#include "tools/omac_common/ToolWav.h"
#include "tools/plughost/cPlugHost.h"
#include "tools/plughost/cVstPlug.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace
{
int usage()
{
    std::fprintf(stderr,
                 "usage: plughost [--vst PLUGIN.so] --midi in.mid --out out.wav [--rate R] [--block "
                 "N] [--length S] [--outputs LIST] [--wait S]\n       plughost --groove in.mid --out out.wav "
                 "[...]\n       plughost --vst PLUGIN.so --info\n");
    return 2;
}

// The channels of a list such as "0,1,4-7", each below iCount, in the list's order; false when the text
// is not such a list.
bool parseOutputs(const std::string& iText, int iCount, std::vector<int>& oChannels)
{
    oChannels.clear();
    size_t pos = 0;
    while (pos <= iText.size())
    {
        const size_t comma = std::min(iText.find(',', pos), iText.size());
        const std::string item = iText.substr(pos, comma - pos);
        const size_t dash = item.find('-');
        const std::string firstText = item.substr(0, dash);
        const std::string lastText = dash == std::string::npos ? firstText : item.substr(dash + 1);
        auto number = [](const std::string& iDigits, int& oValue)
        {
            if (iDigits.empty() || iDigits.size() > 4 ||
                iDigits.find_first_not_of("0123456789") != std::string::npos)
                return false;
            oValue = std::atoi(iDigits.c_str());
            return true;
        };
        int first = 0, last = 0;
        if (!number(firstText, first) || !number(lastText, last) || first > last || last >= iCount)
            return false;
        for (int c = first; c <= last; ++c)
            oChannels.push_back(c);
        pos = comma + 1;
    }
    return !oChannels.empty();
}
} // namespace

int main(int argc, char** argv)
{
    std::string midiPath, outPath, vstPath, outputsText, groovePath;
    bool outputsGiven = false;
    double waitSeconds = 0.0;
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
        else if (arg == "--groove")
            groovePath = value;
        else if (arg == "--out")
            outPath = value;
        else if (arg == "--rate")
            options.fRate = std::atof(value);
        else if (arg == "--block")
            options.fBlock = std::atoi(value);
        else if (arg == "--length")
            options.fLength = std::atof(value);
        else if (arg == "--outputs")
        {
            outputsText = value;
            outputsGiven = true;
        }
        else if (arg == "--wait")
            waitSeconds = std::atof(value);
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
    if (!groovePath.empty())
    {
        if (!midiPath.empty() || !vstPath.empty())
            return usage();
        midiPath = groovePath;
    }
    if (midiPath.empty() || outPath.empty() || options.fRate <= 0.0 || options.fBlock <= 0 ||
        !(waitSeconds >= 0.0 && waitSeconds <= 3600.0))
        return usage();

    std::ifstream stream(midiPath, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(stream)),
                                     std::istreambuf_iterator<char>());
    cHostMidiFile file;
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
    if (!groovePath.empty())
    {
        try
        {
            host.loadGroove(bytes);
        }
        catch (const std::exception& e)
        {
            std::fprintf(stderr, "plughost: %s\n", e.what());
            return 1;
        }
        file.fEvents.clear(); // the player plays the file; the host sends no MIDI
    }
    std::printf("booted in %.3f s: %d in, %d out, latency %d, %d host parameters\n", bootSeconds,
                host.plug().getInChannelCount(), host.plug().getOutChannelCount(), host.plug().getLatency(),
                host.plug().getParamCount());
    std::fflush(stdout);

    const int numOut = std::max(host.plug().getOutChannelCount(), 0);
    std::vector<int> outputs;
    if (!outputsGiven)
        for (int c = 0; c < numOut; ++c)
            outputs.push_back(c);
    else if (!parseOutputs(outputsText, numOut, outputs))
    {
        std::fprintf(stderr, "plughost: --outputs %s: not a list of outputs 0 to %d\n", outputsText.c_str(),
                     numOut - 1);
        return 2;
    }
    if (waitSeconds > 0.0)
        std::this_thread::sleep_for(std::chrono::duration<double>(waitSeconds));

    cToolWavWriter writer;
    std::string error;
    if (!writer.open(outPath, static_cast<float>(options.fRate), static_cast<int>(outputs.size()), error))
    {
        std::fprintf(stderr, "plughost: %s\n", error.c_str());
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    float peak = 0.0f;
    std::vector<const float*> written(outputs.size());
    host.render(file, options,
                [&](float* const* iOut, int, int iFrames)
                {
                    for (size_t i = 0; i < outputs.size(); ++i)
                    {
                        written[i] = iOut[outputs[i]];
                        for (int f = 0; f < iFrames; ++f)
                            peak = std::max(peak, std::fabs(written[i][f]));
                    }
                    writer.write(written.data(), iFrames);
                });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!writer.close(error))
    {
        std::fprintf(stderr, "plughost: %s\n", error.c_str());
        return 1;
    }
    // Before the summary, which stays the last line.
    if (!vstPath.empty())
        std::printf("process level asked %d times\n", cVstPlug::processLevelQueries());
    const long long frames = static_cast<long long>(writer.getFrames());
    const double audioSeconds = static_cast<double>(frames) / options.fRate;
    std::printf("rendered %lld frames at %.0f Hz in %.3f s (%.1f x real time), peak %s dBFS\n", frames,
                options.fRate, seconds, seconds > 0.0 ? audioSeconds / seconds : 0.0, peakText(peak).c_str());
    return 0;
}
