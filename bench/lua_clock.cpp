// A monotonic clock for the Lua-side benchmarks (bench/lua/run.lua): Lua 5.1
// has no clock finer than a second besides os.clock, which counts only this
// process's CPU time and so misses the programs a route starts.
//   local clock = require "luadsl_bench_clock"; local t = clock.now()
#include <time.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace {

int now(lua_State *L)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    lua_pushnumber(L, static_cast<lua_Number>(ts.tv_sec) + static_cast<lua_Number>(ts.tv_nsec) * 1e-9);
    return 1;
}

const luaL_Reg k_functions[] = {
    {"now", now},
    {nullptr, nullptr},
};

} // namespace

extern "C" __attribute__((visibility("default"))) int luaopen_luadsl_bench_clock(lua_State *L)
{
    lua_newtable(L);
    luaL_register(L, nullptr, k_functions);
    return 1;
}
