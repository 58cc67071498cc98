// make_guitar OUT_DIR: writes the guitar model's default data below OUT_DIR ("ChordDatabase.csv" and
// "rates.txt" at the top, the WAV files in "Guitar/") and prints one line per file.
#include "tools/make_guitar/GuitarContent.h"
#include "tools/tool_common/ToolCommon.h"

#include <cstdio>
#include <filesystem>

namespace
{
const cToolUsage kUsage("make_guitar", "usage: make_guitar OUT_DIR\n");
} // namespace

int main(int argc, char** argv)
{
    if (cToolUsage::asksForHelp(argc, argv))
        return kUsage.help();
    KeepToolLogOffStandardOutput();
    if (argc != 2)
        return kUsage.usage();
    if (argv[1][0] == '-')
        return kUsage.usageAt(argv[1]);
    const std::filesystem::path root = argv[1];
    size_t total = 0;
    for (const auto& [path, bytes] : makeGuitarContent())
    {
        const std::filesystem::path file = root / path;
        std::error_code error;
        std::filesystem::create_directories(file.parent_path(), error);
        if (error || !std::filesystem::is_directory(file.parent_path()))
            return kUsage.fail(file.parent_path().string() + ": " +
                               (error ? error.message() : std::string("not a folder")));
        std::string failure;
        if (!WriteToolFile(file.string(), bytes.data(), bytes.size(), failure))
            return kUsage.fail(failure);
        std::printf("%s %zu\n", path.c_str(), bytes.size());
        total += bytes.size();
    }
    std::printf("total %zu bytes\n", total);
    return 0;
}
