// The first byte picks the piece size (see fuzz_webview_lines.cpp); the rest is what the page view says.
#include "fuzz/FuzzSeeds.h"

void qrvfuzz::writeSeeds()
{
    writeSeed("ready", literal("\x07ready\n"));
    writeSeed("ask", literal("\x03"
                             "ask 17 file:///tmp/page.html\nask 18 https://example.invalid/a\\nb\\\\c\n"));
    writeSeed("partial", literal("\x00"
                                 "ask 1 data:text/html,<a href=x>\\r\\n</a>\nask 2 unfinished"));
}
