// MIDI files as the hexadecimal text of model strings: a whole file in either case, an odd length, bad
// digits in each place.
#include "fuzz/FuzzSeeds.h"

void qrvfuzz::writeSeeds()
{
    writeSeed("file", "4D546864000000060000000101E04D54726B0000000D00903C648360803C4000FF2F00");
    writeSeed("lower", "4d546864");
    writeSeed("odd", "ABC");
    writeSeed("bad_high", "G0");
    writeSeed("bad_low", "0G");
    writeSeed("zero_inside", literal("4D\x00"
                                     "54"));
}
