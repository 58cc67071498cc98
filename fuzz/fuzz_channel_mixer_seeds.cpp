/*
 * Seeds with plain routes, out-of-range and negative channels, long padding, and signed or
 * unparsable numbers.
 */
#include "fuzz/FuzzSeeds.h"

void qrvfuzz::writeSeeds()
{
    writeSeed("routes", std::string("0 1 2 0 1 1 "));
    writeSeed("bad", std::string("17 -2 0 1 "));
    writeSeed("long", std::string(300, ' ') + "3 4 ");
    writeSeed("signs", std::string("+1 -1 x 99999999999 5 6 "));
}
