#pragma once

// The Lua 5.1 C interface, from Debian's C++ build of Lua (lua5.1-c++): a Lua error is a C++ throw there,
// so it runs the destructors of the native frames it unwinds. Its luaconf.h gives the functions C linkage
// itself; the headers must not be wrapped in extern "C" again.
#include <lua.h>
#include <lauxlib.h>
#include <lualib.h>
