/*
 * Wraps a named inter-process lock that is tried once, without waiting, when the object is made,
 * and builds lock names from a domain and an escaped resource name.
 */
#include "engine/QuilloResources/cResourceLock.h"

#include "platform/common/LogUtils.h"
#include "platform/common/StringUtils.h"

#include <cstring>

namespace
{
const char* takenText(bool iTaken)
{
    return iTaken ? "taken" : "not taken";
}
} // namespace

cResourceLock::cResourceLock(const std::string& iName) : fTaken(false), fLock(iName)
{
    fTaken = fLock.enter(0);
    QRV_TRACE("cResourceLock(%p): %s (%s)", static_cast<void*>(this), iName.c_str(), takenText(fTaken));
}

cResourceLock::~cResourceLock()
{
    QRV_TRACE("cResourceLock(%p): killed: (%s)", static_cast<void*>(this), takenText(fTaken));
    // Only a taken lock is exited, so a refused attempt adds no unmatched exit.
    if (fTaken)
        fLock.exit();
}

std::string escapeResourceSpec(const char* iSpec)
{
    std::string out;
    for (const char* p = iSpec ? iSpec : ""; *p != 0; ++p)
    {
        const char c = *p;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::strchr("-+.()_ ", c) != nullptr)
            out += c;
        else
            out += StringPrintf("%%%02x", static_cast<int>(static_cast<signed char>(c)));
    }
    return out;
}

std::string makeResourceLockName(const char* iDomain, const char* iSpec)
{
    // A null domain counts as empty: (nullptr, "a/b") gives "QRV/__a%2fb".
    return std::string("QRV/") + (iDomain ? iDomain : "") + "__" + escapeResourceSpec(iSpec);
}

std::shared_ptr<cResourceLock> takeResourceLock(const char* iDomain, const char* iSpec)
{
    auto lock = std::make_shared<cResourceLock>(makeResourceLockName(iDomain, iSpec));
    // An untaken lock is dropped right here, and its destructor only traces.
    if (!lock->fTaken)
        return nullptr;
    return lock;
}
