/*
 * Keeps the installed makers under a mutex; getSamplerMakers returns a copy taken under the lock.
 */
#include "engine/QuilloGlobals/SamplerMakers.h"

#include <mutex>

namespace
{
std::mutex gMakersMutex;
cSamplerMakers gMakers;
} // namespace

void setSamplerMakers(const cSamplerMakers& iMakers)
{
    std::lock_guard<std::mutex> lock(gMakersMutex);
    gMakers = iMakers;
}

cSamplerMakers getSamplerMakers()
{
    std::lock_guard<std::mutex> lock(gMakersMutex);
    return gMakers;
}
