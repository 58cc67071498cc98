#include "platform/vst24/iHostCallbacks.h"

namespace vst24
{
namespace
{
thread_local iHostCallbacks* tHostUnderConstruction = nullptr;
}

intptr_t HostCallback(AEffect* iEffect, int32_t iOpcode, int32_t iIndex, intptr_t iValue, void* iPtr,
                      float iOpt) noexcept
{
    iHostCallbacks* host = tHostUnderConstruction;
    if (host == nullptr && iEffect != nullptr)
        host = reinterpret_cast<iHostCallbacks*>(iEffect->reserved1);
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
}

cHostUnderConstruction::~cHostUnderConstruction()
{
    tHostUnderConstruction = fPrevious;
}
} // namespace vst24
