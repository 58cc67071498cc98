#pragma once
// A VST 2.4 plug-in library opened for hosting: loaded with its symbols kept to itself, its entry found
// ("VSTPluginMain", else the older "main" that some libraries export alone), and an effect made with a
// host under construction, so the callbacks the entry makes reach that host.
#include "platform/vst24/iHostCallbacks.h"

#include <stdexcept>
#include <string>

namespace vst24
{
// Why a library could not be hosted; what() holds the loader's text.
class xPluginLoadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class cPluginLibrary
{
public:
    // Loads the file; xPluginLoadError for a file that is no library or has no entry. With iKeepLoaded
    // the code stays mapped after the library is closed (for libraries whose threads outlive close).
    explicit cPluginLibrary(const std::string& iPath, bool iKeepLoaded = false);
    ~cPluginLibrary();
    cPluginLibrary(const cPluginLibrary&) = delete;
    cPluginLibrary& operator=(const cPluginLibrary&) = delete;

    // Calls the entry with iHost under construction; xPluginLoadError for a null record or one without
    // the magic. The record belongs to the library: close it through its dispatcher before this goes.
    AEffect* makeEffect(iHostCallbacks& iHost);
    const std::string& path() const { return fPath; }

private:
    std::string fPath;
    void* fHandle = nullptr;
    tPluginMain fEntry = nullptr;
};
} // namespace vst24
