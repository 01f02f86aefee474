// A monotonic clock for the Lua-side benchmarks (bench/lua/run.lua): Lua 5.1
// has no clock finer than a second besides os.clock, which counts only this
// process's CPU time and so misses the programs a route starts.
//   local clock = require "luadsl_bench_clock"
//   local s, us = clock.now()          -- a mark: whole seconds and microseconds
//   ...
//   local seconds = clock.since(s, us) -- seconds since the mark
// A mark is two integers counted from the module's loading, and the span is
// worked out here in double: a single-precision Lua, whose number holds
// uptime seconds only in steps of 244 us to 7.8 ms, keeps every microsecond.
#include <time.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace {

struct timespec g_start;

// Microseconds since the module was loaded.
long long microseconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec - g_start.tv_sec) * 1000000 + (ts.tv_nsec - g_start.tv_nsec) / 1000;
}

int now(lua_State *L)
{
    const long long us = microseconds();
    lua_pushinteger(L, static_cast<lua_Integer>(us / 1000000));
    lua_pushinteger(L, static_cast<lua_Integer>(us % 1000000));
    return 2;
}

int since(lua_State *L)
{
    const long long mark =
        static_cast<long long>(luaL_checkinteger(L, 1)) * 1000000 + static_cast<long long>(luaL_checkinteger(L, 2));
    lua_pushnumber(L, static_cast<lua_Number>(static_cast<double>(microseconds() - mark) / 1e6));
    return 1;
}

const luaL_Reg k_functions[] = {
    {"now", now},
    {"since", since},
    {nullptr, nullptr},
};

} // namespace

extern "C" __attribute__((visibility("default"))) int luaopen_luadsl_bench_clock(lua_State *L)
{
    if (g_start.tv_sec == 0 && g_start.tv_nsec == 0)
        clock_gettime(CLOCK_MONOTONIC, &g_start);
    lua_newtable(L);
    luaL_register(L, nullptr, k_functions);
    return 1;
}
