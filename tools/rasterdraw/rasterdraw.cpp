// rasterdraw: draws with the raster library alone (no instance, script or window).
//   rasterdraw info FILE...
//   rasterdraw -e 'CMD; CMD' [--png OUT]
//   rasterdraw COMMANDFILE [--png OUT]
#include "tools/rasterdraw/RasterDraw.h"

#include <iostream>

int main(int argc, char** argv)
{
    return runRasterDraw(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
