/*
 * Writes one seed program's corpus: main stores its single argument in gFolder and then runs
 * writeSeeds, whose writeSeed calls each create one file there. gFolder must be set before the
 * first writeSeed.
 */
#include "fuzz/FuzzSeeds.h"

#include <cstdio>
#include <cstdlib>

namespace
{
std::string gFolder;
}

namespace qrvfuzz
{

void writeSeed(const std::string& iName, const std::string& iBytes)
{
    const std::string path = gFolder + "/" + iName;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // A failed open, a short write or a failed close each print the path with the system error and
    // end with status 1.
    if (file == nullptr || std::fwrite(iBytes.data(), 1, iBytes.size(), file) != iBytes.size() ||
        std::fclose(file) != 0)
    {
        std::perror(path.c_str());
        std::exit(1);
    }
}

void writeSeed(const std::string& iName, const std::vector<uint8_t>& iBytes)
{
    writeSeed(iName, std::string(iBytes.begin(), iBytes.end()));
}

void appendLE(std::string& ioBytes, uint64_t iValue, int iBytes)
{
    // Lowest byte first: 0x0102 with 2 bytes appends 0x02, then 0x01.
    for (int i = 0; i < iBytes; ++i)
        ioBytes += static_cast<char>((iValue >> (8 * i)) & 0xFF);
}

} // namespace qrvfuzz

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    gFolder = argv[1];
    qrvfuzz::writeSeeds();
    return 0;
}
