/* General Lua helpers and the module's one Lua error channel. */
#include <stdarg.h>
#include <stdio.h>

#include "luadsl_internal.h"

// Moves single fields between Lua tables and C values, and raises formatted errors. The table
// getters report a missing or mistyped key through luautils_error, which leaves by lua_error and
// does not return, so their last lines run only for accepted values.
static char g_luautils_errbuf[LUADSL_ERRBUF_SIZE];

int luautils_error(lua_State *L, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int written = vsnprintf(g_luautils_errbuf, sizeof g_luautils_errbuf, format, args);
    va_end(args);

    size_t length = 0;
    // vsnprintf returns the untruncated length, so a longer message is cut to the buffer size less
    // one; a negative result gives an empty message.
    if (written > 0)
        length = static_cast<size_t>(written) < sizeof g_luautils_errbuf - 1 ? static_cast<size_t>(written)
                                                                             : sizeof g_luautils_errbuf - 1;
    lua_pushlstring(L, g_luautils_errbuf, length);
    return lua_error(L);
}

void luautils_push_field_string(lua_State *L, const char *name, const char *value)
{
    if (value == nullptr)
        return;
    lua_pushstring(L, value);
    lua_setfield(L, -2, name);
}

// A relative index must allow for the two pushes: a table on top at the call is -3.
void luautils_addIntEntryToTable(lua_State *L, int index, const char *key, int32_t value)
{
    lua_pushstring(L, key);
    luadsl_push_i32(L, value);
    lua_settable(L, index);
}

void luautils_removeEntryFromTable(lua_State *L, const char *key)
{
    // The table must be at stack position 1; storing nil deletes the key.
    lua_pushstring(L, key);
    lua_pushnil(L);
    lua_settable(L, 1);
}

const char *luautils_getStringFromTable(lua_State *L, const char *key)
{
    lua_pushstring(L, key);
    lua_gettable(L, -2);
    if (!lua_isstring(L, -1)) {
        if (lua_type(L, -1) == LUA_TNIL)
            luautils_error(L, "Key %s is not found in the table!", key);
        luautils_error(L, "Argument %s is not a string", key);
    }
    // The value stays on the stack to keep the pointer valid, so the caller must pop it.
    return lua_tolstring(L, -1, nullptr);
}

int32_t luautils_getIntFromTable(lua_State *L, const char *key)
{
    lua_pushstring(L, key);
    lua_gettable(L, -2);
    if (!lua_isinteger(L, -1)) {
        if (lua_type(L, -1) == LUA_TNIL)
            luautils_error(L, "Key %s is not found in the table!", key);
        luautils_error(L, "Argument %s is not a integer", key);
    }
    int32_t value = luadsl_to_int32(L, -1);
    lua_settop(L, -2);
    return value;
}

int32_t luadsl_to_int32(lua_State *L, int idx)
{
    /* lua_tointeger on the device's 32-bit Lua saturates out-of-range values;
     * do the same here without relying on an out-of-range float cast. */
    lua_Number n = lua_tonumber(L, idx);
    // Only NaN differs from itself.
    if (!(n == n))
        return 0;
    if (n >= 2147483647.0)
        return INT32_MAX;
    if (n <= -2147483648.0)
        return INT32_MIN;
    // Truncates toward zero: -2.7 gives -2.
    return static_cast<int32_t>(n);
}
