/*
 * Writes table-text seeds: tab-separated rows with LF, CRLF or CR-only line ends, comments, empty
 * cells, and numbers beyond the int range.
 */
#include "fuzz/FuzzSeeds.h"

void qrvfuzz::writeSeeds()
{
    writeSeed("keymap", std::string("36\tKick\t1.0\n38\tSnare\t0.8\r\n42\tHat closed\t-3.5e-1\n"));
    writeSeed("comments", std::string("// header\n\n1\t2\t\t4\n\tx\n\x1A"
                                      "after"));
    writeSeed("numbers", std::string("2147483648\t-2147483649\t0x10\t1,5\tnan\tinf\n"));
    writeSeed("cr_only", std::string("a\tb\rc\td\r"));
}
