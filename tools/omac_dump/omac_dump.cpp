// Prints the header and the cluster table of a compressed sample file and can decode it back to WAV.
#include "codec/OMACTables.h"
#include "tools/omac_common/OMACTypeText.h"
#include "tools/omac_common/ToolWav.h"
#include "tools/omac_common/cOMACFile.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
int Usage()
{
    std::fprintf(stderr, "usage: omac_dump FILE.omac [--wav OUT.wav]\n");
    return 2;
}

void PrintHeader(const cOMACFile& iFile)
{
    const bool big = iFile.Header() == eOMACHeader_BigEndian;
    std::printf("header        %s, %d bytes, magic 0x%08X\n", big ? "big-endian" : "little-endian",
                big ? kOMACBigEndianHeaderBytes : kOMACLittleEndianHeaderBytes,
                big ? kOMACMagicBigEndian : kOMACMagicLittleEndian);
    std::printf("version       %d (%s)\n", iFile.Version(),
                iFile.Version() == kOMACVersionMono ? "mono" : "stereo");
    std::printf("frames        %d\n", iFile.Frames());
    std::printf("sample rate   %g\n", iFile.SampleRate());
    std::printf("table offset  %u\n", iFile.TableOffset());
    std::printf("data offset   %u\n", iFile.DataOffset());
    std::printf("data size     %u%s\n", iFile.DataSize(), big ? " (to the end of the file)" : "");
    std::printf("clusters      %zu\n", iFile.Clusters().size());
}

void PrintClusters(const cOMACFile& iFile)
{
    std::printf("\n%7s %12s %10s %6s %-7s %6s %-7s %11s\n", "cluster", "level", "offset", "type1", "(mid)",
                "type2", "(side)", "block bytes");
    for (size_t c = 0; c < iFile.Clusters().size(); ++c)
    {
        const cOMACFile::cCluster& cluster = iFile.Clusters()[c];
        const std::string problem = iFile.ClusterProblem(int(c));
        const int blockBytes = problem.empty() ? OMACBlockBytes(cluster.fType1, cluster.fType2) : 0;
        std::printf("%7zu %12.6g %10d %6u %-7s %6u %-7s %11d%s%s\n", c, cluster.fLevel, cluster.fOffset,
                    cluster.fType1, OMACTypeText(cluster.fType1).c_str(), cluster.fType2,
                    OMACTypeText(cluster.fType2).c_str(), blockBytes, problem.empty() ? "" : "  ",
                    problem.c_str());
    }
}
} // namespace

int main(int argc, char** argv)
{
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
            return Usage();
    }
    if (input.empty())
        return Usage();
    std::ifstream in(input, std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "omac_dump: cannot open %s\n", input.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    cOMACFile file;
    std::string error;
    if (!file.Parse(std::move(bytes), error))
    {
        std::fprintf(stderr, "omac_dump: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    PrintHeader(file);
    PrintClusters(file);
    if (wavPath.empty())
        return 0;

    cToolWav wav;
    wav.fSampleRate = file.SampleRate();
    wav.fChannels.resize(file.Version() == kOMACVersionMono ? 1 : 2);
    std::vector<float> right;
    const bool complete = file.DecodeAll(wav.fChannels[0], right);
    if (wav.fChannels.size() == 2)
        wav.fChannels[1] = std::move(right);
    if (!WriteToolWav(wavPath, wav, error))
    {
        std::fprintf(stderr, "omac_dump: %s\n", error.c_str());
        return 1;
    }
    std::printf("\nwrote %s (%d frames)%s\n", wavPath.c_str(), file.Frames(),
                complete ? "" : "; clusters with problems read as silence");
    return complete ? 0 : 1;
}
