#pragma once
// The value of a parameter: a float, or a counted reference to a byte string.
#include "platform/common/Model/iString.h"

namespace Model
{

class cValue
{
public:
    cValue() = default;
    explicit cValue(float iValue) : fFloat(iValue) {}
    // Takes its own reference to the string (null gives the float 0).
    explicit cValue(iString* iString);
    cValue(const cValue& iOther);
    cValue(cValue&& ioOther) noexcept;
    cValue& operator=(const cValue& iOther);
    cValue& operator=(cValue&& ioOther) noexcept;
    ~cValue();

    bool isString() const { return fIsString; }
    // 0 for a string value.
    float getFloat() const { return fIsString ? 0.0f : fFloat; }
    // Null for a float value.
    iString* getString() const { return fString; }

    // Releases the string and leaves the float 0.
    void clear();

    // Floats by ==, where a NaN on either side counts as equal (oUnordered tells that case apart);
    // strings by their bytes; different kinds are unequal.
    bool isEqual(const cValue& iOther, bool* oUnordered = nullptr) const;

private:
    bool fIsString = false;
    float fFloat = 0.0f;
    iString* fString = nullptr;
};

} // namespace Model
