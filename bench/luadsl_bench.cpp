// Benchmark of the module's twelve Lua functions, each called through the Lua
// API (lua_pcall of the registered function) with the stand-in status library
// serving the built-in simulated line's records from memory, beside two
// references taken in the same run:
//   limit  the same table built from the same record by a direct walk over
//          the record with exact preallocation (bench_limits.cpp);
//   json   lua-cjson decoding the JSON text of the same table, the route a
//          UI would otherwise take.
// Before measuring it checks that every limit gives the module's table. Per
// function it counts Lua allocator calls and bytes of one call, and the heap
// calls outside Lua made during that call. At the end it prints one table
// (markdown) on standard output and says which targets the run misses.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/private_mounts.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "bench_heap.h"
#include "bench_limits.h"
#include "libbb.h"
#include "libbb_sim.h"

#ifndef LUADSL_BENCH_MODULE
#error "LUADSL_BENCH_MODULE names the module to load"
#endif

namespace {

lua_State *g_L = nullptr;

// ---- the cases -----------------------------------------------------------------

// free_texts: the value lists' limit with a localization that costs nothing.
enum variant_kind { VARIANT_MODULE, VARIANT_LIMIT, VARIANT_JSON, VARIANT_FREE_TEXTS, VARIANT_COUNT };
const char *const k_variant_names[VARIANT_COUNT] = {"module", "limit", "json", "free_texts"};

struct bench_arg {
    bool is_string;
    lua_Integer number;
    const char *text;
};

struct bench_case {
    const char *name;
    std::vector<bench_arg> args;
    bool json_target; // at most a third of the JSON route
    bool heap_free;   // no heap call outside Lua
    bool in_target;   // within 1.25 times the limit
    const char *note;
};

bench_arg num(lua_Integer n) { return {false, n, nullptr}; }
bench_arg str(const char *s) { return {true, 0, s}; }

std::vector<bench_case> make_cases()
{
    return {
        {"getOverviewStatus", {num(1), str("DS")}, false, true, true, nullptr},
        {"getBondedInfo", {num(1), str("DS")}, false, true, true, nullptr},
        {"getNegotiatedValues", {}, true, false, true, nullptr},
        {"getErrorCounters", {}, true, false, true, nullptr},
        {"getSpectrum", {num(1), str("DS")}, true, true, true, nullptr},
        {"getLongTimeStats", {num(1), str("DS")}, true, true, true, nullptr},
        {"getEquipmentInfo", {num(1), str("DS")}, false, true, true, nullptr},
        {"getDrDsl", {num(1), str("DS")}, false, true, true, nullptr},
        {"getSmartDsl", {num(1), str("DS")}, false, true, true, nullptr},
        {"getDpmStatus", {str("CRNT")}, false, true, true, nullptr},
        {"setPsdMode", {str("normal")}, false, false, false, nullptr},
        {"setDpmStatus", {str("UI_CTRL_CMD"), str("start")}, false, true, true, nullptr},
    };
}

// A callable with its arguments, all held in the registry so that a call
// pushes them without creating anything.
struct bench_call {
    bool present = false;
    int fn_ref = LUA_NOREF;
    std::vector<int> arg_refs;
    heap_counts lua = {0, 0};
    heap_counts heap = {0, 0};
};

struct case_state {
    bench_case bcase;
    bench_call calls[VARIANT_COUNT];
};

std::vector<case_state> g_cases;

[[noreturn]] void die(const std::string &message)
{
    std::cerr << "luadsl_bench: " << message << "\n";
    exit(2);
}

int ref_top(lua_State *L) { return luaL_ref(L, LUA_REGISTRYINDEX); }

void push_call(lua_State *L, const bench_call &call)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, call.fn_ref);
    for (int ref : call.arg_refs)
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
}

// Calls once, leaving the results on an otherwise empty stack; their count.
int call_once(lua_State *L, const bench_call &call, const char *what)
{
    lua_settop(L, 0);
    push_call(L, call);
    if (lua_pcall(L, static_cast<int>(call.arg_refs.size()), LUA_MULTRET, 0) != 0)
        die(std::string(what) + ": " + lua_tostring(L, -1));
    return lua_gettop(L);
}

// ---- setup ---------------------------------------------------------------------------

// Captures the built-in line's record of one status call (with the presets
// the module applies before the call) and serves it from memory from now on.
template <typename Record, typename Preset, typename Call>
void capture(const char *name, Preset preset, Call call)
{
    Record record;
    memset(&record, 0, sizeof record);
    preset(record);
    const int rc = call(&record);
    if (rc != LIBBB_SUCCESS)
        die(std::string("the built-in line does not answer ") + name);
    if (libbb_sim_inject(name, &record, sizeof record, rc) != 0)
        die(std::string("cannot inject ") + name);
}

void capture_records(libbb_handle_t *h)
{
    const int A = LIBBB_ARG_A;
    const int B = LIBBB_ARG_B;
    capture<libbb_dsl_overview_status_t>(
        "dsl_overview_status", [](libbb_dsl_overview_status_t &r) { r.line_state = -1; },
        [&](libbb_dsl_overview_status_t *r) { return libbb_get_dsl_overview_status(h, r, A, B, 0); });
    capture<libbb_dsl_bonded_info_t>(
        "dsl_bonded_info",
        [](libbb_dsl_bonded_info_t &r) {
            r.port_state = -1;
            r.reserved_word_36 = -1;
            r.reserved_word_64 = -1;
        },
        [&](libbb_dsl_bonded_info_t *r) { return libbb_get_dsl_bonded_info(h, r, A, B); });
    capture<libbb_dsl_negotiated_info_t>(
        "dsl_negotiated_info",
        [](libbb_dsl_negotiated_info_t &r) {
            r.lines[0].line_state = -1;
            r.lines[1].line_state = -1;
        },
        [&](libbb_dsl_negotiated_info_t *r) { return libbb_get_dsl_negotiated_info(h, r, A, B); });
    capture<libbb_dsl_error_counter_info_t>(
        "dsl_error_counter_info",
        [](libbb_dsl_error_counter_info_t &r) {
            r.lines[0].status_word = -1;
            r.lines[1].status_word = -1;
        },
        [&](libbb_dsl_error_counter_info_t *r) { return libbb_get_dsl_error_counter_info(h, r, A, B); });
    capture<libbb_dsl_spectrum_info_t>(
        "dsl_spectrum_info", [](libbb_dsl_spectrum_info_t &r) { r.line_state = -1; },
        [&](libbb_dsl_spectrum_info_t *r) { return libbb_get_dsl_spectrum_info(h, r, A, B, 0); });
    capture<libbb_dsl_longtime_stats_t>(
        "dsl_longtime_stats", [](libbb_dsl_longtime_stats_t &) {},
        [&](libbb_dsl_longtime_stats_t *r) { return libbb_get_dsl_longtime_stats(h, r, A, B, 0); });
    capture<libbb_dsl_equipment_info_t>(
        "dsl_equipment_info", [](libbb_dsl_equipment_info_t &r) { r.reserved_0 = -1; },
        [&](libbb_dsl_equipment_info_t *r) { return libbb_get_dsl_equipment_info(h, r, A, B); });
    capture<libbb_dsl_dr_info_t>(
        "dsl_dr_info", [](libbb_dsl_dr_info_t &) {},
        [&](libbb_dsl_dr_info_t *r) { return libbb_get_dsl_dr_info(h, r, A, B, 0); });
    capture<libbb_dsl_smart_status_t>(
        "dsl_smart_status", [](libbb_dsl_smart_status_t &) {},
        [&](libbb_dsl_smart_status_t *r) { return libbb_get_dsl_smart_status(h, r, A, B, 0); });
    capture<libbb_dpm_status_t>(
        "dpm_status", [](libbb_dpm_status_t &) {},
        [&](libbb_dpm_status_t *r) { return libbb_get_dpm_status(h, r, A, B); });
}

void run_chunk(lua_State *L, const std::string &chunk)
{
    if (luaL_dostring(L, chunk.c_str()) != 0)
        die(std::string("setup chunk failed: ") + lua_tostring(L, -1));
}

std::string module_dir()
{
    std::string path = LUADSL_BENCH_MODULE;
    return path.substr(0, path.rfind('/'));
}

void load_lua(lua_State *L)
{
    luaL_openlibs(L);
    run_chunk(L, "package.cpath = '" + module_dir() +
                     "/?.so;' .. package.cpath\n"
                     "require 'libluadsl'\n"
                     "bench_cjson = require 'cjson'\n"
                     "bench_cjson.encode_sparse_array(true)\n");
}

// ---- the program setPsdMode runs -------------------------------------------------------

#define MONITOR_PATH "/usr/sbin/dsl_monitor"

bool copy_file(const char *from, const char *to, mode_t mode)
{
    const int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    bool ok = out >= 0;
    char buffer[65536];
    ssize_t got = 0;
    while (ok && (got = read(in, buffer, sizeof buffer)) > 0)
        ok = write(out, buffer, static_cast<size_t>(got)) == got;
    ok = ok && got == 0;
    close(in);
    if (out >= 0)
        ok = close(out) == 0 && ok;
    return ok;
}

// setPsdMode runs the fixed path of the DSL monitor. Where the machine has
// none, this process gets a private mount namespace with a tmpfs over
// /usr/sbin holding a trivial program (a copy of true) under that name, so
// that the call really starts and reaps a program. Says what it runs.
std::string provide_monitor()
{
    if (access(MONITOR_PATH, X_OK) == 0)
        return "the machine's own " MONITOR_PATH;
    if (!luadsl_test::enter_private_mount_namespace().empty() ||
        mount("tmpfs", "/usr/sbin", "tmpfs", 0, "mode=0755") != 0)
        return "";
    if (!copy_file("/bin/true", MONITOR_PATH, 0755)) {
        umount("/usr/sbin");
        return "";
    }
    return "a copy of /bin/true as " MONITOR_PATH " in the benchmark's own mount namespace";
}

std::string g_monitor;

// ---- deep comparison -------------------------------------------------------------------

bool deep_equal(lua_State *L, int a, int b, const std::string &path, std::string *diff);

std::string key_text(lua_State *L, int index)
{
    if (lua_type(L, index) == LUA_TNUMBER) {
        std::ostringstream out;
        out << lua_tonumber(L, index);
        return "[" + out.str() + "]";
    }
    return "." + std::string(lua_tostring(L, index));
}

// Every key of table a is in b with an equal value.
bool table_within(lua_State *L, int a, int b, const std::string &path, std::string *diff, bool compare_values)
{
    lua_pushnil(L);
    while (lua_next(L, a) != 0) {
        const int value = lua_gettop(L);
        const int key = value - 1;
        lua_pushvalue(L, key);
        lua_rawget(L, b);
        const std::string where = path + key_text(L, key);
        if (lua_isnil(L, -1)) {
            *diff = where + " is missing on one side";
            lua_settop(L, key - 1);
            return false;
        }
        if (compare_values && !deep_equal(L, value, lua_gettop(L), where, diff)) {
            lua_settop(L, key - 1);
            return false;
        }
        lua_settop(L, key);
    }
    return true;
}

bool deep_equal(lua_State *L, int a, int b, const std::string &path, std::string *diff)
{
    if (lua_type(L, a) != lua_type(L, b)) {
        *diff = path + ": " + lua_typename(L, lua_type(L, a)) + " against " + lua_typename(L, lua_type(L, b));
        return false;
    }
    switch (lua_type(L, a)) {
    case LUA_TTABLE: return table_within(L, a, b, path, diff, true) && table_within(L, b, a, path, diff, false);
    case LUA_TNUMBER:
    case LUA_TBOOLEAN:
    case LUA_TSTRING:
    case LUA_TNIL:
        if (lua_rawequal(L, a, b))
            return true;
        *diff = path + ": '" + (lua_tostring(L, a) ? lua_tostring(L, a) : "?") + "' against '" +
                (lua_tostring(L, b) ? lua_tostring(L, b) : "?") + "'";
        return false;
    default: *diff = path + ": unexpected type"; return false;
    }
}

// The limit gives what the module gives; the JSON text of the module's
// result becomes the JSON route's argument.
void check_case(lua_State *L, case_state &c)
{
    const char *name = c.bcase.name;
    lua_settop(L, 0);
    const int module_results = call_once(L, c.calls[VARIANT_MODULE], name);
    lua_newtable(L); // the module's results, 1..n
    for (int i = 1; i <= module_results; ++i) {
        lua_pushvalue(L, i);
        lua_rawseti(L, -2, i);
    }
    const int module_ref = ref_top(L);
    for (int v : {VARIANT_LIMIT, VARIANT_FREE_TEXTS}) {
        if (!c.calls[v].present)
            continue;
        const std::string what = std::string(name) + " " + k_variant_names[v];
        const int limit_results = call_once(L, c.calls[v], what.c_str());
        if (limit_results != module_results)
            die(what + " gives " + std::to_string(limit_results) + " results, the module " +
                std::to_string(module_results));
        for (int i = 1; i <= limit_results; ++i) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, module_ref);
            lua_rawgeti(L, -1, i);
            std::string diff;
            if (!deep_equal(L, lua_gettop(L), i, "result", &diff))
                die(what + ": its table differs from the module's: " + diff);
            lua_pop(L, 2);
        }
    }
    if (module_results == 1) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, module_ref);
        lua_rawgeti(L, -1, 1);
        if (lua_istable(L, -1)) {
            lua_getglobal(L, "bench_cjson");
            lua_getfield(L, -1, "encode");
            lua_pushvalue(L, -3);
            if (lua_pcall(L, 1, 1, 0) != 0)
                die(std::string(name) + ": cjson.encode: " + lua_tostring(L, -1));
            bench_call &json = c.calls[VARIANT_JSON];
            json.arg_refs.push_back(ref_top(L));
            lua_getfield(L, -1, "decode");
            json.fn_ref = ref_top(L);
            json.present = true;
        }
    }
    luaL_unref(L, LUA_REGISTRYINDEX, module_ref);
    lua_settop(L, 0);
}

// Lua allocations and heap calls outside Lua of one call, after a full
// collection and with the collector stopped during the call: every table and
// string of the result is created in the call, nothing is freed by it.
void count_call(lua_State *L, bench_call &call, const char *what)
{
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCSTOP, 0);
    push_call(L, call);
    g_lua_counts = {0, 0};
    g_heap_counts = {0, 0};
    g_lua_counting = true;
    g_heap_counting = true;
    const int rc = lua_pcall(L, static_cast<int>(call.arg_refs.size()), LUA_MULTRET, 0);
    g_heap_counting = false;
    g_lua_counting = false;
    if (rc != 0)
        die(std::string(what) + ": " + lua_tostring(L, -1));
    call.lua = g_lua_counts;
    call.heap = g_heap_counts;
    lua_settop(L, 0);
    lua_gc(L, LUA_GCRESTART, 0);
}

void setup_cases(lua_State *L)
{
    for (const bench_case &bcase : make_cases()) {
        case_state c;
        c.bcase = bcase;
        lua_getglobal(L, "luadsl");
        lua_getfield(L, -1, bcase.name);
        if (!lua_isfunction(L, -1))
            die(std::string("luadsl.") + bcase.name + " is not registered");
        c.calls[VARIANT_MODULE].fn_ref = ref_top(L);
        lua_pop(L, 1);
        lua_CFunction limit = bench_limit_of(bcase.name);
        if (limit == nullptr)
            die(std::string("no limit for ") + bcase.name);
        lua_pushcfunction(L, limit);
        c.calls[VARIANT_LIMIT].fn_ref = ref_top(L);
        c.calls[VARIANT_MODULE].present = true;
        c.calls[VARIANT_LIMIT].present = true;
        if (lua_CFunction free_texts = bench_free_text_limit_of(bcase.name)) {
            lua_pushcfunction(L, free_texts);
            c.calls[VARIANT_FREE_TEXTS].fn_ref = ref_top(L);
            c.calls[VARIANT_FREE_TEXTS].present = true;
        }
        for (int v : {VARIANT_MODULE, VARIANT_LIMIT, VARIANT_FREE_TEXTS}) {
            if (!c.calls[v].present)
                continue;
            for (const bench_arg &arg : bcase.args) {
                if (arg.is_string)
                    lua_pushstring(L, arg.text);
                else
                    lua_pushinteger(L, arg.number);
                c.calls[v].arg_refs.push_back(ref_top(L));
            }
        }
        check_case(L, c);
        g_cases.push_back(c);
    }
    for (case_state &c : g_cases)
        for (int v = 0; v < VARIANT_COUNT; ++v)
            if (c.calls[v].present)
                count_call(L, c.calls[v], c.bcase.name);
}

// ---- measuring -----------------------------------------------------------------------------

void run_call(benchmark::State &state, const bench_call *call)
{
    lua_State *L = g_L;
    const int nargs = static_cast<int>(call->arg_refs.size());
    lua_settop(L, 0);
    for (auto _ : state) {
        push_call(L, *call);
        if (lua_pcall(L, nargs, 1, 0) != 0) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        lua_settop(L, 0);
    }
}

// Keeps the best of the repetitions (or the one run) of every benchmark: the
// machine may be busy with other work, and the least disturbed repetition
// is the one that compares.
class collecting_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;
    int64_t repetitions = 1;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred)
                continue;
            const std::string &name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "min") {
                    ns[name] = run.GetAdjustedRealTime();
                    best_[name] = true;
                    repetitions = run.repetitions;
                }
            } else if (!best_[name]) {
                ns[name] = run.GetAdjustedRealTime();
            }
        }
    }

private:
    std::map<std::string, bool> best_;
};

std::string cpu_model()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 10, "model name") == 0) {
            size_t colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    return "unknown";
}

std::string fixed(double value, int decimals)
{
    char text[64];
    snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string per_call(const heap_counts &counts, bool bytes)
{
    return std::to_string(bytes ? counts.bytes : counts.calls);
}

// Prints the table; returns the number of missed targets.
int print_table(const collecting_reporter &reporter)
{
    auto ns_of = [&](const std::string &name, int v) -> double {
        auto it = reporter.ns.find(name + "/" + k_variant_names[v]);
        return it == reporter.ns.end() ? -1.0 : it->second;
    };
    std::vector<std::string> missed;
    std::ostringstream out;
    out << "| query | ns/call | limit ns | × limit | JSON ns | × JSON | limit × JSON | Lua allocs (limit) | "
           "Lua bytes (limit) | heap calls outside Lua |\n";
    out << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const case_state &c : g_cases) {
        const std::string name = c.bcase.name;
        const double module = ns_of(name, VARIANT_MODULE);
        const double limit = ns_of(name, VARIANT_LIMIT);
        const double json = c.calls[VARIANT_JSON].present ? ns_of(name, VARIANT_JSON) : -1.0;
        if (module < 0 || limit < 0)
            continue;
        const double to_limit = module / limit;
        const double to_json = json > 0 ? module / json : -1.0;
        const bench_call &m = c.calls[VARIANT_MODULE];
        const bench_call &l = c.calls[VARIANT_LIMIT];
        std::string mark;
        if (c.bcase.in_target && to_limit > 1.25) {
            missed.push_back(name + ": " + fixed(to_limit, 2) + " × its limit");
            mark = " ✗";
        }
        if (c.bcase.json_target && to_json > 1.0 / 3.0) {
            missed.push_back(name + ": " + fixed(to_json, 2) +
                             " × the JSON route (its limit: " + fixed(limit / json, 2) + ")");
            mark = " ✗";
        }
        if (m.lua.calls > l.lua.calls) {
            missed.push_back(name + ": " + std::to_string(m.lua.calls) + " Lua allocations, the limit " +
                             std::to_string(l.lua.calls));
            mark = " ✗";
        }
        if (c.bcase.heap_free && m.heap.calls != 0) {
            missed.push_back(name + ": " + std::to_string(m.heap.calls) + " heap calls outside Lua");
            mark = " ✗";
        }
        out << "| " << name << (c.bcase.in_target ? "" : " ¹") << mark << " | " << fixed(module, 0) << " | "
            << fixed(limit, 0) << " | " << fixed(to_limit, 2) << " | " << (json > 0 ? fixed(json, 0) : "–") << " | "
            << (to_json > 0 ? fixed(to_json, 2) : "–") << " | " << (json > 0 ? fixed(limit / json, 2) : "–") << " | "
            << per_call(m.lua, false) << " (" << per_call(l.lua, false) << ") | " << per_call(m.lua, true) << " ("
            << per_call(l.lua, true) << ") | " << per_call(m.heap, false) << " |\n";
    }
    // The value lists: what is left without the localization's cost, and
    // what a Lua allocation costs each way.
    std::ostringstream apart;
    for (const case_state &c : g_cases) {
        const std::string name = c.bcase.name;
        const double module = ns_of(name, VARIANT_MODULE);
        const double json = ns_of(name, VARIANT_JSON);
        const double free_texts = ns_of(name, VARIANT_FREE_TEXTS);
        const bench_call &m = c.calls[VARIANT_MODULE];
        const bench_call &j = c.calls[VARIANT_JSON];
        const bench_call &f = c.calls[VARIANT_FREE_TEXTS];
        if (!f.present || !j.present || module < 0 || json < 0 || free_texts < 0 || m.lua.calls == 0 ||
            j.lua.calls == 0 || f.lua.calls == 0)
            continue;
        apart << "- " << name << ": the limit with a localization that costs nothing " << fixed(free_texts, 0)
              << " ns, " << fixed(free_texts / json, 2) << " × JSON. Per Lua allocation: the module "
              << fixed(module / static_cast<double>(m.lua.calls), 0) << " ns (" << m.lua.calls << "), that limit "
              << fixed(free_texts / static_cast<double>(f.lua.calls), 0) << " ns (" << f.lua.calls
              << "), the JSON route " << fixed(json / static_cast<double>(j.lua.calls), 0) << " ns (" << j.lua.calls
              << ").\n";
    }
    if (!apart.str().empty())
        out << "\nValue lists taken apart:\n" << apart.str();
    out << "\n¹ setPsdMode runs a program through the platform's program runner; it is measured as it is and "
           "kept out of the 1.25 target. "
        << (!g_monitor.empty()
                ? "It ran " + g_monitor +
                      ": the figure is starting the program, the runner's first pause of 1 ms and reaping it."
                : std::string("There is no " MONITOR_PATH " here and no private mount namespace to put one in: the "
                              "runner refuses the path before spawning, so the figure is the call without a program."))
        << "\n";
    out << "\nns: real time per call, the best of " << reporter.repetitions
        << " repetitions. Lua allocations and bytes: one call after a full collection, the limit's in brackets.\n";
    out << "\nMachine: " << sysconf(_SC_NPROCESSORS_ONLN) << " CPUs online (nproc), " << cpu_model() << "; "
        << LUA_RELEASE << ".\n";
    if (missed.empty()) {
        out << "\nTargets: all met.\n";
    } else {
        out << "\nTargets missed:\n";
        for (const std::string &m : missed)
            out << "- " << m << "\n";
    }
    std::cout << out.str() << std::flush;
    return static_cast<int>(missed.size());
}

} // namespace

int main(int argc, char **argv)
{
    // The built-in line and catalog of the stand-ins, no trace, no files.
    unsetenv("LIBBB_SIM_DIR");
    unsetenv("LIBBB_SIM_TRACE");
    unsetenv("LIBBB_SIM_PROFILE");
    unsetenv("LIBBB_SIM_OPEN");
    unsetenv("LOCALIZE_SIM_CATALOG");

    benchmark::Initialize(&argc, argv);
    g_monitor = provide_monitor();

    libbb_handle_t *handle = libbb_open("luadsl-bench");
    if (handle == nullptr)
        die("the stand-in status library gives no handle");
    capture_records(handle);
    bench_limits_set_handle(handle);

    // The module writes its log only on failures; it goes to a scratch file
    // instead of /var/log.
    void *module = dlopen(LUADSL_BENCH_MODULE, RTLD_NOW);
    if (module == nullptr)
        die(std::string("cannot load the module: ") + dlerror());
    FILE **log = static_cast<FILE **>(dlsym(module, "g_lib_lua_dsl_LoggingFD"));
    if (log == nullptr)
        die("the module exports no log stream");
    *log = tmpfile();

    g_L = lua_newstate(bench_lua_alloc, nullptr);
    if (g_L == nullptr)
        die("no Lua state");
    load_lua(g_L);
    setup_cases(g_L);

    for (const case_state &c : g_cases)
        for (int v = 0; v < VARIANT_COUNT; ++v)
            if (c.calls[v].present)
                benchmark::RegisterBenchmark((std::string(c.bcase.name) + "/" + k_variant_names[v]).c_str(), run_call,
                                             &c.calls[v])
                    ->Unit(benchmark::kNanosecond)
                    ->ComputeStatistics("min", [](const std::vector<double> &times) {
                        return *std::min_element(times.begin(), times.end());
                    });

    collecting_reporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const int missed = print_table(reporter);

    lua_close(g_L);
    libbb_close(handle);
    return missed == 0 ? 0 : 3;
}
