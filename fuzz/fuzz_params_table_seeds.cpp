/*
 * Two table seeds: one with CRLF rows and a quoted comma, one with an unterminated quote.
 */
#include "fuzz/FuzzSeeds.h"

void qrvfuzz::writeSeeds()
{
    writeSeed("table", literal("SymbolName,Type,Default,Set_State,HostTextStyle\r\nGain,float,0.75,x,%\r\n"
                               "Title,string,\"a, b\",x,\r\nMute,bool,1,,sdb\r\n"));
    writeSeed("odd", literal("Default,Set_A\nx\n\"unterminated,\n"));
}
