/*
 * Loads the project's plug-in library into a program that exports its own stubs of the Lua C API,
 * as a host that embeds Lua would. Each stub prints its name and aborts, so any call from the
 * plug-in into the host's copy ends the test. The test boots the effect through the raw entry and
 * dispatcher: open, rate, block size, mains on. It then renders one 256-frame block and expects
 * silence, since no note was sent, and shuts the effect down in reverse order.
 */
#include "platform/vst24/VstInterface.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

// The host's own Lua, exported from the program as hosts that embed one do. The library must never
// reach these: each reports its name and ends the process.
#define QRV_HOST_LUA(name)                                                                                   \
    extern "C" __attribute__((visibility("default"), noreturn)) void name()                                  \
    {                                                                                                        \
        std::fprintf(stderr, "the plug-in called the host's " #name "\n");                                   \
        std::abort();                                                                                        \
    }
// Each expansion defines an exported C function with no parameters; only the symbol name matters.
QRV_HOST_LUA(luaL_newstate)
QRV_HOST_LUA(luaL_openlibs)
QRV_HOST_LUA(luaL_loadbuffer)
QRV_HOST_LUA(luaL_ref)
QRV_HOST_LUA(lua_close)
QRV_HOST_LUA(lua_pcall)
QRV_HOST_LUA(lua_createtable)
QRV_HOST_LUA(lua_rawset)
QRV_HOST_LUA(lua_rawget)
QRV_HOST_LUA(lua_setfield)
QRV_HOST_LUA(lua_settable)
QRV_HOST_LUA(lua_gettable)
QRV_HOST_LUA(lua_settop)
QRV_HOST_LUA(lua_gettop)
QRV_HOST_LUA(lua_pushstring)
QRV_HOST_LUA(lua_pushcclosure)
QRV_HOST_LUA(lua_pushvalue)
QRV_HOST_LUA(lua_type)
#undef QRV_HOST_LUA

namespace
{
// Answers only the version query, with 2400, and 0 to every other opcode.
intptr_t host(vst24::AEffect*, int32_t iOpcode, int32_t, intptr_t, void*, float)
{
    return iOpcode == vst24::eHost_Version ? 2400 : 0;
}

TEST(HostLua, TheLibraryBootsAndPlaysOnItsOwnLua)
{
    qrvtest::TempRoot root; // the content staged beside the library, a fresh machine otherwise
    // RTLD_NODELETE keeps the library mapped after the dlclose below; RTLD_LOCAL keeps its symbols
    // out of the global namespace.
    void* library = dlopen(QRV_VST_PLUGIN, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(library, nullptr) << dlerror();
    auto main = reinterpret_cast<vst24::tPluginMain>(dlsym(library, "VSTPluginMain"));
    ASSERT_NE(main, nullptr);
    vst24::AEffect* effect = main(host);
    ASSERT_NE(effect, nullptr);
    auto dispatch = [effect](int32_t iOpcode, intptr_t iValue = 0, float iOpt = 0)
    { return effect->dispatcher(effect, iOpcode, 0, iValue, nullptr, iOpt); };
    dispatch(vst24::eEff_Open);
    dispatch(vst24::eEff_SetSampleRate, 0, 48000.0f);
    dispatch(vst24::eEff_SetBlockSize, 256);
    dispatch(vst24::eEff_MainsChanged, 1);
    EXPECT_GT(effect->numParams, 0);

    // Every channel starts at 1.0, so a 0.0 at the end proves the engine overwrote the block.
    std::vector<std::vector<float>> channels(static_cast<size_t>(effect->numOutputs),
                                             std::vector<float>(256, 1.0f));
    std::vector<float*> outs;
    for (auto& channel : channels)
        outs.push_back(channel.data());
    // No input buffers are passed, only the output pointers.
    effect->processReplacing(effect, nullptr, outs.data(), 256);
    EXPECT_EQ(channels[0][255], 0.0f) << "no note: the engine writes silence";

    dispatch(vst24::eEff_MainsChanged, 0);
    dispatch(vst24::eEff_Close);
    dlclose(library);
}
} // namespace
