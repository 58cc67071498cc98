#pragma once

#include "engine/LuaWithModel/LuaValue.h"
#include "engine/LuaWithModel/LuaVariable.h"

#include <cstdint>
#include <string>

namespace Diluculum
{

// A Lua state, owned (closed on destruction) or only wrapped.
class LuaState
{
public:
    // A new state that this object owns.
    explicit LuaState(bool iOpenStandardLibraries = true);
    // A new state that this object owns, whose memory comes from iAlloc called with iAllocData; that
    // memory must outlive this object.
    LuaState(lua_Alloc iAlloc, void* iAllocData, bool iOpenStandardLibraries);
    // Wraps a state that someone else owns.
    LuaState(lua_State* iState, bool iOpenStandardLibraries);
    ~LuaState();

    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;

    // Runs a chunk, the text itself or the file it names, and returns what it returned, first result first.
    LuaValueList doStringOrFile(bool iIsString, const std::string& iText);
    LuaValueList doString(const std::string& iText) { return doStringOrFile(true, iText); }
    // Parses the text as doString does and keeps the chunk in the registry; returns its reference.
    int compileString(const std::string& iText);
    // Runs a chunk compileString kept, as doString runs its text.
    LuaValueList doCompiled(int iChunk);
    // How many chunks this object has parsed, texts and files.
    uint64_t getChunksParsed() const { return fChunksParsed; }

    // The global variable iName.
    LuaVariable operator[](const std::string& iName) const;

    lua_State* getState() const { return fState; }

private:
    // Calls the chunk on the stack's top, returns its results and leaves the stack at iTop.
    LuaValueList callChunk(int iTop);

    lua_State* fState;
    bool fOwnsState;
    uint64_t fChunksParsed = 0;
};

} // namespace Diluculum
