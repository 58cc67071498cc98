// The first byte picks separator, quote and line ends (see fuzz_csvtable.cpp).
#include "fuzz/FuzzSeeds.h"

void qrvfuzz::writeSeeds()
{
    writeSeed("params", literal("\x00Name,Min,Max,Default\r\nVolume,0,1,0.8\r\n\"Pan, L/R\",-1,1,0\r\n"));
    writeSeed("quoted", literal("\x00\"a \"\"quoted\"\" cell\",x\n\"open,y\n"));
    writeSeed("ragged", literal("\x21"
                                "a;b;c\nd\ne;f;g;h"));
    std::string wide = literal("\x00");
    for (char c : std::string("Key,Value\r\nT\xE9st,1\r\n"))
        wide += std::string(1, c) + '\0';
    writeSeed("utf16", wide);
}
