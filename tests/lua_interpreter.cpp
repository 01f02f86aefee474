// A stand-alone Lua 5.1 interpreter for test runs on another target: a cross
// build cannot load its module into the build machine's lua5.1, so the tests
// run this one (under the emulator) wherever they run "lua5.1". It takes the
// same command line as lua5.1 (LUA_INIT, -e, -l, -v, --, - and a script with
// its arguments, stdin without a script), reports errors the same way
// ("lua5.1: message" and a traceback on standard error, exit status 1) and
// closes the state at the end, so that modules are unloaded as there.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

const char *const k_progname = "lua5.1";
lua_State *g_state = nullptr;

void message(const char *text)
{
    fprintf(stderr, "%s: %s\n", k_progname, text);
    fflush(stderr);
}

int report(lua_State *L, int status)
{
    if (status != 0 && !lua_isnil(L, -1)) {
        const char *text = lua_tostring(L, -1);
        message(text != nullptr ? text : "(error object is not a string)");
        lua_pop(L, 1);
    }
    return status;
}

void stop_hook(lua_State *L, lua_Debug *)
{
    lua_sethook(L, nullptr, 0, 0);
    luaL_error(L, "interrupted!");
}

void on_interrupt(int signal_number)
{
    signal(signal_number, SIG_DFL);
    lua_sethook(g_state, stop_hook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
}

int traceback(lua_State *L)
{
    if (!lua_isstring(L, 1))
        return 1;
    lua_getfield(L, LUA_GLOBALSINDEX, "debug");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return 1;
    }
    lua_getfield(L, -1, "traceback");
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 2);
        return 1;
    }
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 2);
    lua_call(L, 2, 1);
    return 1;
}

int docall(lua_State *L, int nargs)
{
    int base = lua_gettop(L) - nargs;
    lua_pushcfunction(L, traceback);
    lua_insert(L, base);
    g_state = L;
    signal(SIGINT, on_interrupt);
    int status = lua_pcall(L, nargs, 0, base);
    signal(SIGINT, SIG_DFL);
    lua_remove(L, base);
    if (status != 0)
        lua_gc(L, LUA_GCCOLLECT, 0);
    return status;
}

int dochunk(lua_State *L, int status) { return report(L, status != 0 ? status : docall(L, 0)); }

int dofile(lua_State *L, const char *name) { return dochunk(L, luaL_loadfile(L, name)); }

int dostring(lua_State *L, const char *text, const char *name)
{
    return dochunk(L, luaL_loadbuffer(L, text, strlen(text), name));
}

int dolibrary(lua_State *L, const char *name)
{
    lua_getglobal(L, "require");
    lua_pushstring(L, name);
    return report(L, docall(L, 1));
}

void print_version() { message(LUA_RELEASE "  " LUA_COPYRIGHT); }

void print_usage()
{
    fprintf(stderr,
            "usage: %s [options] [script [args]].\n"
            "Available options are:\n"
            "  -e stat  execute string 'stat'\n"
            "  -l name  require library 'name'\n"
            "  -v       show version information\n"
            "  --       stop handling options\n"
            "  -        execute stdin and stop handling options\n",
            k_progname);
    fflush(stderr);
}

// The arguments after the script: global `arg` (script at 0, the
// interpreter and options below) and the chunk's varargs.
int push_script_args(lua_State *L, char **argv, int script)
{
    int argc = 0;
    while (argv[argc] != nullptr)
        ++argc;
    int narg = argc - (script + 1);
    luaL_checkstack(L, narg + 3, "too many arguments to script");
    for (int i = script + 1; i < argc; ++i)
        lua_pushstring(L, argv[i]);
    lua_createtable(L, narg, script + 1);
    for (int i = 0; i < argc; ++i) {
        lua_pushstring(L, argv[i]);
        lua_rawseti(L, -2, i - script);
    }
    return narg;
}

int handle_script(lua_State *L, char **argv, int n)
{
    int narg = push_script_args(L, argv, n);
    lua_setglobal(L, "arg");
    const char *name = argv[n];
    if (strcmp(name, "-") == 0 && strcmp(argv[n - 1], "--") != 0)
        name = nullptr; // stdin
    int status = luaL_loadfile(L, name);
    lua_insert(L, -(narg + 1));
    if (status == 0)
        status = docall(L, narg);
    else
        lua_pop(L, narg);
    return report(L, status);
}

// Returns the index of the script (0 if none), -1 on a bad option.
int collect_args(char **argv, bool *has_e, bool *has_v)
{
    int i = 1;
    for (; argv[i] != nullptr; ++i) {
        if (argv[i][0] != '-')
            return i;
        switch (argv[i][1]) {
        case '-':
            if (argv[i][2] != '\0')
                return -1;
            return argv[i + 1] != nullptr ? i + 1 : 0;
        case '\0': return i;
        case 'v':
            if (argv[i][2] != '\0')
                return -1;
            *has_v = true;
            break;
        case 'e': *has_e = true; [[fallthrough]];
        case 'l':
            if (argv[i][2] == '\0') {
                ++i;
                if (argv[i] == nullptr)
                    return -1;
            }
            break;
        default: return -1;
        }
    }
    return 0;
}

int run_args(lua_State *L, char **argv, int end)
{
    for (int i = 1; i < end; ++i) {
        if (argv[i] == nullptr)
            continue;
        const char option = argv[i][1];
        if (option != 'e' && option != 'l')
            continue;
        const char *value = argv[i] + 2;
        if (*value == '\0')
            value = argv[++i];
        int status = option == 'e' ? dostring(L, value, "=(command line)") : dolibrary(L, value);
        if (status != 0)
            return 1;
    }
    return 0;
}

int handle_luainit(lua_State *L)
{
    const char *init = getenv(LUA_INIT);
    if (init == nullptr)
        return 0;
    if (init[0] == '@')
        return dofile(L, init + 1);
    return dostring(L, init, "=" LUA_INIT);
}

struct Main {
    int argc;
    char **argv;
    int status;
};

int pmain(lua_State *L)
{
    Main *m = static_cast<Main *>(lua_touserdata(L, 1));
    char **argv = m->argv;
    lua_gc(L, LUA_GCSTOP, 0);
    luaL_openlibs(L);
    lua_gc(L, LUA_GCRESTART, 0);
    m->status = handle_luainit(L);
    if (m->status != 0)
        return 0;
    bool has_e = false;
    bool has_v = false;
    int script = collect_args(argv, &has_e, &has_v);
    if (script < 0) {
        print_usage();
        m->status = 1;
        return 0;
    }
    if (has_v)
        print_version();
    m->status = run_args(L, argv, script > 0 ? script : m->argc);
    if (m->status != 0)
        return 0;
    if (script > 0)
        m->status = handle_script(L, argv, script);
    else if (!has_e && !has_v)
        m->status = dofile(L, nullptr); // stdin
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    lua_State *L = luaL_newstate();
    if (L == nullptr) {
        message("cannot create state: not enough memory");
        return EXIT_FAILURE;
    }
    Main m = {argc, argv, 0};
    int status = lua_cpcall(L, pmain, &m);
    report(L, status);
    lua_close(L);
    return (status != 0 || m.status != 0) ? EXIT_FAILURE : EXIT_SUCCESS;
}
