// make_face: writes the default face's pictures (its bitmap font and the nine-slice sources of its
// panels) into a folder.
//
//   make_face OUT_DIR
//
// Prints one line per file: its name and size.
#include "tools/make_face/FaceContent.h"
#include "tools/tool_common/ToolCommon.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
const cToolUsage kUsage("make_face", "usage: make_face OUT_DIR\n");
} // namespace

int main(int argc, char** argv)
{
    if (cToolUsage::asksForHelp(argc, argv))
        return kUsage.help();
    if (argc != 2)
        return kUsage.usage();
    if (argv[1][0] == '-')
        return kUsage.usageAt(argv[1]);
    const std::string folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder))
        return kUsage.fail(folder + ": " + (error ? error.message() : "not a folder"));
    for (const auto& [name, image] : MakeFaceImages())
    {
        const std::vector<uint8_t> bytes = TgaOf(image);
        std::string failure;
        if (!WriteToolFile(folder + "/" + name, bytes.data(), bytes.size(), failure))
            return kUsage.fail(failure);
        std::printf("%s %d x %d\n", name.c_str(), image.fWidth, image.fHeight);
    }
    return 0;
}
