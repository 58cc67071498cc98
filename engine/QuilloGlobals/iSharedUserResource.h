#pragma once
// Objects made from a resource's bytes (GUI bitmaps and fonts, sample data) and the cache entries that
// hand them out, one per resource key for the whole process.
#include <memory>

// The base of every object a user resource creator makes.
class iUserResourceBase
{
public:
    virtual ~iUserResourceBase() = default;
};

// Makes the object from iByteCount bytes (none when 0), the resource's name and the context bytes the
// entry was made with.
using tUserResourceCreator = std::shared_ptr<iUserResourceBase> (*)(int iByteCount, const void* iBytes,
                                                                    const char* iName, const void* iContext);

// One cache entry: the object is made on the first acquire and kept until the entry goes.
class iSharedUserResource
{
public:
    virtual iUserResourceBase* acquire() = 0;
    virtual void release() = 0;
    virtual ~iSharedUserResource() = default;
};
