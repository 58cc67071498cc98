#pragma once
// The scoped use of a shared GUI resource: acquires the entry's object when made, releases the entry when
// destroyed. The window's drawing and its procedures reach bitmaps, fonts and sample data through it.
#include "engine/QuilloGlobals/iSharedUserResource.h"

#include <memory>
#include <utility>

class cUseCachedResourceInScope
{
public:
    explicit cUseCachedResourceInScope(std::shared_ptr<iSharedUserResource> iHandle)
        : fHandle(std::move(iHandle))
    {
        if (!fHandle)
            return;
        try
        {
            fObject = fHandle->acquire();
        }
        catch (...)
        {
            // A creator that throws still counted the hold.
            fHandle->release();
            throw;
        }
    }
    ~cUseCachedResourceInScope()
    {
        if (fHandle)
            fHandle->release();
    }
    cUseCachedResourceInScope(const cUseCachedResourceInScope&) = delete;
    cUseCachedResourceInScope& operator=(const cUseCachedResourceInScope&) = delete;

    iUserResourceBase* get() const { return fObject; }
    // The object as the kind the caller expects; null when the entry holds another kind or nothing.
    template <typename T> T* as() const { return dynamic_cast<T*>(fObject); }
    const std::shared_ptr<iSharedUserResource>& getHandle() const { return fHandle; }

private:
    std::shared_ptr<iSharedUserResource> fHandle;
    iUserResourceBase* fObject = nullptr;
};
