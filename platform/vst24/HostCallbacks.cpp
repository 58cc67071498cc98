#include "platform/vst24/iHostCallbacks.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace vst24
{
namespace
{
thread_local iHostCallbacks* tHostUnderConstruction = nullptr;

// Hosts under construction on any thread. A library may build its effect on a thread of its own and
// call back from there before the record holds its host: such a call reaches the host under
// construction when there is exactly one, and nothing when two constructions could have made it.
std::mutex sConstructionMutex;
std::vector<iHostCallbacks*> sConstructing;

iHostCallbacks* soleHostUnderConstruction()
{
    std::lock_guard<std::mutex> lock(sConstructionMutex);
    return sConstructing.size() == 1 ? sConstructing.front() : nullptr;
}
} // namespace

intptr_t HostCallback(AEffect* iEffect, int32_t iOpcode, int32_t iIndex, intptr_t iValue, void* iPtr,
                      float iOpt) noexcept
{
    iHostCallbacks* host = tHostUnderConstruction;
    if (host == nullptr && iEffect != nullptr)
        host = reinterpret_cast<iHostCallbacks*>(iEffect->reserved1);
    if (host == nullptr)
        host = soleHostUnderConstruction();
    if (host == nullptr)
        return 0;
    try
    {
        return host->hostCallback(iEffect, iOpcode, iIndex, iValue, iPtr, iOpt);
    }
    catch (...)
    {
        return 0;
    }
}

void StoreHost(AEffect& ioEffect, iHostCallbacks* iHost)
{
    ioEffect.reserved1 = reinterpret_cast<intptr_t>(iHost);
}

cHostUnderConstruction::cHostUnderConstruction(iHostCallbacks& iHost) : fPrevious(tHostUnderConstruction)
{
    tHostUnderConstruction = &iHost;
    std::lock_guard<std::mutex> lock(sConstructionMutex);
    sConstructing.push_back(&iHost);
}

cHostUnderConstruction::~cHostUnderConstruction()
{
    std::lock_guard<std::mutex> lock(sConstructionMutex);
    sConstructing.erase(std::find(sConstructing.begin(), sConstructing.end(), tHostUnderConstruction));
    tHostUnderConstruction = fPrevious;
}
} // namespace vst24
