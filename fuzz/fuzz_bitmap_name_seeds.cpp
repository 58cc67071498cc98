// Bitmap names with every option, their runs without separators, and names the parser refuses.
#include "fuzz/FuzzSeeds.h"

void qrvfuzz::writeSeeds()
{
    int n = 0;
    for (const char* name :
         {"knob__fc64_xp2.png", "panel__tr.tga", "glow__add_fc8.png", "icon_small.png", "meter__fc0.png",
          "meter__fc12xp3.png", "a__screen_add.png", "logo__big.png", "b__fc1xp1screenaddtr",
          "c__fc99999999999999999999999999999999999.png", "d__", "e__.", "f__xp_", "g__fc2__tr.png"})
        writeSeed("name" + std::to_string(n++), std::string(name));
}
