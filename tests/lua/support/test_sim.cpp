// luadsl_test_sim: what a Lua test needs of the stand-ins beside the
// installed module (not installed, not part of the device's interface).
//
//   local sim = require "luadsl_test_sim"
//   sim.setenv("LIBBB_SIM_PROFILE", "gfast-212a")   -- nil value: unset
//   sim.inject("dsl_overview_status", bytes, 1)      -- serve this record
//   sim.clear()                                      -- drop injected records
//   sim.log_to(path)                                 -- the module's log stream
//   sim.record("dsl_negotiated_info", 340)           -- the bytes the call fills now
//   sim.profiles()                                   -- the built-in profiles' names
//
// The stand-in status library and the module are found among the libraries
// the process has loaded already (require "libluadsl" first).
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

// The bytes status call `call` fills into a cleared record of `size` bytes
// now (line index as third argument for the per-line calls), or nil and its
// return code when it fails.
int sim_record(lua_State *L)
{
    const char *call = luaL_checkstring(L, 1);
    const lua_Integer size = luaL_checkinteger(L, 2);
    const bool per_line = !lua_isnoneornil(L, 3);
    const int line_index = static_cast<int>(luaL_optinteger(L, 3, 0));
    luaL_argcheck(L, size > 0 && size <= 1 << 20, 2, "size out of range");
    void *bb = loaded("libbb.so.1");
    char name[64];
    snprintf(name, sizeof name, "libbb_get_%s", call);
    using open_fn = void *(*)(const char *);
    using close_fn = void (*)(void *);
    using get_fn = int (*)(void *, void *, int, int);
    using get_line_fn = int (*)(void *, void *, int, int, int);
    open_fn open = bb != nullptr ? reinterpret_cast<open_fn>(dlsym(bb, "libbb_open")) : nullptr;
    close_fn close = bb != nullptr ? reinterpret_cast<close_fn>(dlsym(bb, "libbb_close")) : nullptr;
    void *get = bb != nullptr ? dlsym(bb, name) : nullptr;
    if (open == nullptr || close == nullptr || get == nullptr)
        return luaL_error(L, "luadsl_test_sim: no status call '%s' in the stand-in", call);
    void *record = lua_newuserdata(L, static_cast<size_t>(size));
    memset(record, 0, static_cast<size_t>(size));
    void *handle = open("luadsl_test_sim");
    const int rc = per_line ? reinterpret_cast<get_line_fn>(get)(handle, record, 3000, 5000, line_index)
                            : reinterpret_cast<get_fn>(get)(handle, record, 3000, 5000);
    close(handle);
    if (rc != 1) {
        lua_pushnil(L);
        lua_pushinteger(L, rc);
        return 2;
    }
    lua_pushlstring(L, static_cast<const char *>(record), static_cast<size_t>(size));
    return 1;
}

// The names of the stand-in's built-in profiles, the default first.
int sim_profiles(lua_State *L)
{
    void *bb = loaded("libbb.so.1");
    using name_fn = const char *(*)(int);
    name_fn name = bb != nullptr ? reinterpret_cast<name_fn>(dlsym(bb, "libbb_sim_profile_name")) : nullptr;
    if (name == nullptr)
        return luaL_error(L, "luadsl_test_sim: the stand-in status library is not loaded");
    lua_newtable(L);
    for (int i = 0; name(i) != nullptr; ++i) {
        lua_pushstring(L, name(i));
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

const luaL_Reg k_functions[] = {
    {"setenv", sim_setenv}, {"inject", sim_inject},     {"clear", sim_clear}, {"log_to", sim_log_to},
    {"record", sim_record}, {"profiles", sim_profiles}, {nullptr, nullptr},
};

} // namespace

extern "C" __attribute__((visibility("default"))) int luaopen_luadsl_test_sim(lua_State *L)
{
    lua_newtable(L);
    luaL_register(L, nullptr, k_functions);
    return 1;
}
