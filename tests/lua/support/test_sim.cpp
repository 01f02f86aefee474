// luadsl_test_sim: what a Lua spec needs of the stand-ins beside the
// installed module (not installed, not part of the device's interface).
//
//   local sim = require "luadsl_test_sim"
//   sim.setenv("LIBBB_SIM_PROFILE", "gfast-212a")   -- nil value: unset
//   sim.inject("dsl_overview_status", bytes, 1)      -- serve this record
//   sim.clear()                                      -- drop injected records
//   sim.log_to(path)                                 -- the module's log stream
//
// The stand-in status library and the module are found among the libraries
// the process has loaded already (require "libluadsl" first).
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace {

void *loaded(const char *soname) { return dlopen(soname, RTLD_NOW | RTLD_NOLOAD); }

int sim_setenv(lua_State *L)
{
    const char *name = luaL_checkstring(L, 1);
    int rc = lua_isnoneornil(L, 2) ? unsetenv(name) : setenv(name, luaL_checkstring(L, 2), 1);
    lua_pushboolean(L, rc == 0);
    return 1;
}

int sim_inject(lua_State *L)
{
    size_t size = 0;
    const char *call = luaL_checkstring(L, 1);
    const char *bytes = luaL_checklstring(L, 2, &size);
    int rc = static_cast<int>(luaL_optinteger(L, 3, 1));
    void *bb = loaded("libbb.so.1");
    using inject_fn = int (*)(const char *, const void *, size_t, int);
    inject_fn inject = bb != nullptr ? reinterpret_cast<inject_fn>(dlsym(bb, "libbb_sim_inject")) : nullptr;
    if (inject == nullptr)
        return luaL_error(L, "luadsl_test_sim: the stand-in status library is not loaded");
    if (inject(call, bytes, size, rc) != 0)
        return luaL_error(L, "luadsl_test_sim: unknown status call '%s'", call);
    return 0;
}

int sim_clear(lua_State *L)
{
    void *bb = loaded("libbb.so.1");
    using clear_fn = void (*)();
    clear_fn clear = bb != nullptr ? reinterpret_cast<clear_fn>(dlsym(bb, "libbb_sim_clear")) : nullptr;
    if (clear == nullptr)
        return luaL_error(L, "luadsl_test_sim: the stand-in status library is not loaded");
    clear();
    return 0;
}

// Points the module's log stream at `path` (appending), closing the one it had.
int sim_log_to(lua_State *L)
{
    const char *path = luaL_checkstring(L, 1);
    const char *module = luaL_checkstring(L, 2);
    void *handle = dlopen(module, RTLD_NOW | RTLD_NOLOAD);
    FILE **stream = handle != nullptr ? static_cast<FILE **>(dlsym(handle, "g_lib_lua_dsl_LoggingFD")) : nullptr;
    if (stream == nullptr)
        return luaL_error(L, "luadsl_test_sim: the module is not loaded from %s", module);
    FILE *next = fopen(path, "a");
    if (next == nullptr)
        return luaL_error(L, "luadsl_test_sim: cannot open %s", path);
    if (*stream != nullptr)
        fclose(*stream);
    *stream = next;
    return 0;
}

const luaL_Reg k_functions[] = {
    {"setenv", sim_setenv}, {"inject", sim_inject}, {"clear", sim_clear}, {"log_to", sim_log_to}, {nullptr, nullptr},
};

} // namespace

extern "C" __attribute__((visibility("default"))) int luaopen_luadsl_test_sim(lua_State *L)
{
    lua_newtable(L);
    luaL_register(L, nullptr, k_functions);
    return 1;
}
