#include "platform/common/Model/cObjectSlot.h"

namespace Model
{

cObjectSlot::cObjectSlot()
{
    // Version 0 published as the float 0 with the one reference of being current.
    fVersionStates[0].store(2);
    fVersionStates[1].store(0);
}

int cObjectSlot::acquire() const
{
    for (;;)
    {
        int version = fCurrent.load();
        int32_t state = fVersionStates[version].load();
        if (state >= 2 && fVersionStates[version].compare_exchange_strong(state, state + 1))
            return version;
        OmxThreads::yield();
    }
}

void cObjectSlot::release(int iVersion) const
{
    if (fVersionStates[iVersion].fetch_sub(1) - 1 == 1)
    {
        // Nobody else can reach a version in state 1: clear it and make it free.
        fVersions[iVersion].clear();
        fVersionStates[iVersion].store(0);
    }
}

cValue cObjectSlot::read() const
{
    return withCurrent([](const cValue& iValue) { return iValue; });
}

float cObjectSlot::readFloat() const
{
    return withCurrent([](const cValue& iValue) { return iValue.getFloat(); });
}

void cObjectSlot::publish(const cValue& iValue)
{
    int version = 0;
    for (;;)
    {
        int32_t expected = 0;
        if (fVersionStates[version].compare_exchange_strong(expected, 1))
            break;
        version ^= 1;
        if (version == 0)
            OmxThreads::yield();
    }
    fLastWritten.store(version);
    fVersions[version] = iValue;
    fVersionStates[version].store(2);
    int old = fCurrent.exchange(version);
    release(old);
}

} // namespace Model
