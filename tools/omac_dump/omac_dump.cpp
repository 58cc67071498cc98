// Prints the header and the cluster table of a compressed sample file and can decode it back to WAV. It reads
// the file through the sampler's own reader, so it shows exactly what the sampler accepts and plays.
#include "codec/OMACTables.h"
#include "platform/audio/KVSampler/cAEOMACData.h"
#include "tools/omac_common/OMACFileFormat.h"
#include "tools/omac_common/OMACTypeText.h"
#include "tools/omac_common/ToolWav.h"
#include "tools/tool_common/ToolCommon.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

namespace
{
const cToolUsage kUsage("omac_dump", "usage: omac_dump FILE.omac [--wav OUT.wav]\n");

int Usage()
{
    return kUsage.usage();
}

void PrintHeader(const cAEOMACData& iData, int64_t iFileSize)
{
    const bool big = iData.fBigEndian;
    std::printf("header        %s, %d bytes, magic 0x%08X\n", big ? "big-endian" : "little-endian",
                big ? kOMACBigEndianHeaderBytes : kOMACLittleEndianHeaderBytes,
                big ? kOMACMagicBigEndian : kOMACMagicLittleEndian);
    std::printf("version       %d (%s)\n", iData.fIsMono ? kOMACVersionMono : kOMACVersionStereo,
                iData.fIsMono ? "mono" : "stereo");
    std::printf("frames        %d\n", iData.fNumFrames);
    std::printf("sample rate   %g\n", iData.fSampleRate);
    std::printf("table offset  %d\n", iData.fTableOffset);
    std::printf("data offset   %d\n", iData.fDataOffset);
    std::printf("data size     %d%s\n", iData.fPayloadSize, big ? " (not stored: from the offsets)" : "");
    std::printf("file size     %lld\n", static_cast<long long>(iFileSize));
    std::printf("clusters      %d\n", iData.GetClusterCount());
}

void PrintClusters(cAEOMACData& iData)
{
    std::printf("\n%7s %12s %10s %6s %-7s %6s %-7s %11s %6s\n", "cluster", "level", "offset", "type1",
                "(mid)", "type2", "(side)", "block bytes", "blocks");
    for (int c = 0; c < iData.GetClusterCount(); ++c)
    {
        const cAEOMACCluster& cluster = iData.Cluster(c);
        const unsigned t1 = unsigned(cluster.fType1);
        const unsigned t2 = unsigned(cluster.fType2);
        std::printf("%7d %12.6g %10d %6u %-7s %6u %-7s %11d %6d%s\n", c, cluster.fLevel, cluster.fOffset, t1,
                    OMACTypeText(t1).c_str(), t2, OMACTypeText(t2).c_str(), OMACBlockBytes(t1, t2),
                    cluster.fStoredBlocks,
                    cluster.fStoredBlocks < kOMACBlocksPerCluster ? "  (missing blocks read as silence)"
                                                                  : "");
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (cToolUsage::asksForHelp(argc, argv))
        return kUsage.help();
    // The reader's log lines are no part of the dump, and a failure is said in one line of its own.
    DropToolLog();
    std::string input;
    std::string wavPath;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--wav" && i + 1 < argc)
            wavPath = argv[++i];
        else if (input.empty() && !arg.empty() && arg[0] != '-')
            input = arg;
        else
            return kUsage.usageAt(arg, {"--wav"});
    }
    if (input.empty())
        return Usage();
    // What the path is (a folder, missing, empty) is said before the reader opens it.
    if (std::string error; !CheckToolFile(input, error))
        return kUsage.fail(error);
    // Told before the file is decoded, not after.
    cToolInputs inputs;
    inputs.addFile(input, "the input file");
    if (std::string error; !wavPath.empty() && !inputs.checkOutput(wavPath, error))
        return kUsage.fail(error);
    try
    {
        auto stream = std::make_shared<cAEFileSampleStream>(input, input);
        cAEOMACData data(stream, nullptr);
        PrintHeader(data, stream->getSize());
        PrintClusters(data);
        if (wavPath.empty())
            return 0;

        cToolWav wav;
        wav.fSampleRate = data.fSampleRate;
        wav.fChannels.resize(data.fIsMono ? 1 : 2);
        std::vector<float> right;
        data.DecodeAll(wav.fChannels[0], right);
        if (wav.fChannels.size() == 2)
            wav.fChannels[1] = std::move(right);
        std::string error;
        if (!WriteToolWav(wavPath, wav, error))
        {
            std::fprintf(stderr, "omac_dump: %s\n", error.c_str());
            return 1;
        }
        std::printf("\nwrote %s (%d frames)\n", wavPath.c_str(), data.fNumFrames);
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "omac_dump: %s: %s\n", input.c_str(), e.what());
        return 1;
    }
}
