// Memory reader of the image loaders.
#include "raster/sdFile.h"

#include <algorithm>
#include <cstring>

int32_t sdFileReadMemory::advance(int32_t iLength)
{
    // A negative length, or a position before the data, moves and reads nothing.
    if (fPosition < 0)
        return 0;
    const int64_t count = std::min<int64_t>(std::max(iLength, 0), int64_t(fSize) - fPosition);
    fPosition = int32_t(fPosition + count);
    return int32_t(count);
}

int32_t sdFileReadMemory::read(void* oBuffer, int32_t iLength)
{
    const int32_t start = fPosition;
    const int32_t count = advance(iLength);
    if (count > 0)
        std::memcpy(oBuffer, fData + start, size_t(count));
    return count;
}

int32_t sdFileReadMemory::skip(int32_t iCount)
{
    return advance(iCount);
}

int32_t sdFileReadMemory::seek(int32_t iPosition)
{
    fPosition = iPosition;
    return fPosition;
}
