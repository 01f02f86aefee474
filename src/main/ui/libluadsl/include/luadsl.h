/* The exported interface of libluadsl: request and row types, converters,
 * map and row-table accessors. */
#ifndef LUADSL_H
#define LUADSL_H

#include <stdint.h>
#include <stdio.h>

#include "luadsl_api.h"
#include "luautils.h"

struct lua_State;

LUADSL_EXTERN_C_BEGIN

/* ---- request and keyed maps ---------------------------------------------- */

#define LUADSL_DIR_US 0 /* chosen by "US" and "NO" */
#define LUADSL_DIR_DS 1

#define LUADSL_OFFSET_WHOLE (-1) /* converter gets the record start */
#define LUADSL_OFFSET_NIL (-2)   /* nil is pushed, converter not called */

#define LUADSL_PUSH_OK 0
#define LUADSL_PUSH_BAD_SIZE 3

#define LUADSL_LINE_STATE_NONE 7

typedef struct luadsl_request {
    struct lua_State *L;
    int32_t dir;  /* LUADSL_DIR_US or LUADSL_DIR_DS */
    int32_t line; /* as the caller gave it, 1 for the first line */
    void *record;
} luadsl_request_t;

typedef int (*luadsl_push_fn)(struct lua_State *L, const void *data, uint32_t param);

typedef struct luadsl_map_entry {
    const char *key;
    int32_t us_offset;
    uint32_t us_param;
    int32_t ds_offset;
    uint32_t ds_param;
    luadsl_push_fn push;
} luadsl_map_entry_t;

/* Parses (line, dir) from a stack of exactly two values into dir_and_line[0]
 * (direction) and dir_and_line[1] (line). Returns 1 on a malformed stack
 * (untouched), else empties the stack and returns 0 for line < 2 or 2;
 * raises on a bad direction word. */
LUADSL_API int luadsl_parseArguments(struct lua_State *L, int32_t *dir_and_line);
/* 0: go on. 1: an empty table was pushed (line 2 or more). Raises on rc 1. */
LUADSL_API int luadsl_checkArguments(luadsl_request_t *req);

/* Standard converters. */
LUADSL_API int luadsl_push_int_to_lua(struct lua_State *L, const void *data, uint32_t size);
LUADSL_API int luadsl_push_u8_to_lua(struct lua_State *L, const void *data, uint32_t flag);
LUADSL_API int luadsl_push_s8_to_lua(struct lua_State *L, const void *data, uint32_t flag);
LUADSL_API int luadsl_push_u16_to_lua(struct lua_State *L, const void *data, uint32_t size);
LUADSL_API int luadsl_push_s16_to_lua(struct lua_State *L, const void *data, uint32_t size);
LUADSL_API int luadsl_push_u32_to_lua(struct lua_State *L, const void *data, uint32_t size);
LUADSL_API int luadsl_push_string_to_lua(struct lua_State *L, const void *data, uint32_t flag);
LUADSL_API int luadsl_push_bool_to_lua(struct lua_State *L, const void *data, uint32_t flag);
LUADSL_API int luadsl_bondedInfo_convert_state_to_string(struct lua_State *L, const void *data, uint32_t selector);

/* Map accessors: store the row count, return the first row. */
LUADSL_API const luadsl_map_entry_t *luadsl_getDslOverviewStatusMap(int *count);
LUADSL_API const luadsl_map_entry_t *luadsl_getBondedInfoMap(int *count);
LUADSL_API const luadsl_map_entry_t *luadsl_getDslSpectrumMap(int *count);
LUADSL_API const luadsl_map_entry_t *luadsl_getLongTimeStatsMap(int *count);
LUADSL_API const luadsl_map_entry_t *luadsl_getEquipmentInfoMap(int *count);
LUADSL_API const luadsl_map_entry_t *luadsl_getDrMap(int *count);
LUADSL_API const luadsl_map_entry_t *luadsl_getSmartMap(int *count);
LUADSL_API const luadsl_map_entry_t *luadsl_getDpmStatusMap(int *count);

/* VDSL2 / G.fast profile text of a record with the mode code at byte 4 and
 * the profile code at byte 5; "" (or "Unknown" with flag 1) when unlisted. */
LUADSL_API const char *luadsl_common_profile2str(const void *record, int flag);

/* ---- localized value lists ----------------------------------------------- */

#define LUADSL_MAX_LINES 2

/* Pushes exactly one value for one line record: nil, or the value. */
typedef void (*luadsl_value_fn)(struct lua_State *L, const void *line_record);

typedef struct luadsl_value_entry {
    int32_t title_id;          /* 0, 1: spacers; 2 and above: text id */
    int32_t unit_id;           /* 0: no unit */
    luadsl_value_fn converter; /* NULL: heading or spacer */
} luadsl_value_entry_t;

LUADSL_API const luadsl_value_entry_t *luadsl_get_negotiated_values_table(int *count);
LUADSL_API const char *luadsl_negotiated_values_get_toneset(unsigned int tone_set);
LUADSL_API const luadsl_value_entry_t *luadsl_get_error_counter_table(int *count);

/* ---- log ------------------------------------------------------------------ */

/* The log stream; a stream set before the module loads is adopted. */
LUADSL_API extern FILE *g_lib_lua_dsl_LoggingFD;

LUADSL_EXTERN_C_END

#endif
