// The cloud service's listing answer turned into the "SharedPresetsList" script table: whatever the
// answer, Lua 5.1 reads the text as a table of {string, integer} pairs, one per record, holding exactly
// the parsed names and stamps; nothing in it runs.
#include "engine/Gui/CloudListing.h"
#include "engine/LuaWithModel/LuaHeaders.h"

#include <cstdlib>
#include <string>

namespace
{
void check(bool iHolds)
{
    if (!iHolds)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    const std::string answer(reinterpret_cast<const char*>(iData), iSize);
    const auto records = parseCloudListing(answer);
    const std::string text = "return " + sharedPresetsListText(records);
    lua_State* state = luaL_newstate(); // no libraries: a call of anything would fail
    check(luaL_loadbuffer(state, text.data(), text.size(), "listing") == 0);
    check(lua_pcall(state, 0, 1, 0) == 0);
    check(lua_istable(state, -1));
    check(lua_objlen(state, -1) == records.size());
    for (size_t i = 0; i < records.size(); ++i)
    {
        lua_rawgeti(state, -1, static_cast<int>(i + 1));
        check(lua_istable(state, -1) && lua_objlen(state, -1) == 2);
        lua_rawgeti(state, -1, 1);
        size_t length = 0;
        const char* name = lua_type(state, -1) == LUA_TSTRING ? lua_tolstring(state, -1, &length) : nullptr;
        check(name && std::string(name, length) == records[i].first);
        lua_pop(state, 1);
        lua_rawgeti(state, -1, 2);
        check(lua_type(state, -1) == LUA_TNUMBER && lua_tonumber(state, -1) == records[i].second);
        lua_pop(state, 2);
    }
    lua_close(state);
    return 0;
}
