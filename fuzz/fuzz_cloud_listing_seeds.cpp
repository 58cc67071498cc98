// Listing answers: the documented example, quoting, hostile names, missing fields, odd bytes.
#include "fuzz/FuzzSeeds.h"

void qrvfuzz::writeSeeds()
{
    writeSeed("example", literal("3,a.txt\n5,b.txt\n"));
    writeSeed("quoted", literal("\"7\",\"name, with comma\"\r\n8,\"a\"\"b\"\n"));
    writeSeed("brackets", literal("1,x]] os.exit() --[[\n2,[[y]]\n3,]=]\n"));
    writeSeed("missing", literal(",\n9\n\n,only name\n"));
    writeSeed("bytes", literal("-2147483649,\x01\x7f\xff\\\"\x00z\n99999999999,\xc3\xa9\n"));
}
