#include "platform/vst24/iHostCallbacks.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace vst24
{
namespace
{
thread_local iHostCallbacks* tHostUnderConstruction = nullptr;

// Hosts under construction on any thread. A library may build its effect on a thread of its own and
// call back from there, with its record, before the record holds its host: such a call reaches the host
// under construction when there is exactly one, and nothing when two constructions could have made it; a
// call without a record could come from any library and reaches none. It is answered under the lock, so
// that construction cannot end, and its host go, while the answer runs; re-entrant, for an answer that
// itself constructs.
std::recursive_mutex sConstructionMutex;
std::vector<iHostCallbacks*> sConstructing;

intptr_t answer(iHostCallbacks& ioHost, AEffect* iEffect, int32_t iOpcode, int32_t iIndex, intptr_t iValue,
                void* iPtr, float iOpt) noexcept
{
    try
    {
        return ioHost.hostCallback(iEffect, iOpcode, iIndex, iValue, iPtr, iOpt);
    }
    catch (...)
    {
        return 0;
    }
}
} // namespace

intptr_t HostCallback(AEffect* iEffect, int32_t iOpcode, int32_t iIndex, intptr_t iValue, void* iPtr,
                      float iOpt) noexcept
{
    iHostCallbacks* host = tHostUnderConstruction;
    if (host == nullptr && iEffect != nullptr)
        host = reinterpret_cast<iHostCallbacks*>(
            std::atomic_ref<intptr_t>(iEffect->reserved1).load(std::memory_order_acquire));
    if (host != nullptr)
        return answer(*host, iEffect, iOpcode, iIndex, iValue, iPtr, iOpt);
    if (iEffect == nullptr)
        return 0;
    try
    {
        std::lock_guard<std::recursive_mutex> lock(sConstructionMutex);
        return sConstructing.size() == 1
                   ? answer(*sConstructing.front(), iEffect, iOpcode, iIndex, iValue, iPtr, iOpt)
                   : 0;
    }
    catch (...)
    {
        return 0;
    }
}

void StoreHost(AEffect& ioEffect, iHostCallbacks* iHost)
{
    // A library's own thread may read it at the same time.
    std::atomic_ref<intptr_t>(ioEffect.reserved1)
        .store(reinterpret_cast<intptr_t>(iHost), std::memory_order_release);
}

cHostUnderConstruction::cHostUnderConstruction(iHostCallbacks& iHost) : fPrevious(tHostUnderConstruction)
{
    {
        std::lock_guard<std::recursive_mutex> lock(sConstructionMutex);
        sConstructing.push_back(&iHost);
    }
    tHostUnderConstruction = &iHost;
}

cHostUnderConstruction::~cHostUnderConstruction()
{
    std::lock_guard<std::recursive_mutex> lock(sConstructionMutex);
    sConstructing.erase(std::find(sConstructing.begin(), sConstructing.end(), tHostUnderConstruction));
    tHostUnderConstruction = fPrevious;
}
} // namespace vst24
