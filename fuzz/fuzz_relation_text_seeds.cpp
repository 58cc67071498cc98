// Relation texts of every relation type, as scripts write them.
#include "fuzz/FuzzSeeds.h"

void qrvfuzz::writeSeeds()
{
    writeSeed("copy", std::string("c 1A 2B "));
    writeSeed("add", std::string("a 1 2 3 "));
    writeSeed("fromto", std::string("f 1 0 10000 2 0 640000 8000 "));
    writeSeed("gains", std::string("k 4 5 l 5 6 s 6 7 t 7 8 "));
    // Four copies that close a cycle from 1 through 4 back to 1.
    writeSeed("chain", std::string("c 1 2 c 2 3 c 3 4 c 4 1 "));
    writeSeed("bad_operand", std::string("x 1 2 c 1 2 "));
    // FFFFFFFF as an id, far past the 64 float parameters the fuzzer creates.
    writeSeed("bad_id", std::string("c FFFFFFFF 2 "));
    // The only text without a trailing space.
    writeSeed("missing_space", std::string("c 1 2"));
}
