// Encodes a mono or stereo WAV file into a compressed sample file (and optionally its ".pre" companion) and
// prints the signal-to-noise ratio of what the decoder plays back.
#include "platform/audio/KVSampler/cAEOMACData.h"
#include "tools/omac_common/OMACTypeText.h"
#include "tools/omac_common/ToolWav.h"
#include "tools/omac_common/cOMACEncoder.h"
#include "tools/tool_common/ToolCommon.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <cmath>
#include <string>

namespace
{
// The text that Usage, help and the argument errors print.
const cToolUsage kUsage("omac_encode",
                        "usage: omac_encode IN.wav OUT.omac [--pre] [--pre-clusters N] [--bits 4|6|8]\n"
                        "                   [--snr DB] [--little-endian]\n"
                        "  --bits N         use only N-bit codes (the prediction order is still chosen\n"
                        "                   per cluster)\n"
                        "  --snr DB         per cluster and channel, the narrowest width reaching DB\n"
                        "                   (default 48)\n"
                        "  --little-endian  write the 296-byte little-endian header instead of the\n"
                        "                   32-byte one\n"
                        "  --pre            also write the \".pre\" companion next to OUT\n");

int Usage()
{
    return kUsage.usage();
}

// "dir/name.omac" -> "dir/name.pre": same resource name, other extension.
std::string CompanionPath(const std::string& iPath)
{
    // Only a dot after the last slash counts as an extension: "a/b.omac" gives "a/b.pre",
    // "d.v2/name" gives "d.v2/name.pre"; an OUT already ending in ".pre" gives itself, which main
    // refuses.
    const size_t slash = iPath.find_last_of('/');
    const size_t dot = iPath.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return iPath + ".pre";
    return iPath.substr(0, dot) + ".pre";
}

// What the options take: code widths, a ratio in dB a 32-bit float signal can reach, cluster counts.
bool ParseOption(const std::string& iOption, const char* iText, double& oValue)
{
    // A ratio may be fractional within 0 to 200 dB; every other option must be a whole number from
    // 0 to 1e9, and the encoder's constructor then refuses a width other than 0, 4, 6 or 8.
    if (iOption == "--snr")
        return ParseToolNumber(iText, 0.0, 200.0, oValue);
    return ParseToolNumber(iText, 0.0, 1e9, oValue) && oValue == std::floor(oValue);
}
} // namespace

int main(int argc, char** argv)
{
    if (cToolUsage::asksForHelp(argc, argv))
        return kUsage.help();
    // The report goes to standard output, so the tool's log lines are sent elsewhere.
    KeepToolLogOffStandardOutput();
    std::vector<std::string> paths;
    cOMACEncoderSettings settings;
    bool writePre = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        double number = 0.0;
        // Options and the two paths may come in any order; an option that takes a value consumes
        // the next argument, and one given last with no value falls through to usageAt.
        if (arg == "--pre")
            writePre = true;
        else if (arg == "--little-endian")
            settings.fHeader = eOMACHeader_LittleEndian;
        else if ((arg == "--bits" || arg == "--snr" || arg == "--pre-clusters") && i + 1 < argc)
        {
            const char* value = argv[++i];
            if (!ParseOption(arg, value, number))
                return kUsage.badValue(arg, value,
                                       arg == "--snr" ? "a number of dB from 0 to 200" : "a whole number");
            if (arg == "--bits")
                settings.fCodeBits = static_cast<int>(number);
            else if (arg == "--snr")
                settings.fTargetSNR = number;
            else
                settings.fPreClusters = static_cast<int>(number);
        }
        else if (!arg.empty() && arg[0] != '-')
            paths.push_back(arg);
        else
            return kUsage.usageAt(arg, {"--bits", "--snr", "--pre-clusters"});
    }
    // Exactly two paths, input then output.
    if (paths.size() != 2)
        return Usage();
    const std::string prePath = CompanionPath(paths[1]);
    // Checked only with --pre, since only then is the companion written.
    if (writePre && prePath == paths[1])
        return kUsage.usage(paths[1] + ": its companion would be the same file: give OUT another extension");

    cToolWav wav;
    std::string error;
    // The WAV is read, and the outputs are checked against the registered input, before anything
    // is encoded.
    if (!ReadToolWav(paths[0], wav, error))
        return kUsage.fail(error);
    cToolInputs inputs;
    inputs.addFile(paths[0], "the input file");
    if (!inputs.checkOutput(paths[1], error) || (writePre && !inputs.checkOutput(prePath, error)))
        return kUsage.fail(error);
    try
    {
        // Encode throws std::invalid_argument for a bad shape, rate or sample, which the catch
        // below reports as a failure.
        const cOMACEncoded encoded = cOMACEncoder(settings).Encode(wav.fChannels, wav.fSampleRate);
        // The sampler reads a file and its companion as one: both are whole before either replaces its
        // target.
        cToolOutputFile file, pre;
        // Both outputs are written in full before either commits, and the companion commits before
        // the main file; the companion is simply the first fPreSize bytes of the same buffer.
        if (!WriteToolOutput(file, paths[1], encoded.fFile.data(), encoded.fFile.size(), error) ||
            (writePre && !WriteToolOutput(pre, prePath, encoded.fFile.data(), encoded.fPreSize, error)) ||
            (writePre && !pre.commit(error)) || !file.commit(error))
            return kUsage.fail(error);

        // Measure what plays: read the file just written back through the sampler's reader.
        cAEOMACData written(std::make_shared<cAEFileSampleStream>(paths[1], paths[1]), nullptr);
        // The committed file is decoded again through the sampler's reader, not the encoder's own
        // simulation.
        std::vector<float> left;
        std::vector<float> right;
        written.DecodeAll(left, right);
        // Exact float comparison: any difference fails with exit code 1, although both files are
        // already in place.
        if (left != encoded.fLeft || right != encoded.fRight)
        {
            std::fprintf(stderr, "omac_encode: the decoder differs from the encoder's simulation\n");
            return 1;
        }
        // Channels have equal length, so the first one gives the frame count.
        const size_t frames = wav.fChannels[0].size();
        std::printf("%s: %zu frames, %zu channel(s), %.0f Hz\n", paths[0].c_str(), frames,
                    wav.fChannels.size(), wav.fSampleRate);
        std::printf(
            "%s: %zu bytes, %s header, %zu clusters, %.2f bits per frame\n", paths[1].c_str(),
            encoded.fFile.size(), settings.fHeader == eOMACHeader_BigEndian ? "big-endian" : "little-endian",
            size_t(written.GetClusterCount()), frames ? 8.0 * encoded.fFile.size() / double(frames) : 0.0);
        if (writePre)
            std::printf("%s: %zu bytes\n", prePath.c_str(), encoded.fPreSize);
        std::printf("cluster channels by type:");
        // Only the types that were used are listed.
        for (unsigned t = 0; t < kOMACNumTypes; ++t)
            if (encoded.fTypeCounts[t] != 0)
                std::printf(" %s=%d", OMACTypeText(t).c_str(), encoded.fTypeCounts[t]);
        // Measured on the read-back channels, which equal the simulation after the check above.
        std::printf("\nSNR %.2f dB\n", cOMACEncoder::SignalToNoise(wav.fChannels, left, right));
    }
    catch (const std::exception& e)
    {
        // Exceptions from the encoder or the reader end the run with their message.
        return kUsage.fail(e.what());
    }
    return 0;
}
