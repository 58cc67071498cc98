# Per-block costs of a script environment: an empty notification step, an empty process() call, and a
# cpp:get/cpp:set round trip next to the same round trip on a plain Lua table as the peer.
qrv_bench(bench_lua LIBS qrv_lua qrv_globals)
# The read-only resource stand-in of luarun serves as the process-wide globals.
target_sources(bench_lua PRIVATE ${PROJECT_SOURCE_DIR}/tools/luarun/cLuarunGlobals.cpp)
