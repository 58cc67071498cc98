// A plug-in scanner as hosts run one in a process of its own: loads the library named on the command
// line, makes, opens and asks the effect, prints one line describing it on standard output, closes the
// effect (unless "--no-close" follows) and exits without unloading the library. Exit status 0 when an
// effect was made.
#include "platform/vst24/VstInterface.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>

namespace
{
intptr_t host(vst24::AEffect*, int32_t iOpcode, int32_t, intptr_t, void*, float)
{
    return iOpcode == vst24::eHost_Version ? vst24::kVstVersion : 0;
}

intptr_t dispatch(vst24::AEffect* iEffect, int32_t iOpcode, intptr_t iValue = 0, void* iPtr = nullptr)
{
    return iEffect->dispatcher(iEffect, iOpcode, 0, iValue, iPtr, 0.0f);
}
} // namespace

int main(int iArgc, char** iArgv)
{
    if (iArgc < 2 || iArgc > 3)
        return 2;
    const bool close = iArgc == 2 || std::strcmp(iArgv[2], "--no-close") != 0;
    void* library = dlopen(iArgv[1], RTLD_NOW | RTLD_LOCAL);
    auto* main = library ? reinterpret_cast<vst24::tPluginMain>(dlsym(library, "VSTPluginMain")) : nullptr;
    vst24::AEffect* effect = main ? main(host) : nullptr;
    if (effect == nullptr)
        return 1;
    dispatch(effect, vst24::eEff_Open);
    char name[vst24::kMaxNameLength + 1] = {};
    dispatch(effect, vst24::eEff_GetEffectName, 0, name);
    const intptr_t category = dispatch(effect, vst24::eEff_GetPlugCategory);
    const intptr_t events = dispatch(effect, vst24::eEff_CanDo, 0, const_cast<char*>("receiveVstMidiEvent"));
    std::printf("VST|%s|%d:%d|%d|%d|0x%08x|%d params|%s\n", name, effect->numInputs, effect->numOutputs,
                static_cast<int>(category), static_cast<int>(events), static_cast<unsigned>(effect->uniqueID),
                effect->numParams, (effect->flags & vst24::eFlag_HasEditor) != 0 ? "editor" : "no editor");
    std::fflush(stdout);
    if (close)
        dispatch(effect, vst24::eEff_Close);
    return 0;
}
