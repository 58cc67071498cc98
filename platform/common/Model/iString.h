#pragma once
// The counted byte string that a string or blob parameter value points to.
#include <string>

namespace Model
{

// A reference-counted object shared between value versions and readers.
class iRefCounted
{
public:
    virtual ~iRefCounted() = default;
    virtual bool isEqual(const iRefCounted* iOther) const = 0; // [any]
    virtual void addRef() = 0;                                 // [any]
    // The release that drops the last reference deletes the object.
    virtual void release() = 0; // [any]
};

// Immutable bytes of a string parameter; a text set as a C text carries its terminating zero.
class iString : public iRefCounted
{
public:
    virtual int length() const = 0; // [any]
    // The bytes up to the first zero byte.
    virtual void getString(std::string& oText) const = 0; // [any]
    // Copies min(iMaxBytes, length) bytes; 0 for iMaxBytes <= 0.
    virtual int copyTo(void* oBuffer, int iMaxBytes) const = 0; // [any]
};

} // namespace Model
