/*
 * Keeps its own copy of the given bytes and shares it by reference count, so the last release
 * deletes the object. Readers either copy raw bytes with copyTo or take the text up to the first
 * zero byte with getString.
 */
#include "platform/common/Model/cString.h"

#include <algorithm>
#include <cstring>

namespace Model
{

cString::cString(const void* iData, int iLength)
{
    // A null pointer or a non-positive length leaves the bytes empty, so length is 0.
    if (iData && iLength > 0)
    {
        const char* bytes = static_cast<const char*>(iData);
        fBytes.assign(bytes, bytes + iLength);
    }
}

bool cString::isEqual(const iRefCounted* iOther) const
{
    // An object of another concrete type, or null, compares unequal.
    const cString* other = dynamic_cast<const cString*>(iOther);
    return other && other->fBytes == fBytes;
}

void cString::addRef()
{
    fRefCount.fetch_add(1);
}

void cString::release()
{
    // fetch_sub returns the count before the decrement, so 1 means this call dropped the last
    // reference.
    if (fRefCount.fetch_sub(1) == 1)
        delete this;
}

int cString::length() const
{
    return static_cast<int>(fBytes.size());
}

void cString::getString(std::string& oText) const
{
    if (fBytes.empty())
    {
        oText.clear();
        return;
    }
    // A C text is stored with its terminator, so the bytes "ab\0" give "ab"; with no zero byte,
    // every byte is taken.
    const char* end = static_cast<const char*>(std::memchr(fBytes.data(), 0, fBytes.size()));
    oText.assign(fBytes.data(), end ? end : fBytes.data() + fBytes.size());
}

int cString::copyTo(void* oBuffer, int iMaxBytes) const
{
    if (iMaxBytes <= 0)
        return 0;
    int n = std::min(iMaxBytes, length());
    if (n > 0)
        std::memcpy(oBuffer, fBytes.data(), static_cast<size_t>(n));
    return n;
}

} // namespace Model
