// The C streams for the private copy of the Lua archive, whose objects were built for programs and name
// stdin, stdout and stderr directly; inside a shared library they reach them through these. Set while
// the library or program loads, before any Lua runs.
#include <cstdio>

extern "C"
{
    __attribute__((visibility("hidden"))) std::FILE* qrvLuaStdin = stdin;
    __attribute__((visibility("hidden"))) std::FILE* qrvLuaStdout = stdout;
    __attribute__((visibility("hidden"))) std::FILE* qrvLuaStderr = stderr;
}
