#include "fuzz/FuzzSeeds.h"

#include <string>

namespace
{

// A table, a zero, then 5-byte steps.
std::string seed(const std::string& iTable, const std::string& iSteps)
{
    return iTable + std::string(1, '\0') + iSteps;
}

std::string step(int iKind, int iA, int iB, int iC, int iD)
{
    return std::string{static_cast<char>(iKind), static_cast<char>(iA), static_cast<char>(iB),
                       static_cast<char>(iC), static_cast<char>(iD)};
}

} // namespace

void qrvfuzz::writeSeeds()
{
    const std::string table = "Pad,MasterMapNoteNr,KitPieceSlot,ChokeNoteNr\r\nskip\r\nk,36,KPS_Kick,0\r\n"
                              "s,38,KPS_Snare,0\r\nh,8,KPS_Hihat,49\r\nc,49,KPS_Cym1,52\r\n";
    writeSeed("table_only", table);
    // Parameter p is written with p + 4. Key map 36 -> entry 1, then a note, a pedal fall at 44.1 kHz and the
    // inverse of the note.
    writeSeed("notes_and_pedal",
              seed(table, step(0, 0, 40, 0x50, 0) + step(0, 0, 229, 0xFC, 0) + step(0, 0, 199, 0x48, 0) +
                              step(5, 0, 0x90, 36, 100) + step(5, 0, 0xB0, 4, 100) + step(3, 4, 64, 0, 0) +
                              step(5, 40, 0xB0, 4, 20) + step(2, 0, 0x9F, 38, 100)));
    writeSeed("bad_bytes", seed(table, step(1, 0, 0x90, 0x80, 1) + step(2, 0, 0xBF, 16, 0xFF) +
                                           step(0, 0, 212, 0xFD, 0) + step(2, 0, 0xBF, 16, 3)));
    writeSeed("deleted_events", seed(table, step(1, 0, 0x3D, 0x3D, 0x3D) + step(2, 0, 0x3D, 0x3D, 0x3D)));
    writeSeed("quoted_and_bad_slot",
              seed("MasterMapNoteNr,KitPieceSlot\n\"x\"\"\",\n\"-1\",KPS_None\n300,Tom\n",
                   step(0, 0, 231, 0xFF, 0) + step(1, 0, 0x90, 1, 1)));
}
