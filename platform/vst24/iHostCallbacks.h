#pragma once
// What one host answers to its effects' callbacks. The single callback function given to every effect
// finds the host through the record's reserved1 field, or, while an entry point or an effect constructor
// runs on this thread, through the host under construction.
#include "platform/vst24/VstInterface.h"

namespace vst24
{
class iHostCallbacks
{
public:
    // Called from inside the effect's own calls, on their thread; what it throws is answered with 0. [any]
    virtual intptr_t hostCallback(AEffect* iEffect, int32_t iOpcode, int32_t iIndex, intptr_t iValue,
                                  void* iPtr, float iOpt) = 0;
    virtual ~iHostCallbacks() = default;
};

// The callback every hosted effect gets: 0 when no host can be found, or when the host throws. [any]
intptr_t HostCallback(AEffect* iEffect, int32_t iOpcode, int32_t iIndex, intptr_t iValue, void* iPtr,
                      float iOpt) noexcept;

// The record's host, as the callback finds it once the record is attached. [any]
void StoreHost(AEffect& ioEffect, iHostCallbacks* iHost);

// Makes iHost this thread's host under construction while it lives. One per thread: chains built on two
// threads each reach their own host. [any]
class cHostUnderConstruction
{
public:
    explicit cHostUnderConstruction(iHostCallbacks& iHost);
    ~cHostUnderConstruction();
    cHostUnderConstruction(const cHostUnderConstruction&) = delete;
    cHostUnderConstruction& operator=(const cHostUnderConstruction&) = delete;

    static tHostCallback callback() { return &HostCallback; }

private:
    iHostCallbacks* fPrevious;
};
} // namespace vst24
