# Per-block costs of a script environment: an empty notification step, an empty process() call, and a
# cpp:get/cpp:set round trip next to the same round trip on a plain Lua table as the peer. While every
# call looked its name up in the store (a lock and heap allocations at every call) the round trip took
# 413-477 ns; with the ids of used names cached by the environment, 250-360 ns in the same runs (a loaded
# 8-core machine; the plain table 32-45 ns). The rest is the Lua call itself and the object check.
# The read-only resource stand-in of luarun serves as the globals.
qrv_bench(bench_lua LIBS qrv_luarun_common)
