/*
 * Keeps one 32-bit congruential state per thread; rand steps it and returns bits 16 to 30.
 */
#include "platform/common/Random.h"

namespace
{
thread_local uint32_t tState = 1;
} // namespace

namespace OmxRand
{

int rand()
{
    tState = tState * 214013u + 2531011u;
    return static_cast<int>((tState >> 16) & 0x7FFFu);
}

void srand(uint32_t iSeed)
{
    tState = iSeed;
}

} // namespace OmxRand
