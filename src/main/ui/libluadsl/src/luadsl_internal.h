/* Module-internal declarations: globals, the log, the keyed-query frame and
 * the value-list builder. Nothing here is exported. */
#ifndef LUADSL_INTERNAL_H
#define LUADSL_INTERNAL_H

#include <stdint.h>
#include <string.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "libbb.h"
#include "lua_compat.h"
#include "luadsl.h"
#include "luadsl_number_text.h"

#define LUADSL_LOG_PATH "/var/log/lib_lua_dsl.log"
#define LUADSL_LOG_EXIT_STATUS 5
#define LUADSL_ERRBUF_SIZE 255

extern libbb_handle_t *g_libbb_handle;
extern bool g_luadsl_values_seen;
extern const char *const luadsl_line_state_names[8];

/* One error line "[time] [TAG][ERR]message" (or "[lib_lua_dsl TAG][ERR]message"
 * without a clock), flushed; nothing while the log stream is NULL. */
void luadsl_log_err(const char *tag, const char *format, ...) __attribute__((format(printf, 2, 3)));
#define LUADSL_LOG_ERR(tag, ...) luadsl_log_err(tag, __VA_ARGS__)

/* Pushes an int32 as a Lua integer: every integer the module hands to Lua is
 * a 32-bit signed value. */
static inline void luadsl_push_i32(lua_State *L, int32_t value) { lua_pushinteger(L, static_cast<lua_Integer>(value)); }

/* lua_tointeger narrowed to int32 with defined results for every number:
 * truncation toward zero, saturation at the int32 limits, 0 for NaN and for
 * a value that is no number. */
int32_t luadsl_to_int32(lua_State *L, int idx);

/* The line index (line number minus one) without signed overflow: INT32_MIN
 * gives INT32_MAX. */
static inline int32_t luadsl_line_index(int32_t line) { return static_cast<int32_t>(static_cast<uint32_t>(line) - 1u); }

/* ---- keyed queries ---------------------------------------------------------- */

/* Calls the query's status function with the handle and the record; a
 * per-line call adds `line_index`, the others ignore it. */
typedef int (*luadsl_status_call_fn)(libbb_handle_t *handle, void *record, int32_t line_index);
typedef const luadsl_map_entry_t *(*luadsl_map_fn)(int *count);

typedef struct luadsl_keyed_query_desc {
    luadsl_status_call_fn call;
    luadsl_map_fn map;
    const char *log_text; /* MAIN line when the call fails */
    /* Optional: a filled record that has nothing to show gives an empty table
     * without a log line. */
    bool (*has_data)(const void *record);
} luadsl_keyed_query_t;

/* The getter frame of the keyed queries: checks (line, dir), calls the
 * status function, builds the table or logs and returns an empty one. The
 * caller has cleared and preset `record`. Returns 1 (one result). */
int luadsl_keyed_query(lua_State *L, const luadsl_keyed_query_t *query, void *record);

/* Leaves one new table on top: one key per map row for the request's
 * direction; a row whose converter refuses is left out. Returns 0. */
int luadsl_build_keyed_table(const luadsl_request_t *req, const luadsl_map_entry_t *rows, int32_t count);

/* ---- value lists ------------------------------------------------------------ */

/* Stores a text of known length under `key` of the table on top: what
 * luautils_push_field_string does with a text that is not NULL, without
 * measuring it again. */
static inline void luadsl_set_field_text(lua_State *L, const char *key, const char *text, size_t length)
{
    lua_pushlstring(L, text, length);
    lua_setfield(L, -2, key);
}

/* table-on-top[key] = "%u" of the value. */
static inline void luadsl_set_field_u32(lua_State *L, const char *key, uint32_t value)
{
    char text[LUADSL_NUMBER_TEXT_SIZE];
    const size_t length = luadsl_text_u32(text, value);
    luadsl_set_field_text(L, key, text, length);
}

/* table-on-top[key] = "%i" of the value. */
static inline void luadsl_set_field_i32(lua_State *L, const char *key, int32_t value)
{
    char text[LUADSL_NUMBER_TEXT_SIZE];
    const size_t length = luadsl_text_i32(text, value);
    luadsl_set_field_text(L, key, text, length);
}

/* Stores an owned text (NULL: nothing) under `key` of the table on top with
 * luautils_push_field_string, and releases it with `release` (called once,
 * also for NULL). The push can raise Lua's memory error, whose longjmp would
 * skip the release: a text shorter than LUADSL_TEXT_COPY_SIZE is copied to
 * the C stack and released before the push; a longer one is pushed first. */
#define LUADSL_TEXT_COPY_SIZE 1024
void luadsl_store_text(lua_State *L, const char *key, char *text, void (*release)(char *text));

void luadsl_push_value_list(lua_State *L, const void *first_line, int line_stride, const luadsl_value_entry_t *rows,
                            int row_count, int line_count, uint8_t show_optional_rows);

/* Calls the query's status function with the handle and the record. */
typedef int (*luadsl_list_call_fn)(libbb_handle_t *handle, void *record);
typedef const luadsl_value_entry_t *(*luadsl_rows_fn)(int *count);

/* A value-list query: a record of a uint16 line count and up to two line
 * records, one row table. */
typedef struct luadsl_value_query_desc {
    luadsl_list_call_fn call;
    luadsl_rows_fn rows;
    const char *log_text;     /* MAIN line when the call fails */
    size_t line_count_offset; /* of the uint16 line count in the record */
    size_t first_line_offset; /* of line 1's record */
    int line_stride;          /* bytes from one line record to the next */
    /* Line 1's markers: whether the optional rows are shown. */
    bool (*show_optional)(const void *line_1);
    /* Optional: a line 1 with nothing to show gives an empty table without
     * a log line. */
    bool (*has_data)(const void *line_1);
} luadsl_value_query_t;

/* The getter frame of the value-list queries: a call with any argument is
 * not answered (one empty table, no status call); otherwise the status call,
 * then the list, or the log line and an empty table. The caller has cleared
 * and preset `record`. Returns 1 (one result). */
int luadsl_value_list_query(lua_State *L, const luadsl_value_query_t *query, void *record);

/* ---- reading records -------------------------------------------------------- */

/* Fields are read with memcpy at their offsets: no alignment or aliasing
 * assumption about the record. */
template <typename T>
static inline T luadsl_read(const void *data, size_t offset = 0)
{
    T value;
    memcpy(&value, static_cast<const uint8_t *>(data) + offset, sizeof value);
    return value;
}

#endif
