#pragma once
// The named lock of one resource, taken without waiting when made, or never; held while the last shared
// pointer to it lives.
#include "engine/QuilloResources/cInterProcessLock.h"

#include <memory>
#include <string>

class cResourceLock
{
public:
    explicit cResourceLock(const std::string& iName);
    ~cResourceLock();
    cResourceLock(const cResourceLock&) = delete;
    cResourceLock& operator=(const cResourceLock&) = delete;

    bool fTaken;

private:
    cInterProcessLock fLock;
};

// Bytes of a resource name as a lock name keeps them: letters, digits and "-+.()_ "; every other byte as "%"
// and its value as a signed byte in hex ("/" is "%2f", the byte 0xC3 "%ffffffc3"). // [any]
std::string escapeResourceSpec(const char* iSpec);

// "QRV/", the domain, "__" and the escaped resource name. // [any]
std::string makeResourceLockName(const char* iDomain, const char* iSpec);

// The lock when it was taken, else empty. // [any]
std::shared_ptr<cResourceLock> takeResourceLock(const char* iDomain, const char* iSpec);
