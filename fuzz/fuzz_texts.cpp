// Fuzz target: the native text helper luadsl_texts, loaded by require into a
// Lua state of this program and called through Lua with argument lists of
// every type: numbers of every bit pattern, strings with NULs, lists with
// holes whose metatables raise, yield, collect garbage or replace the texts
// of another table the helper is reading (the markup of the spectrum bars),
// userdata whose __gc does the same or raises in the middle of a call, and
// calls run inside a coroutine or with Lua out of memory at an allocation.
// Each call must give a result of its documented shape or a Lua error, the
// texts it gives must be the ones the package makes without the helper (the
// coordinate texts, the percent-encoding, the catalog's texts and its
// length limit), and the state must not grow from input to input.
//
// Input: byte 0 the entry (of ten: titles, words, percent_encoded,
// hundredths_cache, K[k] of a cache of 64, the cache's __index called
// directly, extent, spectrum_bars, spectrum_line, same); byte 1: bits 0-2 the
// argument count (0 to 7), bit 3 the call runs in a coroutine, bit 4 Lua
// runs out of memory at allocation (next byte) of the call; then per
// argument a kind byte and its bytes (push_value).
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "fuzz_common.h"

namespace {

// What the Lua side of the target does: the references and the hostile
// tables. Run once with the helper's directory, the package's sources and
// the catalog file's path; gives the table H.
const char k_setup[] = R"lua(
local texts_dir, source_dir, catalog_path = ...
package.cpath = texts_dir .. "/?.so"
package.path = source_dir .. "/lua/?.lua"
local texts = require "luadsl_texts"
-- the package's own coordinate texts, made without the helper
package.loaded.luadsl_texts = nil
package.preload.luadsl_texts = function() error("the helper is left out here") end
local svg = require "luadsl.svg"
package.loaded.luadsl_texts, package.preload.luadsl_texts = texts, nil

local H = {texts = texts, K = texts.hundredths_cache(64), LK = svg.K}
local LIMIT = texts.LIMIT

-- The catalog of the stand-in localization: texts on both sides of the limit.
local CATALOG = {[1] = "", [2] = "yes", [3] = ("t"):rep(LIMIT - 1), [4] = ("u"):rep(LIMIT),
                 [5] = ("v"):rep(LIMIT + 1), [-7] = "minus", [2147483647] = "highest",
                 [-2147483648] = "lowest", [3701] = "Minimum data rate"}
local f = assert(io.open(catalog_path, "wb"))
for id, text in pairs(CATALOG) do f:write(id, "=", text, "\n") end
f:close()

local ENTRIES = {
    texts.titles, texts.words, texts.percent_encoded, texts.hundredths_cache,
    function(k) return H.K[k] end, getmetatable(H.K).__index,
    texts.extent, texts.spectrum_bars, texts.spectrum_line, texts.same,
}
H.ENTRIES = ENTRIES

-- The table a hostile metatable or __gc changes: the last markup or list made.
local victim
local fresh = 0
local function spoil(how)
    if victim == nil then return end
    for key, v in pairs(victim) do
        if how == "clear" then
            victim[key] = nil
        elseif type(v) == "string" then
            fresh = fresh + 1
            victim[key] = v .. "#" .. fresh
        end
    end
end

-- Gives t the metatable of kind `kind`, its __index answering `value`.
function H.arm(t, kind, value)
    local index
    if kind == 1 then
        index = function() error("raised by __index", 0) end
    elseif kind == 2 then
        index = function() return coroutine.yield(value) end
    elseif kind == 3 then
        index = function() collectgarbage("collect") return value end
    elseif kind == 4 or kind == 5 then
        index = function() spoil(kind == 4 and "clear" or "rewrite") collectgarbage("collect") return value end
    elseif kind == 6 then
        index = function() return value end
    elseif kind == 7 then
        -- a userdata nobody holds, whose __gc spoils the victim at some later collection
        local p = newproxy(true)
        getmetatable(p).__gc = function() spoil("clear") end
        return t
    elseif kind == 8 then
        local p = newproxy(true)
        getmetatable(p).__gc = function() error("raised by __gc", 0) end
        return t
    elseif kind == 9 then
        victim = t
        return t
    else
        return t
    end
    return setmetatable(t, {__index = index})
end

local KEYS = {"group_plain", "group_ds", "group_us", "rect_plain", "rect_ds", "rect_us"}
-- Markup of texts made now (a bit of `mask` set: that key holds a number).
function H.markup(mask)
    local m = {}
    for i, key in ipairs(KEYS) do
        fresh = fresh + 1
        if mask % 2 == 1 then m[key] = i else m[key] = "<" .. key .. " " .. fresh .. ' x="' end
        mask = math.floor(mask / 2)
    end
    victim = m
    return m
end

local GEOMETRY = {start_k = 6400.5, step_k = 250, bottom_k = 20000, top = 20, bottom = 200, bits_top = 15,
                  snr_low = 0, snr_high = 60}
H.GEOMETRY_KEYS = {"start_k", "step_k", "bottom_k", "top", "bottom", "bits_top", "snr_low", "snr_high"}
H.GEOMETRY = GEOMETRY

-- A good argument at `position` of entry `entry`.
function H.typical(entry, position)
    local bits = {5, 0, 7, 1 / 0, 9, 15, 16}
    local by = {
        {{1, 2, 3, 4, 5, 3701, 9}}, {{1, 2, 3, 4, 5, -7}}, {"<svg> a-z%\0\255"}, {3}, {6570},
        {H.K, -250}, {{bits, {-4, 2}}},
        {bits, {[0] = "ds", "ds", "us", nil, "us"}, GEOMETRY, H.markup(0)},
        {{10, 0, 30, 0 / 0, 40}, GEOMETRY, '<polyline points="', '"/>\n'},
        {{1, 2, 3, 4, 5, 3701}, {2, -7, 9}, {[1] = "", [2] = false, [3] = ("t"):rep(LIMIT - 1), [4] = false,
                                             [5] = false, [3701] = "Minimum data rate", [-7] = "minus"}},
    }
    return by[entry][position]
end

local function fail(...) error("CHECK: " .. string.format(...), 0) end
-- A text for a message: quoted, cut to 60 bytes.
local function short(v)
    if type(v) ~= "string" then return tostring(v) end
    return string.format("%q", v:sub(1, 60)) .. (#v > 60 and "... (" .. #v .. " bytes)" or "")
end

-- The results of entry `entry` for the arguments, when it did not raise.
function H.check(entry, args, n, ...)
    local results = {...}
    local count = select("#", ...)
    local a1 = args[1]
    if entry <= 2 then
        if type(results[1]) ~= "table" or count ~= 1 then fail("the texts are not one table") end
        local want = {}
        for i = 1, #a1 do
            local id = rawget(a1, i)
            local text = CATALOG[id]
            if text then want[id] = #text < LIMIT and text end
        end
        for id, text in pairs(results[1]) do
            if want[id] ~= text then fail("id %s gives %s, not %s", tostring(id), short(text), short(want[id])) end
        end
        for id in pairs(want) do
            if results[1][id] == nil then fail("id %d is missing", id) end
        end
    elseif entry == 3 then
        if type(a1) ~= "string" then fail("percent_encoded took a %s", type(a1)) end
        local want = a1:gsub("[^%w%-%._~!%$'%(%)%*%+,;=:@/%?]",
                             function(c) return string.format("%%%02X", c:byte()) end)
        if results[1] ~= want or count ~= 1 then fail("percent_encoded(%s) gave %s", short(a1), short(results[1])) end
    elseif entry == 4 then
        if type(results[1]) ~= "table" or type(getmetatable(results[1])) ~= "table" then fail("no cache") end
    elseif entry == 5 or entry == 6 then
        local k = entry == 5 and a1 or args[2]
        if type(results[1]) ~= "string" or count ~= 1 then fail("K[k] is not one text") end
        if type(k) == "number" and k == k then
            local want = H.LK[k]
            if results[1] ~= want then fail("K[%.17g] is %s, not %s", k, short(results[1]), short(want)) end
        end
    elseif entry == 7 then
        local none = count == 0 or (count == 1 and results[1] == nil)
        if not (none or (count == 2 and type(results[1]) == "number" and type(results[2]) == "number")) then
            fail("extent gave %d results", count)
        end
    elseif entry == 8 then
        local ok = count == 0 or (count == 1 and results[1] == nil)
        ok = ok or count == 4 and type(results[1]) == "string" and type(results[2]) == "boolean" and
                 type(results[3]) == "boolean" and type(results[4]) == "boolean"
        if not ok then fail("spectrum_bars gave %d results", count) end
    elseif entry == 9 then
        if not (count == 0 or (count == 1 and (results[1] == nil or type(results[1]) == "string"))) then
            fail("spectrum_line gave %d results", count)
        end
    elseif entry == 10 then
        if type(results[1]) ~= "boolean" or count ~= 1 then fail("same gave no one boolean") end
        -- the texts of the catalog as titles and words give them, against args[3] read raw
        local want = true
        for _, ids in ipairs({a1, args[2]}) do
            for i = 1, #ids do
                local id = rawget(ids, i)
                local text = CATALOG[id]
                if text ~= nil and #text >= LIMIT then text = false end
                if rawget(args[3], id) ~= text then want = false end
            end
        end
        if results[1] ~= want then fail("same gave %s, not %s", tostring(results[1]), tostring(want)) end
    end
end

-- Runs fn(...) in a coroutine: gives what pcall would.
function H.in_coroutine(fn, ...)
    return coroutine.resume(coroutine.create(fn), ...)
end

return H
)lua";

lua_State *g_L;
int g_H; // registry reference of H

// clang-format off
const double k_numbers[] = {
    NAN, -NAN, INFINITY, -INFINITY, -0.0, 0.0, 1e300, -1e300, 4.9e-324, 0.5, -0.5, 0.005, 0.015, 1.5,
    99999999.0, 100000000.0, -99999999.0, -100000000.0, 1e12, -1e12, 1e13, 2147483647.0, -2147483648.0,
    2147483648.0, 4294967296.0, 9007199254740993.0, 4095.0, 4096.0, 4097.0, 16777216.0, 16777217.0, 3.0,
};
const char *const k_words[] = {
    "ds", "us", "", "DS", "US", "ds\0", "start_k", "step_k", "bottom_k", "top", "bottom", "bits_top",
    "snr_low", "snr_high", "group_plain", "group_ds", "group_us", "rect_plain", "rect_ds", "rect_us",
    "3701", "0x10", "1e999", "-0", " 5 ", "nan", "%s%n", "\xff\xfe", "<>&\"'",
};
const size_t k_word_lengths[] = {
    2, 2, 0, 2, 2, 3, 7, 6, 8, 3, 6, 8, 7, 8, 11, 8, 8, 10, 7, 7, 4, 4, 5, 2, 3, 3, 4, 2, 5,
};
// clang-format on
constexpr size_t k_word_count = sizeof k_words / sizeof k_words[0];
static_assert(sizeof k_word_lengths / sizeof k_word_lengths[0] == k_word_count, "a length per word");

int dummy_function(lua_State *L)
{
    lua_pushstring(L, "ds");
    return 1;
}

// Calls H[name](args on top) inside the protected run.
void call_h(lua_State *L, const char *name, int nargs, int nresults)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_H);
    lua_getfield(L, -1, name);
    lua_remove(L, -2);
    lua_insert(L, -(nargs + 1));
    lua_call(L, nargs, nresults);
}

void push_value(lua_State *L, fuzz_input &in, int entry, int position, int depth);

// Gives the table on top the metatable (or collection) of the next byte.
void arm(lua_State *L, fuzz_input &in, int entry, int depth)
{
    const int kind = in.u8() % 10;
    lua_pushinteger(L, kind);
    if (kind >= 1 && kind <= 6)
        push_value(L, in, entry, 0, depth + 1);
    else
        lua_pushnil(L);
    call_h(L, "arm", 3, 1);
}

// Pushes one value: its kind byte, then the kind's bytes.
//   0 nil, 1 false, 2 true, 3 an int32, 4 a double (any bits), 5 a special
//   number, 6 a string (a length byte; above 240, (length - 240) * 4 KiB of
//   the next byte), 7 a known word, 8 a list (a count byte, the entries, a
//   byte: bit 0 an entry at 0 as well; then a metatable byte), 9 a
//   geometry (a byte per field: missing, typical, special, int32), 10 a
//   markup (a mask byte: keys holding numbers; then a metatable byte), 11 a
//   function, 12 a full userdata, 13 a thread, 14 the cache K, 15 a good
//   argument of the entry at this position.
void push_value(lua_State *L, fuzz_input &in, int entry, int position, int depth)
{
    if (depth > 6 || !lua_checkstack(L, 8)) {
        lua_pushnil(L);
        return;
    }
    const int kind = in.u8() % 16;
    if (fuzz_push_plain(L, in, kind, k_numbers, sizeof k_numbers / sizeof k_numbers[0]))
        return;
    switch (kind) {
    case 6: {
        const size_t length = in.u8();
        if (length > 240) {
            static char long_text[15 * 4096];
            const size_t long_length = (length - 240) * 4096;
            memset(long_text, in.u8(), long_length);
            lua_pushlstring(L, long_text, long_length);
            break;
        }
        char bytes[240];
        size_t got = 0;
        while (got < length && in.pos < in.size)
            bytes[got++] = static_cast<char>(in.u8());
        lua_pushlstring(L, bytes, got);
        break;
    }
    case 7: {
        const size_t w = in.u8() % k_word_count;
        lua_pushlstring(L, k_words[w], k_word_lengths[w]);
        break;
    }
    case 8: {
        const int count = in.u8() % 24;
        lua_createtable(L, count, 1);
        for (int i = 1; i <= count; ++i) {
            if (depth >= 3)
                lua_pushnumber(L, in.u8());
            else
                push_value(L, in, entry, position, depth + 1);
            lua_rawseti(L, -2, i);
        }
        if (in.u8() & 1) {
            push_value(L, in, entry, position, depth + 1);
            lua_rawseti(L, -2, 0);
        }
        arm(L, in, entry, depth);
        break;
    }
    case 9: {
        lua_createtable(L, 0, 8);
        lua_rawgeti(L, LUA_REGISTRYINDEX, g_H);
        const int h = lua_gettop(L);
        lua_getfield(L, h, "GEOMETRY_KEYS");
        lua_getfield(L, h, "GEOMETRY");
        for (int i = 1; i <= 8; ++i) {
            const uint8_t how = in.u8() % 4;
            if (how == 0)
                continue;
            lua_rawgeti(L, h + 1, i);
            if (how == 1) {
                lua_pushvalue(L, -1);
                lua_rawget(L, h + 2);
            } else if (how == 2) {
                lua_pushnumber(L, k_numbers[in.u8() % (sizeof k_numbers / sizeof k_numbers[0])]);
            } else {
                lua_pushinteger(L, static_cast<int32_t>(in.u32()));
            }
            lua_rawset(L, h - 1);
        }
        lua_settop(L, h - 1);
        break;
    }
    case 10:
        lua_pushinteger(L, in.u8() % 64);
        call_h(L, "markup", 1, 1);
        arm(L, in, entry, depth);
        break;
    case 11:
        if (in.u8() & 1)
            lua_pushcfunction(L, dummy_function);
        else
            luaL_loadstring(L, "return 'us'");
        break;
    case 12: {
        void *block = lua_newuserdata(L, 8);
        memset(block, 0, 8);
        break;
    }
    case 13: lua_newthread(L); break;
    case 14:
        lua_rawgeti(L, LUA_REGISTRYINDEX, g_H);
        lua_getfield(L, -1, "K");
        lua_remove(L, -2);
        break;
    default:
        lua_pushinteger(L, entry);
        lua_pushinteger(L, position);
        call_h(L, "typical", 2, 1);
        break;
    }
}

[[noreturn]] void fail(const char *what, const char *detail)
{
    fprintf(stderr, "fuzz check failed: %s: %s\n", what, detail);
    abort();
}

struct run {
    const uint8_t *data;
    size_t size;
};

// One input, under lua_cpcall: a __gc that raises while the arguments are
// made ends the input there.
int run_input(lua_State *L)
{
    const run *r = static_cast<const run *>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    fuzz_input in = {r->data, r->size, 0};
    const int entry = in.u8() % 10 + 1;
    const uint8_t flags = in.u8();
    const int nargs = flags & 7;
    const bool in_coroutine = (flags & 8) != 0;
    const long fail_at = (flags & 16) != 0 ? in.u8() : -1;

    lua_rawgeti(L, LUA_REGISTRYINDEX, g_H); // 1: H
    lua_getfield(L, 1, "ENTRIES");
    lua_rawgeti(L, -1, entry);    // 3: the function
    lua_createtable(L, nargs, 0); // 4: the arguments, kept for the check
    const int args = 4;
    for (int i = 1; i <= nargs; ++i) {
        push_value(L, in, entry, i, 0);
        lua_pushvalue(L, -1);
        lua_rawseti(L, args, i);
    }
    // the call: fn(args...) or H.in_coroutine(fn, args...)
    const int base = args;
    if (in_coroutine) {
        lua_getfield(L, 1, "in_coroutine");
        lua_insert(L, base + 1);
        lua_pushvalue(L, 3);
        lua_insert(L, base + 2);
    } else {
        lua_pushvalue(L, 3);
        lua_insert(L, base + 1);
    }
    fuzz_fail_allocations_from(fail_at);
    int status = lua_pcall(L, nargs + (in_coroutine ? 1 : 0), LUA_MULTRET, 0);
    const bool out_of_memory = fuzz_allocations_failed();
    if (status == 0 && in_coroutine) {
        // resume's true or false first
        status = lua_toboolean(L, base + 1) ? 0 : LUA_ERRRUN;
        lua_remove(L, base + 1);
    }
    const int results = lua_gettop(L) - base;
    if (status != 0) {
        if (status != LUA_ERRRUN && !(status == LUA_ERRMEM && out_of_memory))
            fail("the call", "ended with an error that is neither a run time nor an awaited memory error");
        if (results != 1 || lua_type(L, -1) != LUA_TSTRING)
            fail("the call", "raised something other than one text");
        if (strncmp(lua_tostring(L, -1), "CHECK: ", 7) == 0)
            fail("the call", lua_tostring(L, -1));
        return 0;
    }
    if (out_of_memory)
        return 0; // an error was caught inside (by a pcall of a metamethod)
    // H.check(entry, args, nargs, results...)
    lua_getfield(L, 1, "check");
    lua_insert(L, base + 1);
    lua_pushinteger(L, entry);
    lua_insert(L, base + 2);
    lua_pushvalue(L, args);
    lua_insert(L, base + 3);
    lua_pushinteger(L, nargs);
    lua_insert(L, base + 4);
    if (lua_pcall(L, results + 3, 0, 0) != 0) {
        const char *msg = lua_tostring(L, -1);
        if (msg != nullptr && strncmp(msg, "CHECK: ", 7) == 0)
            fail("the result", msg);
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The catalog the setup writes; removed when the program ends.
    static char catalog[] = "/tmp/luadsl-fuzz-texts-XXXXXX";
    const int fd = mkstemp(catalog);
    if (fd < 0) {
        perror("mkstemp");
        exit(2);
    }
    close(fd);
    atexit([] { unlink(catalog); });
    setenv("LOCALIZE_SIM_CATALOG", catalog, 1);

    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_loadbuffer(L, k_setup, sizeof k_setup - 1, "=fuzz_texts") != 0) {
        fprintf(stderr, "fuzz_texts: %s\n", lua_tostring(L, -1));
        exit(2);
    }
    lua_pushstring(L, LUADSL_TEXTS_DIR);
    lua_pushstring(L, LUADSL_SOURCE_DIR);
    lua_pushstring(L, catalog);
    if (lua_pcall(L, 3, 1, 0) != 0) {
        fprintf(stderr, "fuzz_texts: %s\n", lua_tostring(L, -1));
        exit(2);
    }
    g_H = luaL_ref(L, LUA_REGISTRYINDEX);
    fuzz_count_allocations(L);
    g_L = L;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    lua_State *L = g_L;
    run r = {data, size};
    lua_cpcall(L, run_input, &r); // a __gc that raised outside the call ends the input
    lua_settop(L, 0);
    // Nothing may pile up in the state from input to input.
    static unsigned inputs;
    if (++inputs % 4096 == 0) {
        lua_cpcall(
            L, [](lua_State *S) { return lua_gc(S, LUA_GCCOLLECT, 0), 0; }, nullptr);
        if (lua_gc(L, LUA_GCCOUNT, 0) > 16 * 1024) {
            fprintf(stderr, "fuzz check failed: the Lua state holds %d KiB after a full collection\n",
                    lua_gc(L, LUA_GCCOUNT, 0));
            abort();
        }
    }
    return 0;
}
