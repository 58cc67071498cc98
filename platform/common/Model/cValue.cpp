/*
 * Every copy adds a reference to the string, and each clear, overwrite or destruction releases
 * one. A move hands the reference over and leaves the source as the float 0. Equality checks the
 * kind first, then compares string bytes or floats.
 */
#include "platform/common/Model/cValue.h"

#include <cmath>
#include <utility>

namespace Model
{

cValue::cValue(iString* iString) : fIsString(iString != nullptr), fString(iString)
{
    if (fString)
        fString->addRef();
}

cValue::cValue(const cValue& iOther)
    : fIsString(iOther.fIsString), fFloat(iOther.fFloat), fString(iOther.fString)
{
    if (fString)
        fString->addRef();
}

// The source is emptied, so its destructor releases nothing and the reference count stays
// unchanged.
cValue::cValue(cValue&& ioOther) noexcept
    : fIsString(std::exchange(ioOther.fIsString, false)), fFloat(std::exchange(ioOther.fFloat, 0.0f)),
      fString(std::exchange(ioOther.fString, nullptr))
{
}

cValue& cValue::operator=(const cValue& iOther)
{
    // Reference the new string before the old goes, so self-assignment is safe.
    if (iOther.fString)
        iOther.fString->addRef();
    iString* old = fString;
    fIsString = iOther.fIsString;
    fFloat = iOther.fFloat;
    fString = iOther.fString;
    if (old)
        old->release();
    return *this;
}

cValue& cValue::operator=(cValue&& ioOther) noexcept
{
    if (this != &ioOther)
    {
        // The reference this value held is released before it takes over the other's; the
        // self-move check keeps it from releasing its own string.
        clear();
        fIsString = std::exchange(ioOther.fIsString, false);
        fFloat = std::exchange(ioOther.fFloat, 0.0f);
        fString = std::exchange(ioOther.fString, nullptr);
    }
    return *this;
}

cValue::~cValue()
{
    clear();
}

void cValue::clear()
{
    iString* old = std::exchange(fString, nullptr);
    fIsString = false;
    fFloat = 0.0f;
    if (old)
        old->release();
}

bool cValue::isEqual(const cValue& iOther, bool* oUnordered) const
{
    if (oUnordered)
        *oUnordered = false;
    if (fIsString != iOther.fIsString)
        return false;
    // fIsString is only set together with a non-null string, so the call always has an object.
    if (fIsString)
        return fString->isEqual(iOther.fString);
    // True when either float is NaN: comparing NaN with 1.0 returns equal and sets *oUnordered.
    // Two NaNs land here too, rather than failing the == below.
    if (std::isunordered(fFloat, iOther.fFloat))
    {
        if (oUnordered)
            *oUnordered = true;
        return true;
    }
    return fFloat == iOther.fFloat;
}

} // namespace Model
