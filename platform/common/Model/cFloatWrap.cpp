/*
 * Reads and writes one bound float parameter through the store, keeping a relaxed atomic copy that
 * get returns instead of the store's value while caching is on.
 */
#include "platform/common/Model/cFloatWrap.h"

namespace Model
{

void cFloatWrap::unbind()
{
    unbindParam();
    fCaching = false;
}

cFloatWrap& cFloatWrap::set(float iValue)
{
    fStore->setFloat(fId, iValue);
    fCachedValue.store(iValue, std::memory_order_relaxed);
    return *this;
}

float cFloatWrap::get() const
{
    if (fCaching)
        return fCachedValue.load(std::memory_order_relaxed);
    return fStore->getFloat(fId);
}

void cFloatWrap::objectChanged(int, int)
{
    fCachedValue.store(fStore->getFloat(fId), std::memory_order_relaxed);
}

} // namespace Model
