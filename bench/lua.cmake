# Per-block costs of a script environment: an empty notification step, an empty process() call, and a
# cpp:get/cpp:set round trip next to the same round trip on a plain Lua table as the peer. The round trip
# took 427 ns (plain table 40 ns) while every call looked its name up in the store; with the ids of used
# names cached by the environment it takes about 265 ns (table 34 ns) on the same loaded machine.
qrv_bench(bench_lua LIBS qrv_lua)
# The read-only resource stand-in of luarun serves as the globals.
target_sources(bench_lua PRIVATE ${PROJECT_SOURCE_DIR}/tools/luarun/cLuarunGlobals.cpp)
