// One block of every type pair, with varied codes, and bytes for a run of several whole blocks after it.
#include "codec/OMACTables.h"
#include "fuzz/FuzzSeeds.h"

void qrvfuzz::writeSeeds()
{
    for (unsigned t1 = 0; t1 < kOMACNumTypes; ++t1)
        for (unsigned t2 = 0; t2 < kOMACNumTypes; t2 += 3)
        {
            std::string bytes;
            bytes += char(t1);
            bytes += char(t2);
            bytes += std::string("\x40\x50\x80\x7F", 4);
            for (int i = 0; i < 8 + kOMACGroupsPerBlock * 8 + 9 * OMACBlockBytes(t1, t2); ++i)
                bytes += char((i * 37 + t1 * 11 + t2) & 0xFF);
            writeSeed("types_" + std::to_string(t1) + "_" + std::to_string(t2), bytes);
        }
    writeSeed("refused", literal("\x0A\x01\x00\x00\x00\x00"));
}
