/* The localized value-list builder shared by the negotiated values and the
 * error counters. */
#include "localize.h"
#include "luadsl_internal.h"
#include "slab.h"

/* Set when a row received values, cleared by an emitted spacer of title id
 * 0. It carries over from one list to the next, whichever query built it. */
bool g_luadsl_values_seen = false;

enum {
    TITLE_SPACER = 0,          /* shown only after a row with values */
    TITLE_OPTIONAL_SPACER = 1, /* shown only with the optional rows */
    TITLE_OPTIONAL_HEADING_A = 3731,
    TITLE_OPTIONAL_HEADING_B = 3732,
};

static bool row_is_optional(int32_t title_id)
{
    return title_id == TITLE_OPTIONAL_SPACER || title_id == TITLE_OPTIONAL_HEADING_A ||
           title_id == TITLE_OPTIONAL_HEADING_B;
}

/* Calls the row's converter for every line, which leaves one value per line
 * on the stack. Returns how many of them are not nil. */
static int push_line_values(lua_State *L, const uint8_t *first_line, int line_stride, luadsl_value_fn converter,
                            int line_count)
{
    int values = 0;
    for (int i = 0; i < line_count; ++i) {
        converter(L, first_line + static_cast<ptrdiff_t>(i) * line_stride);
        if (lua_type(L, -1) != LUA_TNIL)
            ++values;
    }
    return values;
}

/* With the line values at `first_value` onwards and the row table on top:
 * stores the row's `val` table, keyed by line number, lines without a value
 * left out. */
static void store_row_values(lua_State *L, int first_value, int line_count)
{
    lua_createtable(L, line_count, 0);
    for (int i = 0; i < line_count; ++i) {
        if (lua_type(L, first_value + i) == LUA_TNIL)
            continue;
        lua_pushvalue(L, first_value + i);
        lua_rawseti(L, -2, i + 1);
    }
    lua_setfield(L, -2, "val");
}

void luadsl_store_text(lua_State *L, const char *key, char *text, void (*release)(char *text))
{
    const size_t length = text != nullptr ? strlen(text) : 0;
    if (text == nullptr || length >= LUADSL_TEXT_COPY_SIZE) {
        luautils_push_field_string(L, key, text);
        release(text);
        return;
    }
    char copy[LUADSL_TEXT_COPY_SIZE];
    memcpy(copy, text, length + 1);
    release(text);
    luadsl_set_field_text(L, key, copy, length);
}

static void release_tracked(char *text) { slab_cbcontext_free(text, __FILE__, __LINE__); }

/* Stores the text under `key` of the table on top (a NULL text stores
 * nothing) and releases it. */
static void store_text(lua_State *L, const char *key, char *text) { luadsl_store_text(L, key, text, release_tracked); }

void luadsl_push_value_list(lua_State *L, const void *first_line, int line_stride, const luadsl_value_entry_t *rows,
                            int row_count, int line_count, uint8_t show_optional_rows)
{
    /* The records hold two lines and no more can be read: a larger count
     * reported by the status library is taken as the maximum. */
    if (line_count > LUADSL_MAX_LINES)
        line_count = LUADSL_MAX_LINES;
    if (line_count < 0)
        line_count = 0;
    const uint8_t *lines = static_cast<const uint8_t *>(first_line);

    lua_createtable(L, row_count > 0 ? row_count : 0, 0);
    const int list = lua_gettop(L);
    const int first_value = list + 1;
    int32_t n = 1;
    /* A row held back leaves its row table under n until the next row stores
     * there. Without values that table is empty, and it is made only if no
     * row stores under n after it (held_back); one with values is stored at
     * once (stored), and a dropped row's nil removes it. */
    bool held_back = false;
    bool stored = false;
    for (int r = 0; r < row_count; ++r) {
        const luadsl_value_entry_t *row = &rows[r];
        const bool may_show = show_optional_rows != 0 || !row_is_optional(row->title_id);

        bool has_values = false;
        if (row->converter != nullptr) {
            if (push_line_values(L, lines, line_stride, row->converter, line_count) == 0) {
                /* No line has a value: the row is dropped, nil goes under
                 * n (no table is made for it) and n goes to the next row. */
                lua_settop(L, list);
                if (stored) {
                    lua_pushnil(L);
                    lua_rawseti(L, list, n);
                }
                held_back = false;
                stored = false;
                continue;
            }
            has_values = true;
            g_luadsl_values_seen = true;
        }

        if (may_show && row->title_id == TITLE_SPACER) {
            if (!g_luadsl_values_seen) {
                held_back = true; /* has_values would have set the flag */
                continue;
            }
            g_luadsl_values_seen = false;
        } else if (!may_show && !has_values) {
            held_back = true;
            continue;
        }

        /* The row table: title, unit and val as far as they come. */
        lua_createtable(L, 0, (may_show ? 1 : 0) + (may_show && row->unit_id != 0 ? 1 : 0) + (has_values ? 1 : 0));
        if (has_values)
            store_row_values(L, first_value, line_count);
        held_back = false;
        if (!may_show) {
            /* Held back with its values: stored under n for the next row
             * to replace. */
            lua_rawseti(L, list, n);
            lua_settop(L, list);
            stored = true;
            continue;
        }
        char *title = row->title_id == TITLE_SPACER || row->title_id == TITLE_OPTIONAL_SPACER
                          ? slab_dstrdup("", __FILE__, __LINE__)
                          : Localize_WithTypes(row->title_id, "");
        store_text(L, "title", title);
        char *unit = row->unit_id != 0 ? Localize_WithTypes(row->unit_id, "") : nullptr;
        store_text(L, "unit", unit);

        lua_rawseti(L, list, n);
        lua_settop(L, list);
        stored = false;
        ++n;
    }
    if (held_back) {
        lua_createtable(L, 0, 0);
        lua_rawseti(L, list, n);
    }
}

int luadsl_value_list_query(lua_State *L, const luadsl_value_query_t *query, void *record)
{
    /* The queries take no argument; a call with any is not answered. */
    if (lua_gettop(L) != 0) {
        lua_createtable(L, 0, 0);
        return 1;
    }
    if (query->call(g_libbb_handle, record) != LIBBB_SUCCESS) {
        LUADSL_LOG_ERR("MAIN", "%s", query->log_text);
        lua_createtable(L, 0, 0);
        return 1;
    }
    const uint8_t *line_1 = static_cast<const uint8_t *>(record) + query->first_line_offset;
    const uint8_t show_optional_rows = query->show_optional(line_1) ? 1 : 0;
    if (query->has_data != nullptr && !query->has_data(line_1)) {
        lua_createtable(L, 0, 0);
        return 1;
    }
    const uint16_t line_count = luadsl_read<uint16_t>(record, query->line_count_offset);
    int row_count = 0;
    const luadsl_value_entry_t *rows = query->rows(&row_count);
    luadsl_push_value_list(L, line_1, query->line_stride, rows, row_count, line_count, show_optional_rows);
    return 1;
}
