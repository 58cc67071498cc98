#pragma once

// The built-in Lua prelude that every script environment runs before any other script; generated at build
// time from prelude.lua in this folder.
extern const char kLuaPrelude[];
extern const unsigned kLuaPreludeSize;
