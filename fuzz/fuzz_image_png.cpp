// PNG loader over the canvas; seeds of its own format.
#include "fuzz/FuzzImageLoad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    return qrvfuzz::loadImageOnce(iData, iSize);
}
