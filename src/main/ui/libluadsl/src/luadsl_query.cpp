/* The frame shared by the keyed queries: argument parsing, the getter
 * skeleton and the keyed table builder. */
#include <strings.h>

#include "luadsl_internal.h"

int luadsl_parseArguments(lua_State *L, int32_t *dir_and_line)
{
    if (lua_gettop(L) != 2 || !lua_isnumber(L, 1) || !lua_isstring(L, 2))
        return 1;

    int32_t dir = -1;
    int32_t line = luadsl_to_int32(L, 1);
    const char *word = lua_tolstring(L, 2, nullptr);
    if (strlen(word) == 2) {
        /* "NO" selects the US columns, as "US" does. */
        if (strcasecmp(word, "US") == 0)
            dir = LUADSL_DIR_US; // NOLINT(bugprone-branch-clone)
        else if (strcasecmp(word, "DS") == 0)
            dir = LUADSL_DIR_DS;
        else if (strcasecmp(word, "NO") == 0)
            dir = LUADSL_DIR_US;
    }
    dir_and_line[0] = dir;
    dir_and_line[1] = line;

    /* The word is still on the stack while the message is formatted. */
    if (dir == -1)
        luautils_error(L, "Invalid dir=%s parameter! [valid: US,DS,NO] ", word);
    lua_settop(L, -3);
    return line < 2 ? 0 : 2;
}

int luadsl_checkArguments(luadsl_request_t *req)
{
    /* The pair is parsed into an array: direction first, line after it. */
    int32_t dir_and_line[2] = {req->dir, req->line};
    int rc = luadsl_parseArguments(req->L, dir_and_line);
    req->dir = dir_and_line[0];
    req->line = dir_and_line[1];
    if (rc == 0)
        return 0;
    if (rc == 2) {
        lua_createtable(req->L, 0, 0);
        return 1;
    }
    return luautils_error(req->L, "Error parsing arguments: rc=%d!\n", rc);
}

int luadsl_build_keyed_table(const luadsl_request_t *req, const luadsl_map_entry_t *rows, int32_t count)
{
    lua_State *L = req->L;
    const uint8_t *record = static_cast<const uint8_t *>(req->record);
    const bool ds = req->dir == LUADSL_DIR_DS;

    lua_createtable(L, 0, count > 0 ? count : 0);
    const int top = lua_gettop(L); /* every row leaves the stack at the table */
    for (int32_t i = 0; i < count; ++i) {
        const luadsl_map_entry_t *row = &rows[i];
        const int32_t offset = ds ? row->ds_offset : row->us_offset;
        const uint32_t param = ds ? row->ds_param : row->us_param;

        /* A nil value leaves the key out of the table: such a row stores
         * nothing, and its key is not even made. */
        if (offset == LUADSL_OFFSET_NIL)
            continue;
        /* The status is not consulted (a converter may report a non-zero
         * status after pushing its value); what counts is that exactly one
         * value was pushed. One that refused and pushed nothing loses its
         * key, so the stack stays balanced. */
        const uint8_t *data = offset == LUADSL_OFFSET_WHOLE ? record : record + offset;
        row->push(L, data, param);
        if (lua_gettop(L) != top + 1 || lua_isnil(L, -1)) {
            lua_settop(L, top);
            continue;
        }
        lua_setfield(L, -2, row->key);
    }
    return 0;
}

int luadsl_keyed_query(lua_State *L, const luadsl_keyed_query_t *query, void *record)
{
    luadsl_request_t req = {L, LUADSL_DIR_US, 0, record};
    luadsl_checkArguments(&req);

    int rc = query->call(g_libbb_handle, record, luadsl_line_index(req.line));
    if (rc != LIBBB_SUCCESS) {
        LUADSL_LOG_ERR("MAIN", "%s", query->log_text);
        lua_createtable(L, 0, 0);
        return 1;
    }
    if (query->has_data != nullptr && !query->has_data(record)) {
        lua_createtable(L, 0, 0);
        return 1;
    }
    int count = 0;
    const luadsl_map_entry_t *rows = query->map(&count);
    luadsl_build_keyed_table(&req, rows, count);
    return 1;
}
