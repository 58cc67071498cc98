// Writes the seed corpus of the packed file reader's fuzz target: make_qpak_seeds OUT_DIR
#include "tools/qpak_common/cQPakWriter.h"

#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    // Without exactly one output-directory argument the program exits with 2.
    if (argc != 2)
        return 2;
    const std::string out = argv[1];
    auto file = [](const std::string& iName, const std::string& iData, const std::string& iLayers)
    {
        QPakWriter::Item item;
        item.fName = iName;
        item.fData = iData;
        item.fLayers = iLayers;
        return item;
    };
    QPakWriter::Item folder;
    folder.fName = "Sub";
    folder.fFolder = true;
    folder.fChildren = {file("inner.txt", "inner", "xc")};
    // Writes one seed per layers string, named seed0 .. seed5. Each seed's two top-level files and
    // the packed file itself use that seed's layers, while the nested file always uses "xc".
    int k = 0;
    for (const char* layers : {"", "x", "c", "C", "xc", "cC"})
    {
        const std::string bytes = QPakWriter::buildPacked(
            {file("a.lua", "return 1", layers), file("Empty", "", layers), folder}, layers);
        // Writes the packed bytes in binary mode as OUT_DIR/seedN.qpak.
        std::ofstream(out + "/seed" + std::to_string(k++) + ".qpak", std::ios::binary) << bytes;
    }
    return 0;
}
