/* The module's Lua functions (registered by luaopen_libluadsl). */
#ifndef LUADSL_QUERIES_H
#define LUADSL_QUERIES_H

/* Entry points in Lua's C function form: arguments are read from the stack of L, and the int
   returned is the number of results left on it. The forward declaration spares includers the Lua
   headers. */
struct lua_State;

int luadsl_lua_getErrorCounters(struct lua_State *L);
int luadsl_lua_getNegotiatedValues(struct lua_State *L);
int luadsl_lua_getOverviewStatus(struct lua_State *L);
int luadsl_lua_getEquipmentInfo(struct lua_State *L);
int luadsl_lua_getSpectrum(struct lua_State *L);
int luadsl_lua_getSmartDsl(struct lua_State *L);
int luadsl_lua_getDrDsl(struct lua_State *L);
int luadsl_lua_getLongTimeStats(struct lua_State *L);
int luadsl_lua_getBondedInfo(struct lua_State *L);
int luadsl_lua_getDpmStatus(struct lua_State *L);
int luadsl_lua_setDpmStatus(struct lua_State *L);
int luadsl_lua_setPsdMode(struct lua_State *L);

#endif
