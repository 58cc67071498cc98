// Measures a rendered WAV against the frames where notes were placed: the file must not be silent, and
// after each frame the first sample above the threshold must come within the window, with the window
// before the frame quiet, so a ringing earlier hit is not taken for the onset. Prints what it measured.
#include "tools/omac_common/ToolWav.h"
#include "tools/tool_common/ToolCommon.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// The text that Usage, help and the argument errors print.
const cToolUsage kUsage("onsets", "usage: onsets FILE.wav --rate R --frames F1,F2,... [--window N]\n"
                                  "              [--threshold-db D]\n");

int Usage()
{
    return kUsage.usage();
}

// Zero maps to minus infinity, which printf shows as "-inf".
double Db(float iLevel)
{
    return iLevel > 0.0f ? 20.0 * std::log10(iLevel) : -INFINITY;
}

// Accepts whole numbers from 0 to INT32_MAX, which always fit a long.
bool ParseNumber(const char* iText, long& oValue)
{
    long long value = 0;
    if (!ParseToolWhole(iText, 0, INT32_MAX, value))
        return false;
    oValue = static_cast<long>(value);
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (cToolUsage::asksForHelp(argc, argv))
        return kUsage.help();
    // Unknown options are refused before any argument is read.
    if (const char* option = cToolUsage::findUnknownOption(
            argc, argv, {}, {"--rate", "--window", "--threshold-db", "--frames"}))
        return kUsage.unknownOption(option);
    KeepToolLogOffStandardOutput();
    if (argc < 2)
        return Usage();
    // The path must come first; everything after it is read as option and value pairs.
    const std::string path = argv[1];
    long rate = 0, window = 320;
    double thresholdDb = -40.0;
    std::vector<long> frames;
    // Steps two at a time; an option left with no value gives the usage text.
    for (int i = 2; i < argc; i += 2)
    {
        if (i + 1 >= argc)
            return Usage();
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--rate" || option == "--window")
        {
            // The reference lets one branch parse either option, and both must be above 0.
            long& number = option == "--rate" ? rate : window;
            if (!ParseNumber(value, number) || number <= 0)
                return kUsage.badValue(option, value, "a whole number above 0");
            continue;
        }
        if (option == "--threshold-db")
        {
            char* end = nullptr;
            thresholdDb = std::strtod(value, &end);
            // Accepted only when the whole text was read and the value is finite and below 0.
            if (end != value && *end == 0 && thresholdDb < 0 && std::isfinite(thresholdDb))
                continue;
            return kUsage.badValue(option, value, "a number of dB below 0");
        }
        if (option == "--frames")
        {
            std::string list = value;
            // The loop goes once past the last comma: "100,200" reads "100", then start 4 finds no
            // comma so the piece ends at size 7 and reads "200", and start 8 ends it.
            for (size_t start = 0; start <= list.size();)
            {
                const size_t comma = std::min(list.find(',', start), list.size());
                long frame = 0;
                if (!ParseNumber(list.substr(start, comma - start).c_str(), frame))
                    return kUsage.badValue(option, value, "frames from 0 separated by commas");
                frames.push_back(frame);
                start = comma + 1;
            }
            continue;
        }
        return Usage();
    }
    // A rate and at least one frame are required; the window and threshold have defaults.
    if (rate <= 0 || frames.empty())
        return Usage();

    cToolWav wav;
    std::string error;
    if (!ReadToolWav(path, wav, error))
        return kUsage.fail(error);
    // The loudest channel of each frame.
    const size_t length = wav.fChannels.empty() ? 0 : wav.fChannels[0].size();
    // One level per frame, the largest absolute sample over all channels, so an onset on any
    // channel counts.
    std::vector<float> level(length, 0.0f);
    for (const auto& channel : wav.fChannels)
        for (size_t f = 0; f < length; ++f)
            level[f] = std::max(level[f], std::fabs(channel[f]));
    // Converts dB to a linear level: -40 dB gives 0.01.
    const float threshold = static_cast<float>(std::pow(10.0, thresholdDb / 20.0));
    const float peak = length ? *std::max_element(level.begin(), level.end()) : 0.0f;

    bool ok = true;
    std::printf(
        "wav: %g Hz, %zu channels, %zu frames, peak %.1f dBFS; threshold %.1f dBFS, window %ld frames\n",
        double(wav.fSampleRate), wav.fChannels.size(), length, Db(peak), thresholdDb, window);
    // The file's rate is truncated before the comparison, so 44100.5 Hz matches a rate of 44100.
    if (long(wav.fSampleRate) != rate)
    {
        std::printf("wrong rate: %g Hz, expected %ld\n", double(wav.fSampleRate), rate);
        ok = false;
    }
    if (peak <= threshold)
    {
        std::printf("silent: no sample above the threshold\n");
        ok = false;
    }
    for (const long frame : frames)
    {
        // A frame past the end is clamped to the length, so it finds no onset and counts as a
        // failure.
        const size_t at = std::min(size_t(frame), length);
        // The quiet window is cut at the start of the file: frame 100 with a window of 320 checks
        // frames 0 to 99.
        const size_t from = at - std::min(at, size_t(window));
        const float before =
            from < at ? *std::max_element(level.begin() + long(from), level.begin() + long(at)) : 0.0f;
        const auto found =
            std::find_if(level.begin() + long(at), level.end(), [&](float v) { return v > threshold; });
        const bool quiet = before <= threshold;
        // An onset exactly window frames after the note still counts as heard.
        const bool heard = found != level.end() && found - (level.begin() + long(at)) <= window;
        std::printf("note at frame %ld: ", frame);
        if (found == level.end())
            std::printf("no onset");
        else
            std::printf("onset +%ld frames", long(found - (level.begin() + long(at))));
        std::printf(", %.1f dBFS before%s\n", Db(before),
                    !heard   ? "  <- no onset within the window"
                    : !quiet ? "  <- not quiet before"
                             : "");
        // Every note must be both heard and quiet before; the rate and silence checks above fail
        // the run as well.
        ok = ok && heard && quiet;
    }
    std::printf("onsets: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
