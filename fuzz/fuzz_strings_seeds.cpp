/*
 * Writes named seed inputs through writeSeed: plain text, well- and ill-formed byte sequences as
 * each seed's name says, and comma-separated numbers reaching past the 32-bit range.
 */
#include "fuzz/FuzzSeeds.h"

void qrvfuzz::writeSeeds()
{
    writeSeed("ascii", std::string("Kit/Snare 01.wav"));
    writeSeed("utf8", std::string("Stra\xC3\x9F"
                                  "e \xE2\x82\xAC \xF0\x9F\xA5\x81"));
    writeSeed("latin1", std::string("M\xFCsik"));
    writeSeed("overlong", std::string("\xC0\xAF\xE0\x80\xAF"));
    writeSeed("surrogates", std::string("\xED\xA0\x80\xED\xBF\xBF"));
    writeSeed("truncated", std::string("ok\xE2\x82"));
    writeSeed("utf16", literal("a\0\x00\xD8\x00\xDC\x3D\xD8\x00\xDE"));
    writeSeed("numbers", std::string("-2147483649,1e3,.5,0x10"));
}
