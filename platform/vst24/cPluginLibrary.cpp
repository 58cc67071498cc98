/*
 * Opens a plug-in shared library with dlopen and resolves its entry point. It calls that entry
 * while the given host is this thread's host under construction, so callbacks made during creation
 * reach it. Every failure is reported as xPluginLoadError, carrying the loader's text where there
 * is one.
 */
#include "platform/vst24/cPluginLibrary.h"

#include <dlfcn.h>

namespace vst24
{
cPluginLibrary::cPluginLibrary(const std::string& iPath, bool iKeepLoaded) : fPath(iPath)
{
    // dlopen looks a name without a slash up on the library path; the caller names a file.
    const std::string file = iPath.find('/') == std::string::npos ? "./" + iPath : iPath;
    // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than in a later
    // call.
    fHandle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | (iKeepLoaded ? RTLD_NODELETE : 0));
    if (fHandle == nullptr)
    {
        const char* error = dlerror();
        throw xPluginLoadError("cannot load " + iPath + ": " + (error ? error : "unknown error"));
    }
    void* entry = dlsym(fHandle, "VSTPluginMain");
    if (entry == nullptr)
        entry = dlsym(fHandle, "main");
    if (entry == nullptr)
    {
        // A throwing constructor runs no destructor, so the handle is closed here.
        dlclose(fHandle);
        throw xPluginLoadError("no VSTPluginMain in " + iPath);
    }
    fEntry = reinterpret_cast<tPluginMain>(entry);
}

cPluginLibrary::~cPluginLibrary()
{
    dlclose(fHandle);
}

AEffect* cPluginLibrary::makeEffect(iHostCallbacks& iHost)
{
    AEffect* effect = nullptr;
    {
        // The host is current only for the entry call; the scope's end restores the previous host
        // before the record is checked.
        cHostUnderConstruction underConstruction(iHost);
        effect = fEntry(cHostUnderConstruction::callback());
    }
    if (effect == nullptr || effect->magic != kEffectMagic)
        throw xPluginLoadError("VSTPluginMain made no effect in " + fPath);
    return effect;
}
} // namespace vst24
