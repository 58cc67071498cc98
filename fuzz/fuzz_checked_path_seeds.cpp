/*
 * Names with separators, dot segments, backslashes, absolute and drive forms and multibyte UTF-8,
 * each under the default base since they hold no zero byte. The last two seeds give a base before
 * a zero byte; one of those bases is empty.
 */
#include "fuzz/FuzzSeeds.h"

void qrvfuzz::writeSeeds()
{
    const char* names[] = {"a/b.txt",
                           "a\\b",
                           "./a/./b",
                           "dir/",
                           "a..b/..c",
                           "..",
                           "a/../../x",
                           "/etc/passwd",
                           "C:x",
                           ".",
                           "./",
                           ("Stra\xC3\x9F"
                            "e/\xF0\x9F\xA5\x81.wav")};
    int i = 0;
    for (const char* name : names)
        writeSeed("name" + std::to_string(i++), std::string(name));
    writeSeed("base_and_name", literal("data/kits\0../kits2/x"));
    writeSeed("base_root", literal("\0a"));
}
