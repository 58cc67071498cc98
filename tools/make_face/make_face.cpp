// make_face: writes the default face's pictures (its bitmap font and the nine-slice sources of its
// panels) into a folder, made beside it and moved into place when all are whole.
//
//   make_face OUT_DIR
//
// Prints one line per file: its name and size.
#include "tools/make_face/FaceContent.h"
#include "tools/tool_common/ToolCommon.h"

#include <cstdio>
#include <string>

namespace
{
const cToolUsage kUsage("make_face", "usage: make_face OUT_DIR\n");
} // namespace

int main(int argc, char** argv)
{
    if (cToolUsage::asksForHelp(argc, argv))
        return kUsage.help();
    if (const char* option = cToolUsage::findUnknownOption(argc, argv, {}))
        return kUsage.unknownOption(option);
    if (argc != 2)
        return kUsage.usage();
    cToolOutputFolder folder;
    std::string error;
    if (!folder.open(argv[1], error))
        return kUsage.fail(error);
    std::string lines;
    for (const auto& [name, image] : MakeFaceImages())
    {
        const std::vector<uint8_t> bytes = TgaOf(image);
        if (!folder.write(name, bytes.data(), bytes.size(), error))
            return kUsage.fail(error);
        lines += name + " " + std::to_string(image.fWidth) + " x " + std::to_string(image.fHeight) + "\n";
    }
    if (!folder.commit(error))
        return kUsage.fail(error);
    std::fputs(lines.c_str(), stdout);
    return 0;
}
