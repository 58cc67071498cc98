/*
 * Seeds of plain rows, and of rows with bad types, zero cents or quotes.
 */
#include "fuzz/FuzzSeeds.h"

void qrvfuzz::writeSeeds()
{
    writeSeed("rows", literal("type,cents\n64,1200\n64,-50.5\n"));
    writeSeed("skipped", literal("type,cents\r\nhit,100\r\n200,5\r\n12,0\r\n,30\r\n\"7\",\"1e3\"\r\n"));
}
