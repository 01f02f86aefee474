/* The charts' coordinate texts, in the native text helper: a chart writes
 * some thousand different coordinates, and a new process (every CGI request
 * of the page) makes each text once; in Lua that was most of the first
 * chart's cost.
 *
 *   local K = texts.hundredths_cache(limit)
 *   K[k]   -- the text of k hundredths, as number.text(k / 100) writes it
 *
 * K is a table that makes a text the first time it is asked for one and
 * keeps at most `limit` of them (luadsl.svg.K; the same texts as its Lua
 * version): for a whole k below 10^8 in size the digits, a point and one
 * or two decimals without a trailing zero ("65.7", "64", "-0.05"); for
 * any other number the text luadsl.number.text writes of k / 100. A key
 * that is not a number raises, as does the __index called on anything but
 * a table. */
#include "hundredths.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace {

/* The text of k hundredths into out for a whole k with |k| < 10^8; its
 * length. */
size_t small_hundredths(lua_Number k, char *out)
{
    const bool negative = k < 0;
    const long n = static_cast<long>(negative ? -k : k);
    long whole = n / 100;
    const int cents = static_cast<int>(n % 100);
    char digits[8];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole > 0);
    size_t length = 0;
    if (negative)
        out[length++] = '-';
    while (count > 0)
        out[length++] = digits[--count];
    if (cents != 0) {
        out[length++] = '.';
        out[length++] = static_cast<char>('0' + cents / 10);
        if (cents % 10 != 0)
            out[length++] = static_cast<char>('0' + cents % 10);
    }
    return length;
}

} // namespace

namespace {

/* Single-precision numbers: 2^24 + 1 is not held there (luadsl.number.SINGLE). */
const bool single_precision = static_cast<lua_Number>(16777217.0) == static_cast<lua_Number>(16777216.0);

size_t printed_length(int length) { return length > 0 ? static_cast<size_t>(length) : 0; }

} // namespace

size_t luadsl_number_text(lua_Number v, char out[LUADSL_NUMBER_TEXT])
{
    const double d = static_cast<double>(v);
    /* NaN and the infinities: as tostring */
    if (v != v || v - v != 0)
        return printed_length(snprintf(out, LUADSL_NUMBER_TEXT, LUA_NUMBER_FMT, d));
    if (d > -1e15 && d < 1e15 && d == floor(d))
        return printed_length(snprintf(out, LUADSL_NUMBER_TEXT, "%.0f", d));
    if (!single_precision)
        return printed_length(snprintf(out, LUADSL_NUMBER_TEXT, LUA_NUMBER_FMT, d));
    /* the shortest text that reads back to v, as Lua reads it (strtod, then
     * the cast); 9 digits hold every single-precision number */
    int length = 0;
    for (int digits = 1; digits <= 9; ++digits) {
        length = snprintf(out, LUADSL_NUMBER_TEXT, "%.*g", digits, d);
        if (static_cast<lua_Number>(strtod(out, nullptr)) == v)
            break;
    }
    return printed_length(length);
}

size_t luadsl_hundredths_text(lua_Number k, char out[LUADSL_NUMBER_TEXT])
{
    /* a whole number below 10^8 in size (NaN is not): converted only then */
    if (k > -1e8 && k < 1e8 && k == static_cast<lua_Number>(static_cast<long>(k)))
        return small_hundredths(k, out);
    return luadsl_number_text(k / 100, out);
}

namespace {

/* __index(t, k) of a cache; upvalues: the number of texts kept, the limit,
 * the cache. Called on a table that is not the cache (its metatable given
 * to another, or the function called directly), it gives the text and
 * keeps it nowhere. */
int hundredths_index(lua_State *L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    const lua_Number k = luaL_checknumber(L, 2);
    lua_settop(L, 2);
    char text[LUADSL_NUMBER_TEXT];
    lua_pushlstring(L, text, luadsl_hundredths_text(k, text));
    if (!lua_rawequal(L, 1, lua_upvalueindex(3)))
        return 1;
    /* a key the cache holds already (the function called directly) is not
     * counted again */
    lua_pushvalue(L, 2);
    lua_rawget(L, 1);
    const bool held = !lua_isnil(L, -1);
    lua_pop(L, 1);
    const lua_Number kept = lua_tonumber(L, lua_upvalueindex(1));
    if (!held && kept < lua_tonumber(L, lua_upvalueindex(2))) {
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_rawset(L, 1); /* raises for a NaN key, as t[k] = s would */
        lua_pushnumber(L, kept + 1);
        lua_replace(L, lua_upvalueindex(1));
    }
    return 1;
}

int texts_hundredths_cache(lua_State *L)
{
    const lua_Number limit = luaL_checknumber(L, 1);
    lua_newtable(L);
    const int cache = lua_gettop(L);
    lua_createtable(L, 0, 1);
    lua_pushnumber(L, 0);
    lua_pushnumber(L, limit);
    lua_pushvalue(L, cache);
    lua_pushcclosure(L, hundredths_index, 3);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, cache);
    return 1;
}

} // namespace

void luadsl_texts_register_hundredths(lua_State *L)
{
    lua_pushcfunction(L, texts_hundredths_cache);
    lua_setfield(L, -2, "hundredths_cache");
}
