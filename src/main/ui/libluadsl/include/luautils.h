/* General Lua helpers of the module, exported under the luautils_ prefix. */
#ifndef LUAUTILS_H
#define LUAUTILS_H

#include <stdint.h>

#include "luadsl_api.h"

struct lua_State;

LUADSL_EXTERN_C_BEGIN

/* Raises a Lua error whose value is the formatted text (at most 254
 * characters, no position prefix). Never returns. */
LUADSL_API int luautils_error(struct lua_State *L, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* table-on-top[name] = value; a NULL value stores nothing. Net stack 0. */
LUADSL_API void luautils_push_field_string(struct lua_State *L, const char *name, const char *value);
/* Pushes key and value, then lua_settable(index) with the index as given:
 * -3 names the table that was on top before the call. Net stack 0. */
LUADSL_API void luautils_addIntEntryToTable(struct lua_State *L, int index, const char *key, int32_t value);
/* Deletes `key` from the table in stack slot 1. Net stack 0. */
LUADSL_API void luautils_removeEntryFromTable(struct lua_State *L, const char *key);
/* Reads table-on-top[key] as a string; the value stays on the stack (+1)
 * and the text is valid while it does. Raises on a missing or non-string. */
LUADSL_API const char *luautils_getStringFromTable(struct lua_State *L, const char *key);
/* Reads table-on-top[key] as a 32-bit integer. Net stack 0. Raises on a
 * missing or non-integer value. */
LUADSL_API int32_t luautils_getIntFromTable(struct lua_State *L, const char *key);

LUADSL_EXTERN_C_END

#endif
