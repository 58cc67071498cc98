// A small MIDI file, a track cut off inside a variable-length number, and a few edge sizes.
#include "fuzz/FuzzSeeds.h"

void qrvfuzz::writeSeeds()
{
    const std::string header = literal("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xE0");
    const std::string track =
        literal("MTrk\x00\x00\x00\x0D\x00\x90\x3C\x64\x83\x60\x80\x3C\x40\x00\xFF\x2F\x00");
    writeSeed("file", header + track);
    writeSeed("truncated_number", header + literal("MTrk\x00\x00\x00\x08\x00\x90\x3C\x64\x81\xFF\x80"));
    writeSeed("empty", std::string());
    writeSeed("one", literal("\x80"));
}
