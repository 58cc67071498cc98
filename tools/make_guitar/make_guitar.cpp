// make_guitar OUT_DIR: writes the guitar model's default data below OUT_DIR ("ChordDatabase.csv" and
// "rates.txt" at the top, the WAV files in "Guitar/") and prints one line per file. The files are made
// beside OUT_DIR and moved into place when all are whole.
#include "tools/make_guitar/GuitarContent.h"
#include "tools/tool_common/ToolCommon.h"

#include <cstdio>
#include <string>

namespace
{
const cToolUsage kUsage("make_guitar", "usage: make_guitar OUT_DIR\n");
} // namespace

int main(int argc, char** argv)
{
    if (cToolUsage::asksForHelp(argc, argv))
        return kUsage.help();
    KeepToolLogOffStandardOutput();
    if (const char* option = cToolUsage::findUnknownOption(argc, argv, {}))
        return kUsage.unknownOption(option);
    if (argc != 2)
        return kUsage.usage();
    cToolOutputFolder folder;
    std::string error;
    if (!folder.open(argv[1], error))
        return kUsage.fail(error);
    std::string lines;
    size_t total = 0;
    for (const auto& [path, bytes] : makeGuitarContent())
    {
        if (!folder.write(path, bytes.data(), bytes.size(), error))
            return kUsage.fail(error);
        lines += path + " " + std::to_string(bytes.size()) + "\n";
        total += bytes.size();
    }
    if (!folder.commit(error))
        return kUsage.fail(error);
    std::fputs(lines.c_str(), stdout);
    std::printf("total %zu bytes\n", total);
    return 0;
}
