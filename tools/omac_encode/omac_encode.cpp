// Encodes a mono or stereo WAV file into a compressed sample file (and optionally its ".pre" companion) and
// prints the signal-to-noise ratio of what the decoder plays back.
#include "platform/audio/KVSampler/cAEOMACData.h"
#include "tools/omac_common/OMACTypeText.h"
#include "tools/omac_common/ToolWav.h"
#include "tools/omac_common/cOMACEncoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

namespace
{
int Usage()
{
    std::fprintf(
        stderr, "usage: omac_encode IN.wav OUT.omac [--pre] [--pre-clusters N] [--bits 4|6|8]\n"
                "                   [--snr DB] [--little-endian]\n"
                "  --bits N         use only N-bit codes (the prediction order is still chosen per cluster)\n"
                "  --snr DB         per cluster and channel, the narrowest width reaching DB (default 48)\n"
                "  --little-endian  write the 296-byte little-endian header instead of the 32-byte one\n"
                "  --pre            also write the \".pre\" companion next to OUT\n");
    return 2;
}

bool WriteBytes(const std::string& iPath, const uint8_t* iBytes, size_t iCount)
{
    std::ofstream out(iPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(iBytes), static_cast<std::streamsize>(iCount));
    return static_cast<bool>(out);
}

// "dir/name.omac" -> "dir/name.pre": same resource name, other extension.
std::string CompanionPath(const std::string& iPath)
{
    const size_t slash = iPath.find_last_of('/');
    const size_t dot = iPath.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return iPath + ".pre";
    return iPath.substr(0, dot) + ".pre";
}

bool ParseNumber(const char* iText, double& oValue)
{
    char* end = nullptr;
    oValue = std::strtod(iText, &end);
    return end != iText && *end == '\0';
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> paths;
    cOMACEncoderSettings settings;
    bool writePre = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        double number = 0.0;
        if (arg == "--pre")
            writePre = true;
        else if (arg == "--little-endian")
            settings.fHeader = eOMACHeader_LittleEndian;
        else if ((arg == "--bits" || arg == "--snr" || arg == "--pre-clusters") && i + 1 < argc)
        {
            if (!ParseNumber(argv[++i], number))
                return Usage();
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
            return Usage();
    }
    if (paths.size() != 2)
        return Usage();

    cToolWav wav;
    std::string error;
    if (!ReadToolWav(paths[0], wav, error))
    {
        std::fprintf(stderr, "omac_encode: %s\n", error.c_str());
        return 1;
    }
    try
    {
        const cOMACEncoded encoded = cOMACEncoder(settings).Encode(wav.fChannels, wav.fSampleRate);
        if (!WriteBytes(paths[1], encoded.fFile.data(), encoded.fFile.size()))
        {
            std::fprintf(stderr, "omac_encode: cannot write %s\n", paths[1].c_str());
            return 1;
        }
        const std::string prePath = CompanionPath(paths[1]);
        if (writePre && !WriteBytes(prePath, encoded.fFile.data(), encoded.fPreSize))
        {
            std::fprintf(stderr, "omac_encode: cannot write %s\n", prePath.c_str());
            return 1;
        }

        // Measure what plays: read the file just written back through the sampler's reader.
        cAEOMACData file(std::make_shared<cAEFileSampleStream>(paths[1], paths[1]), nullptr);
        std::vector<float> left;
        std::vector<float> right;
        file.DecodeAll(left, right);
        if (left != encoded.fLeft || right != encoded.fRight)
        {
            std::fprintf(stderr, "omac_encode: the decoder differs from the encoder's simulation\n");
            return 1;
        }
        const size_t frames = wav.fChannels[0].size();
        std::printf("%s: %zu frames, %zu channel(s), %.0f Hz\n", paths[0].c_str(), frames,
                    wav.fChannels.size(), wav.fSampleRate);
        std::printf(
            "%s: %zu bytes, %s header, %zu clusters, %.2f bits per frame\n", paths[1].c_str(),
            encoded.fFile.size(), settings.fHeader == eOMACHeader_BigEndian ? "big-endian" : "little-endian",
            size_t(file.GetClusterCount()), frames ? 8.0 * encoded.fFile.size() / double(frames) : 0.0);
        if (writePre)
            std::printf("%s: %zu bytes\n", prePath.c_str(), encoded.fPreSize);
        std::printf("cluster channels by type:");
        for (unsigned t = 0; t < kOMACNumTypes; ++t)
            if (encoded.fTypeCounts[t] != 0)
                std::printf(" %s=%d", OMACTypeText(t).c_str(), encoded.fTypeCounts[t]);
        std::printf("\nSNR %.2f dB\n", cOMACEncoder::SignalToNoise(wav.fChannels, left, right));
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "omac_encode: %s\n", e.what());
        return 1;
    }
    return 0;
}
