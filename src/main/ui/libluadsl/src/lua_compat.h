/* Stock Lua 5.1 has no lua_isinteger; the device's Lua library adds it. */
#ifndef LUA_COMPAT_H
#define LUA_COMPAT_H

#include <math.h>
#include <stdint.h>

extern "C" {
#include <lua.h>
}

#ifndef LUADSL_HAVE_LUA_ISINTEGER
/* A number (not a numeric string) whose value is an integer within int32. */
static inline int lua_isinteger(lua_State *L, int idx)
{
    if (lua_type(L, idx) != LUA_TNUMBER)
        return 0;
    lua_Number n = lua_tonumber(L, idx);
    return n >= -2147483648.0 && n <= 2147483647.0 && floor(n) == n;
}
#endif

#endif
