// make_guitar OUT_DIR: writes the guitar model's default data below OUT_DIR ("ChordDatabase.csv" and
// "rates.txt" at the top, the WAV files in "Guitar/") and prints one line per file.
#include "tools/make_guitar/GuitarContent.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make_guitar OUT_DIR\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    size_t total = 0;
    for (const auto& [path, bytes] : makeGuitarContent())
    {
        const std::filesystem::path file = root / path;
        std::error_code error;
        std::filesystem::create_directories(file.parent_path(), error);
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
        {
            std::fprintf(stderr, "make_guitar: cannot write %s\n", file.string().c_str());
            return 1;
        }
        std::printf("%s %zu\n", path.c_str(), bytes.size());
        total += bytes.size();
    }
    std::printf("total %zu bytes\n", total);
    return 0;
}
