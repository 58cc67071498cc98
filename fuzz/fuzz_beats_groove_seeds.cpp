// The beats database's one-file step: generated grooves under marker names (one with quotes, a
// backslash, a line end and a zero byte), with query bytes that list everything, search the grid and
// rank by swing and tempo; and a file cut short.
#include "fuzz/FuzzSeeds.h"
#include "tools/beatsdb/GeneratedGrooves.h"

namespace
{

std::string seed(const std::string& iName, const std::string& iQuery, const std::vector<uint8_t>& iFile)
{
    std::string bytes(1, static_cast<char>(iName.size()));
    bytes += iName + iQuery;
    bytes.append(iFile.begin(), iFile.end());
    return bytes;
}

} // namespace

void qrvfuzz::writeSeeds()
{
    const std::vector<cGeneratedGroove> grooves = MakeGeneratedGrooves(4, 11);
    const std::string listAll = literal("\x04\x04\x04\x04\x04\x40\x60\x60\x07\x00\x00\xB6\xDB\x6D\x3C\x80");
    const std::string ranked = literal("\x04\x08\x08\x04\x04\x40\x60\x60\xFF\x80\x01\x92\x49\x24\x3D\x40");
    writeSeed("list_all", seed(grooves[0].fName, listAll, grooves[0].fBytes));
    writeSeed("ranked", seed(grooves[1].fName, ranked, grooves[1].fBytes));
    writeSeed("escaped_names",
              seed(literal("Say \"Hi\"\\\n_V_B\r\x00_C_Odd_F_.mid"), listAll, grooves[2].fBytes));
    writeSeed("cut_short",
              seed(grooves[3].fName, listAll,
                   std::vector<uint8_t>(grooves[3].fBytes.begin(), grooves[3].fBytes.end() - 20)));
}
