// Packed files of every layer string, with an empty entry and a nested packed folder.
#include "fuzz/FuzzSeeds.h"
#include "tools/qpak_common/cQPakWriter.h"

#include <string>

namespace qrvfuzz
{

void writeSeeds()
{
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
    int k = 0;
    for (const char* layers : {"", "x", "c", "C", "xc", "cC"})
    {
        const std::string bytes = QPakWriter::buildPacked(
            {file("a.lua", "return 1", layers), file("Empty", "", layers), folder}, layers);
        writeSeed("seed" + std::to_string(k++) + ".qpak", bytes);
    }
}

} // namespace qrvfuzz
