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

/* With the list, the row number and the row table on the stack: pushes the
 * row's `val` table with one entry per line that has a value. Returns false,
 * and leaves the stack as it was, when no line has one. */
static bool push_row_values(lua_State *L, const uint8_t *first_line, int line_stride, luadsl_value_fn converter,
                            int line_count)
{
    bool has_value[LUADSL_MAX_LINES] = {false, false};

    lua_createtable(L, line_count, 0);
    for (int i = 0; i < line_count; ++i) {
        const uint8_t *line = first_line + static_cast<ptrdiff_t>(i) * line_stride;
        luadsl_push_i32(L, i + 1);
        converter(L, line);
        if (lua_type(L, -1) == LUA_TNIL) {
            lua_settop(L, -3); /* the nil and the line number */
            continue;
        }
        lua_settable(L, -3);
        has_value[i] = true;
    }
    if (!has_value[0] && !has_value[1]) {
        lua_settop(L, -2);
        return false;
    }
    return true;
}

/* Stores the text under `key` of the table on top (a NULL text stores
 * nothing) and releases it. */
static void store_text(lua_State *L, const char *key, char *text)
{
    if (text != nullptr) {
        lua_pushstring(L, text);
        lua_setfield(L, -2, key);
    }
    slab_cbcontext_free(text, __FILE__, __LINE__);
}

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
    int32_t n = 1;
    for (int r = 0; r < row_count; ++r) {
        const luadsl_value_entry_t *row = &rows[r];
        const bool may_show = show_optional_rows != 0 || !row_is_optional(row->title_id);

        luadsl_push_i32(L, n);
        lua_createtable(L, 0, 3);

        if (row->converter != nullptr) {
            if (!push_row_values(L, lines, line_stride, row->converter, line_count)) {
                /* No line has a value: the row is dropped and its number
                 * goes to the next row. */
                lua_settop(L, -2);
                lua_pushnil(L);
                lua_settable(L, -3);
                continue;
            }
            lua_setfield(L, -2, "val");
            g_luadsl_values_seen = true;
        }

        /* A row held back leaves its number to the next row, whose store
         * replaces it. */
        if (!may_show) {
            lua_settable(L, -3);
            continue;
        }

        char *title = nullptr;
        if (row->title_id == TITLE_SPACER) {
            if (!g_luadsl_values_seen) {
                lua_settable(L, -3);
                continue;
            }
            g_luadsl_values_seen = false;
            title = slab_dstrdup("", __FILE__, __LINE__);
        } else if (row->title_id == TITLE_OPTIONAL_SPACER) {
            title = slab_dstrdup("", __FILE__, __LINE__);
        } else {
            title = Localize_WithTypes(row->title_id, "");
        }
        store_text(L, "title", title);

        char *unit = row->unit_id != 0 ? Localize_WithTypes(row->unit_id, "") : nullptr;
        store_text(L, "unit", unit);

        lua_settable(L, -3);
        ++n;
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
