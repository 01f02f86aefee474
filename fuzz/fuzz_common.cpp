#include "fuzz_common.h"

#include <dlfcn.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

extern "C" {
#include <lualib.h>
}

#include "dsl_utils.h"
#include "libbb.h"

// clang-format off
const fuzz_function k_fuzz_functions[12] = {
    {"getOverviewStatus", FUZZ_KEYED, "dsl_overview_status", sizeof(libbb_dsl_overview_status_t),
     "overview status failed"},
    {"getBondedInfo", FUZZ_KEYED, "dsl_bonded_info", sizeof(libbb_dsl_bonded_info_t), "bonded info failed"},
    {"getNegotiatedValues", FUZZ_VALUE_LIST, "dsl_negotiated_info", sizeof(libbb_dsl_negotiated_info_t),
     "negotiation info failed"},
    {"getErrorCounters", FUZZ_VALUE_LIST, "dsl_error_counter_info", sizeof(libbb_dsl_error_counter_info_t),
     "error counters failed"},
    {"getSpectrum", FUZZ_KEYED, "dsl_spectrum_info", sizeof(libbb_dsl_spectrum_info_t), "spectrum info failed"},
    {"getLongTimeStats", FUZZ_KEYED, "dsl_longtime_stats", sizeof(libbb_dsl_longtime_stats_t),
     "long time stats failed"},
    {"getEquipmentInfo", FUZZ_KEYED, "dsl_equipment_info", sizeof(libbb_dsl_equipment_info_t),
     "equipment info failed"},
    {"getDrDsl", FUZZ_KEYED, "dsl_dr_info", sizeof(libbb_dsl_dr_info_t), "dr dsl failed"},
    {"getSmartDsl", FUZZ_KEYED, "dsl_smart_status", sizeof(libbb_dsl_smart_status_t), "smart status failed"},
    {"getDpmStatus", FUZZ_DPM_STATUS, "dpm_status", sizeof(libbb_dpm_status_t), "dpm status failed"},
    {"setDpmStatus", FUZZ_SET_DPM, nullptr, 0, nullptr},
    {"setPsdMode", FUZZ_SET_PSD, nullptr, 0, nullptr},
};
// clang-format on

// ---- failing a check ---------------------------------------------------------

static std::string g_context; // what was called, for the report

[[noreturn]] static void fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void fail(const char *format, ...)
{
    fprintf(stderr, "fuzz check failed: %s\n  ", g_context.c_str());
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    abort();
}

static std::string printable(const char *s, size_t len)
{
    std::string out;
    for (size_t i = 0; i < len && i < 80; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    if (len > 80)
        out += "...(" + std::to_string(len) + " bytes)";
    return out;
}

// ---- the DSL monitor runner --------------------------------------------------

// setPsdMode hands its vector to the platform's program runner. Here the
// runner is this program's own (it takes precedence over the stand-in
// library's): it checks the vector and runs nothing, so that fuzzing stays
// fast and starts no program.
static int g_runner_calls;
static std::string g_runner_mode;

extern "C" int dsl_utils_system_exec_program(char *const argv[], int timeout_seconds)
{
    ++g_runner_calls;
    if (argv == nullptr || argv[0] == nullptr || argv[1] == nullptr || argv[2] == nullptr || argv[3] != nullptr)
        fail("the runner got a vector that is not (program, option, mode, NULL)");
    if (strcmp(argv[0], "/usr/sbin/dsl_monitor") != 0 || strcmp(argv[1], "--psdtool") != 0)
        fail("the runner got '%s' '%s'", argv[0], argv[1]);
    if (timeout_seconds != 10)
        fail("the runner got the limit %d", timeout_seconds);
    g_runner_mode = argv[2];
    return 0;
}

// ---- the Lua stack -------------------------------------------------------------

// A C function may use LUA_MINSTACK slots above its arguments; more only
// after lua_checkstack, which the module does not call. The Lua functions
// the module pushes with are this program's own (they take precedence over
// the Lua library's): each calls the library's and notes the highest stack
// top while a checked call runs.
static bool g_tracking;
static int g_high_top;

static void note_top(lua_State *L)
{
    if (g_tracking) {
        const int top = lua_gettop(L);
        if (top > g_high_top)
            g_high_top = top;
    }
}

template <typename F>
static F lua_library(const char *name)
{
    void *f = dlsym(RTLD_NEXT, name);
    if (f == nullptr) {
        fprintf(stderr, "no %s in the Lua library\n", name);
        abort();
    }
    return reinterpret_cast<F>(f);
}

#define LUA_PUSHER(name, params, args)                                 \
    extern "C" __attribute__((visibility("default"))) void name params \
    {                                                                  \
        static auto real = lua_library<void(*) params>(#name);         \
        real args;                                                     \
        note_top(L);                                                   \
    }
LUA_PUSHER(lua_createtable, (lua_State * L, int narr, int nrec), (L, narr, nrec))
LUA_PUSHER(lua_pushboolean, (lua_State * L, int b), (L, b))
LUA_PUSHER(lua_pushinteger, (lua_State * L, lua_Integer n), (L, n))
LUA_PUSHER(lua_pushlstring, (lua_State * L, const char *s, size_t len), (L, s, len))
LUA_PUSHER(lua_pushnil, (lua_State * L), (L))
LUA_PUSHER(lua_pushnumber, (lua_State * L, lua_Number n), (L, n))
LUA_PUSHER(lua_pushstring, (lua_State * L, const char *s), (L, s))
LUA_PUSHER(lua_pushvalue, (lua_State * L, int idx), (L, idx))
LUA_PUSHER(lua_settop, (lua_State * L, int idx), (L, idx))
#undef LUA_PUSHER

// ---- Lua's allocator ------------------------------------------------------------

// Lua's own allocator, with a countdown: once it reaches zero every request
// for more memory fails, as when the UI process runs out of it.
static lua_Alloc g_real_alloc;
static void *g_real_alloc_ud;
static long g_alloc_countdown = -1; // -1: never fail
static bool g_alloc_failed;

static void *counting_alloc(void *, void *ptr, size_t osize, size_t nsize)
{
    if (nsize > osize && g_alloc_countdown >= 0) {
        if (g_alloc_countdown == 0) {
            g_alloc_failed = true;
            return nullptr;
        }
        --g_alloc_countdown;
    }
    return g_real_alloc(g_real_alloc_ud, ptr, osize, nsize);
}

void fuzz_count_allocations(lua_State *L)
{
    g_real_alloc = lua_getallocf(L, &g_real_alloc_ud);
    lua_setallocf(L, counting_alloc, nullptr);
}

void fuzz_fail_allocations_from(long n)
{
    g_alloc_failed = false;
    g_alloc_countdown = n;
}

bool fuzz_allocations_failed()
{
    g_alloc_countdown = -1;
    return g_alloc_failed;
}

// ---- the module ---------------------------------------------------------------

static lua_State *g_L;
static char g_log_buffer[1 << 16];
static FILE *g_log;
static lua_CFunction g_functions[12];
static int g_left_below; // values the last call left below its results

// Calls the function whose index is upvalue 1 and checks that it has the
// results it reports on its stack.
static int checked_call(lua_State *L)
{
    lua_CFunction fn = g_functions[lua_tointeger(L, lua_upvalueindex(1))];
    const int nargs = lua_gettop(L);
    g_high_top = nargs;
    g_tracking = true;
    const int n = fn(L); // a Lua error leaves with g_tracking set: fuzz_call clears it
    g_tracking = false;
    const int top = lua_gettop(L);
    if (n < 0 || n > top)
        fail("reports %d results with %d values on its stack", n, top);
    if (g_high_top > nargs + LUA_MINSTACK)
        fail("used %d stack slots above its %d arguments, more than the %d it has", g_high_top - nargs, nargs,
             LUA_MINSTACK);
    g_left_below = top - n;
    return n;
}

lua_State *fuzz_state()
{
    if (g_L != nullptr)
        return g_L;
    // Only what the fuzz target injects, or the built-in line, answers.
    unsetenv("LIBBB_SIM_DIR");
    unsetenv("LIBBB_SIM_TRACE");
    unsetenv("LIBBB_SIM_OPEN");
    unsetenv("LIBBB_SIM_PROFILE");
    unsetenv("LOCALIZE_SIM_CATALOG");

    const std::string module = std::string(LUADSL_MODULE_DIR) + "/libluadsl.so";
    void *handle = dlopen(module.c_str(), RTLD_NOW);
    if (handle == nullptr) {
        fprintf(stderr, "cannot load %s: %s\n", module.c_str(), dlerror());
        exit(2);
    }
    // The log goes to memory, where each call's lines are checked.
    g_log = fmemopen(g_log_buffer, sizeof g_log_buffer, "w+");
    FILE **log_stream = static_cast<FILE **>(dlsym(handle, "g_lib_lua_dsl_LoggingFD"));
    if (g_log == nullptr || log_stream == nullptr) {
        fprintf(stderr, "cannot set the module's log stream\n");
        exit(2);
    }
    *log_stream = g_log;

    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    const std::string setup = "package.cpath = '" + std::string(LUADSL_MODULE_DIR) + "/?.so'\nrequire 'libluadsl'";
    if (luaL_dostring(L, setup.c_str()) != 0) {
        fprintf(stderr, "cannot require libluadsl: %s\n", lua_tostring(L, -1));
        exit(2);
    }
    lua_getglobal(L, "luadsl");
    for (int i = 0; i < 12; ++i) {
        lua_getfield(L, -1, k_fuzz_functions[i].name);
        g_functions[i] = lua_tocfunction(L, -1);
        if (g_functions[i] == nullptr) {
            fprintf(stderr, "luadsl.%s is not a C function\n", k_fuzz_functions[i].name);
            exit(2);
        }
        lua_pop(L, 1);
    }
    lua_settop(L, 0);
    fuzz_count_allocations(L);
    g_L = L;
    return L;
}

// ---- the model ----------------------------------------------------------------

enum result_type { RESULT_NONE, RESULT_TABLE, RESULT_STRING };

struct expectation {
    bool error = false;
    std::string message; // the exact error text
    result_type result = RESULT_TABLE;
    bool status_call = false; // a status call is made (log line when it fails)
    bool empty_table = false; // the table must be empty
    bool text_known = false;  // RESULT_STRING: the text is `text`
    std::string text;
    bool runs_monitor = false; // setPsdMode: the runner gets `text`
    int keys = -1;             // the table's number of keys, when known
};

// The text of argument i (a string or a number), bytes and all.
static std::string arg_text(lua_State *L, int i)
{
    lua_pushvalue(L, i); // a number is turned into text on the copy only
    size_t len = 0;
    const char *s = lua_tolstring(L, -1, &len);
    std::string text(s, len);
    lua_pop(L, 1);
    return text;
}

// The message luautils_error gives for a format and its arguments: cut to
// 254 characters (a text argument ends at its first NUL).
static std::string error_text(const char *format, ...) __attribute__((format(printf, 1, 2)));
static std::string error_text(const char *format, ...)
{
    char buf[255];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n < 0)
        n = 0;
    return std::string(buf, static_cast<size_t>(n) < sizeof buf - 1 ? static_cast<size_t>(n) : sizeof buf - 1);
}

static bool equals_ignoring_case(const std::string &text, const char *word)
{
    return text.size() == strlen(word) && strncasecmp(text.data(), word, text.size()) == 0;
}

static const char *const k_rc1 = "Error parsing arguments: rc=1!\n";

// The header text of a DPM record at `field`: to its NUL, within 32 bytes.
static std::string dpm_text(const fuzz_status_answer *answer, size_t field)
{
    uint8_t record[sizeof(libbb_dpm_status_t)] = {};
    memcpy(record, answer->bytes, answer->size < sizeof record ? answer->size : sizeof record);
    const char *text = reinterpret_cast<const char *>(record + field);
    return std::string(text, strnlen(text, LIBBB_DPM_TEXT_SIZE));
}

static uint32_t dpm_slot(const fuzz_status_answer *answer, size_t field)
{
    uint8_t record[sizeof(libbb_dpm_status_t)] = {};
    memcpy(record, answer->bytes, answer->size < sizeof record ? answer->size : sizeof record);
    uint32_t slot;
    memcpy(&slot, record + field, sizeof slot);
    return slot;
}

static expectation expect(lua_State *L, const fuzz_function &f, int base, int nargs, const fuzz_status_answer *answer)
{
    expectation e;
    const int a1 = base + 1;
    const int a2 = base + 2;
    switch (f.kind) {
    case FUZZ_KEYED: {
        if (nargs != 2 || !lua_isnumber(L, a1) || !lua_isstring(L, a2)) {
            e.error = true;
            e.message = k_rc1;
            return e;
        }
        const std::string word = arg_text(L, a2);
        const char *w = word.c_str(); // the word as far as its first NUL
        if (!(strlen(w) == 2 && (strcasecmp(w, "US") == 0 || strcasecmp(w, "DS") == 0 || strcasecmp(w, "NO") == 0))) {
            e.error = true;
            e.message = error_text("Invalid dir=%s parameter! [valid: US,DS,NO] ", word.c_str());
            return e;
        }
        e.status_call = true;
        break;
    }
    case FUZZ_VALUE_LIST:
        if (nargs > 0) {
            e.empty_table = true;
            return e;
        }
        e.status_call = true;
        break;
    case FUZZ_DPM_STATUS: {
        if (nargs != 1 || !lua_isstring(L, a1)) {
            e.error = true;
            e.message = k_rc1;
            return e;
        }
        const std::string word = arg_text(L, a1);
        const bool ctrl = equals_ignoring_case(word, "UI_CTRL_STATE");
        const bool err = equals_ignoring_case(word, "UI_ERROR");
        const bool crnt = equals_ignoring_case(word, "CRNT");
        const bool last = equals_ignoring_case(word, "LAST");
        if (!ctrl && !err && !crnt && !last) {
            e.error = true;
            e.message = k_rc1;
            return e;
        }
        e.status_call = true;
        e.result = ctrl || err ? RESULT_STRING : RESULT_TABLE;
        if (answer != nullptr && answer->rc == LIBBB_SUCCESS) {
            if (ctrl || err) {
                e.text_known = true;
                e.text = dpm_text(answer, ctrl ? offsetof(libbb_dpm_status_t, ui_ctrl_state)
                                               : offsetof(libbb_dpm_status_t, ui_error));
            } else {
                e.empty_table = dpm_slot(answer, crnt ? offsetof(libbb_dpm_status_t, current_slot)
                                                      : offsetof(libbb_dpm_status_t, last_slot)) >= LUADSL_DPM_SLOTS;
                e.keys = e.empty_table ? 0 : 11; // one per map row
            }
        }
        break;
    }
    case FUZZ_SET_DPM: {
        if (nargs != 2 || !lua_isstring(L, a1) || !lua_isstring(L, a2) ||
            !equals_ignoring_case(arg_text(L, a1), "UI_CTRL_CMD")) {
            e.error = true;
            e.message = k_rc1;
            return e;
        }
        const std::string command = arg_text(L, a2);
        if (!equals_ignoring_case(command, "start") && !equals_ignoring_case(command, "stop") &&
            !equals_ignoring_case(command, "default")) {
            e.error = true;
            e.message = k_rc1;
            return e;
        }
        e.result = RESULT_STRING;
        e.text_known = true;
        e.text = command;
        break;
    }
    case FUZZ_SET_PSD: {
        if (nargs != 1) {
            e.error = true;
            e.message = "Wrong number of arguments!\n";
            return e;
        }
        if (!lua_isstring(L, a1)) {
            e.error = true;
            e.message = "Argument must be a string!\n";
            return e;
        }
        const std::string mode = arg_text(L, a1);
        if (mode != "normal" && mode != "freeze showtime" && mode != "force quiet") {
            e.error = true;
            e.message = error_text("Error parsing arguments: invalid_mode=%s!\n", mode.c_str());
            return e;
        }
        e.result = RESULT_NONE;
        e.runs_monitor = true;
        e.text = mode;
        break;
    }
    }
    if (e.status_call && answer != nullptr && answer->rc != LIBBB_SUCCESS) {
        e.result = RESULT_TABLE; // also for the DPM texts
        e.empty_table = true;
        e.text_known = false;
        e.keys = 0;
    }
    return e;
}

// ---- checking results -----------------------------------------------------------

// Every number the module gives is a 32-bit integer or a single-precision value.
static void check_number(lua_Number v, const char *where)
{
    const bool int32 = v == floor(v) && v >= -2147483648.0 && v <= 2147483647.0;
    const bool single = static_cast<lua_Number>(static_cast<float>(v)) == v;
    if (!isfinite(v) || !(int32 || single))
        fail("%s holds the number %.17g", where, v);
}

static void check_value(lua_State *L, int index, int depth)
{
    switch (lua_type(L, index)) {
    case LUA_TBOOLEAN:
    case LUA_TSTRING: return;
    case LUA_TNUMBER: check_number(lua_tonumber(L, index), "a result"); return;
    case LUA_TTABLE: break;
    default: fail("a result holds a %s", lua_typename(L, lua_type(L, index)));
    }
    if (depth > 8)
        fail("a result nests tables deeper than 8");
    if (index < 0)
        index = lua_gettop(L) + index + 1;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        if (lua_type(L, -2) == LUA_TNUMBER) {
            lua_Number k = lua_tonumber(L, -2);
            if (k != floor(k) || k < 0 || k > 2147483647.0)
                fail("a table has the key %.17g", k);
        } else if (lua_type(L, -2) != LUA_TSTRING) {
            fail("a table has a key of type %s", lua_typename(L, lua_type(L, -2)));
        }
        check_value(L, -1, depth + 1);
        lua_pop(L, 1);
    }
}

static int table_keys(lua_State *L, int index)
{
    int n = 0;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        ++n;
        lua_pop(L, 1);
    }
    return n;
}

// The log lines the call wrote.
static std::string take_log()
{
    fflush(g_log);
    long end = ftell(g_log);
    std::string lines(g_log_buffer, end > 0 ? static_cast<size_t>(end) : 0);
    rewind(g_log);
    return lines;
}

static void check_log(const fuzz_function &f, const expectation &e, const fuzz_status_answer *answer, bool empty)
{
    const std::string log = take_log();
    size_t lines = 0;
    for (char c : log)
        lines += c == '\n';
    if (!e.status_call) {
        if (!log.empty())
            fail("wrote to the log without a status call: %s", printable(log.data(), log.size()).c_str());
        return;
    }
    const std::string failed = std::string("[MAIN][ERR]") + f.log_text + "\n";
    const bool has_failed_line =
        log.size() >= failed.size() && log.compare(log.size() - failed.size(), failed.size(), failed) == 0;
    if (answer != nullptr && answer->rc != LIBBB_SUCCESS) {
        if (lines != 1 || !has_failed_line)
            fail("a failed status call logged %s", printable(log.data(), log.size()).c_str());
        return;
    }
    // A call that succeeded writes at most the equipment query's one line.
    if (lines == 0)
        return;
    const bool equipment_line = lines == 1 && strcmp(f.name, "getEquipmentInfo") == 0 &&
                                log.find("[EQUIP][ERR]ATUC string is truncated! buffersize=") != std::string::npos;
    const bool built_in_failure = answer == nullptr && lines == 1 && has_failed_line && empty;
    if (!equipment_line && !built_in_failure)
        fail("logged %s", printable(log.data(), log.size()).c_str());
}

void fuzz_call(lua_State *L, int index, int nargs, const fuzz_status_answer *answer)
{
    const fuzz_function &f = k_fuzz_functions[index];
    const int base = lua_gettop(L) - nargs;
    g_context = std::string("luadsl.") + f.name + " with " + std::to_string(nargs) + " argument(s)";
    for (int i = base + 1; i <= base + nargs; ++i) {
        g_context += i == base + 1 ? ": " : ", ";
        if (lua_type(L, i) == LUA_TSTRING) {
            size_t len = 0;
            const char *s = lua_tolstring(L, i, &len);
            g_context += "\"" + printable(s, len) + "\"";
        } else if (lua_type(L, i) == LUA_TNUMBER) {
            char buf[40];
            snprintf(buf, sizeof buf, "%.17g", lua_tonumber(L, i));
            g_context += buf;
        } else {
            g_context += lua_typename(L, lua_type(L, i));
        }
    }
    if (answer != nullptr)
        g_context += ", status rc " + std::to_string(answer->rc) + " with " + std::to_string(answer->size) + " bytes";

    const expectation e = expect(L, f, base, nargs, answer);

    lua_pushinteger(L, index);
    lua_pushcclosure(L, checked_call, 1);
    lua_insert(L, base + 1);
    const int calls_before = g_runner_calls;
    g_left_below = 0;
    fuzz_fail_allocations_from(answer != nullptr ? answer->fail_allocation : -1);
    const int status = lua_pcall(L, nargs, LUA_MULTRET, 0);
    const bool out_of_memory = fuzz_allocations_failed();
    g_tracking = false;
    if (status != 0 && g_high_top > nargs + LUA_MINSTACK)
        fail("used %d stack slots above its %d arguments before it raised", g_high_top - nargs, nargs);
    const int results = lua_gettop(L) - base;

    if (out_of_memory) {
        // Out of memory: Lua's memory error, or an argument error the call
        // raised before (its text may not fit in memory either).
        size_t len = 0;
        const char *msg = results == 1 ? lua_tolstring(L, -1, &len) : nullptr;
        if (status == LUA_ERRMEM) {
            if (msg == nullptr || strcmp(msg, "not enough memory") != 0)
                fail("ran out of memory with %d values, not the memory error", results);
        } else if (status != 0 && !(status == LUA_ERRRUN && e.error)) {
            fail("ran out of memory and raised error %d", status);
        }
        take_log();
        lua_settop(L, base);
        return;
    }

    if (status != 0) {
        if (status != LUA_ERRRUN || results != 1 || lua_type(L, -1) != LUA_TSTRING)
            fail("raised error %d with %d values, the last a %s", status, results, lua_typename(L, lua_type(L, -1)));
        size_t len = 0;
        const char *msg = lua_tolstring(L, -1, &len);
        if (!e.error)
            fail("raised \"%s\"", printable(msg, len).c_str());
        if (std::string(msg, len) != e.message)
            fail("raised \"%s\", not \"%s\"", printable(msg, len).c_str(),
                 printable(e.message.data(), e.message.size()).c_str());
        if (g_runner_calls != calls_before)
            fail("ran the DSL monitor and raised an error");
        check_log(f, e, answer, false);
        lua_settop(L, base);
        return;
    }
    if (e.error)
        fail("returned %d results instead of raising \"%s\"", results,
             printable(e.message.data(), e.message.size()).c_str());
    if (g_left_below > nargs + 1)
        fail("left %d values below its results", g_left_below);

    bool empty = false;
    if (e.result == RESULT_NONE) {
        if (results != 0)
            fail("returned %d results instead of none", results);
    } else {
        if (results != 1)
            fail("returned %d results instead of one", results);
        const int t = lua_type(L, -1);
        const bool table_ok = t == LUA_TTABLE && (e.result == RESULT_TABLE ||
                                                  (e.result == RESULT_STRING && e.status_call && answer == nullptr));
        const bool string_ok = t == LUA_TSTRING && e.result != RESULT_TABLE;
        if (!table_ok && !string_ok)
            fail("returned a %s", lua_typename(L, t));
        if (t == LUA_TTABLE) {
            check_value(L, -1, 1);
            const int keys = table_keys(L, lua_gettop(L));
            empty = keys == 0;
            // A table in place of a text only comes from a failed status call.
            if ((e.empty_table || e.result == RESULT_STRING) && !empty)
                fail("returned a table that is not empty");
            if (e.keys >= 0 && keys != e.keys)
                fail("returned a table of %d keys, not %d", keys, e.keys);
        } else if (e.text_known) {
            size_t len = 0;
            const char *s = lua_tolstring(L, -1, &len);
            if (std::string(s, len) != e.text)
                fail("returned \"%s\", not \"%s\"", printable(s, len).c_str(),
                     printable(e.text.data(), e.text.size()).c_str());
        }
    }
    if (e.runs_monitor) {
        if (g_runner_calls != calls_before + 1 || g_runner_mode != e.text)
            fail("ran the DSL monitor %d times, last with '%s'", g_runner_calls - calls_before, g_runner_mode.c_str());
    } else if (g_runner_calls != calls_before) {
        fail("ran the DSL monitor");
    }
    check_log(f, e, answer, empty);
    lua_settop(L, base);

    // Nothing may pile up in the state from call to call.
    static unsigned calls;
    if (++calls % 4096 == 0) {
        lua_gc(L, LUA_GCCOLLECT, 0);
        if (lua_gc(L, LUA_GCCOUNT, 0) > 64 * 1024)
            fail("the Lua state holds %d KiB after a full collection", lua_gc(L, LUA_GCCOUNT, 0));
    }
}

// ---- input --------------------------------------------------------------------

uint8_t fuzz_input::u8() { return pos < size ? data[pos++] : 0; }

uint32_t fuzz_input::u32()
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(u8()) << (8 * i);
    return v;
}

uint64_t fuzz_input::u64()
{
    uint64_t lo = u32();
    return lo | static_cast<uint64_t>(u32()) << 32;
}

const uint8_t *fuzz_input::take(size_t n, size_t *got)
{
    const uint8_t *p = data + pos;
    *got = n < left() ? n : left();
    pos += *got;
    return p;
}

bool fuzz_push_plain(lua_State *L, fuzz_input &in, int kind, const double *numbers, size_t count)
{
    switch (kind) {
    case 0: lua_pushnil(L); break;
    case 1:
    case 2: lua_pushboolean(L, kind == 2); break;
    case 3: lua_pushinteger(L, static_cast<int32_t>(in.u32())); break;
    case 4: {
        const uint64_t bits = in.u64();
        double v;
        memcpy(&v, &bits, sizeof v);
        lua_pushnumber(L, v);
        break;
    }
    case 5: lua_pushnumber(L, numbers[in.u8() % count]); break;
    default: return false;
    }
    return true;
}
