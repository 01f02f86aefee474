/* getBondedInfo: the bonding view of the connection. Without a status
 * handle the table is built from the preset record. */
#include "luadsl_internal.h"
#include "luadsl_queries.h"

typedef libbb_dsl_bonded_info_t bonded_t;

enum {
    BONDED_STATE_RTDL = 5,
    BONDED_STATE_SHOWTIME = 6,
    BONDED_PORT_OFF = 7,
    BONDED_PORT_NONE = 8,
};

#define BONDED_PARAM_UNUSED UINT32_MAX /* the parameter word -1 */

static const char *const bonded_port_state_names[9] = {
    "IDLE", "INIT", "NO_CABLE", "YES_CABLE", "HS", "RTDL", "SHOWTIME", "OFF", "NONE",
};

/* ---- converters ------------------------------------------------------------------ */

static int bonded_push_ports(lua_State *L, const void *, uint32_t)
{
    luadsl_push_i32(L, 1);
    return LUADSL_PUSH_OK;
}

/* Rates only in SHOWTIME: selector 1 downstream, 0 upstream. */
static int bonded_push_act_data_rate(lua_State *L, const void *data, uint32_t selector)
{
    int32_t rate = 0;
    if (luadsl_read<uint8_t>(data, offsetof(bonded_t, line_state)) == BONDED_STATE_SHOWTIME) {
        if (selector == 1)
            rate = luadsl_read<int32_t>(data, offsetof(bonded_t, act_data_rate_ds));
        else if (selector == 0)
            rate = luadsl_read<int32_t>(data, offsetof(bonded_t, act_data_rate_us));
    }
    luadsl_push_i32(L, rate);
    return LUADSL_PUSH_OK;
}

/* A length estimate below 1 means none: the key is left out. */
static int bonded_push_line_length_estimate(lua_State *L, const void *data, uint32_t)
{
    const int16_t estimate = luadsl_read<int16_t>(data, offsetof(bonded_t, line_length_estimate));
    if (estimate >= 1)
        luadsl_push_i32(L, estimate);
    else
        lua_pushnil(L);
    return LUADSL_PUSH_OK;
}

/* The state of the listed port: RTDL and SHOWTIME as they are; otherwise a
 * port with bonding off on a line in RTDL or SHOWTIME is OFF. */
static int bonded_push_port_state_list(lua_State *L, const void *data, uint32_t)
{
    const int32_t port = luadsl_read<int32_t>(data, offsetof(bonded_t, port_state));
    const uint8_t line = luadsl_read<uint8_t>(data, offsetof(bonded_t, line_state));
    const bool bonding = luadsl_read<uint8_t>(data, offsetof(bonded_t, bonding_active)) != 0;
    const bool line_up = line == BONDED_STATE_RTDL || line == BONDED_STATE_SHOWTIME;

    /* The order decides: RTDL and SHOWTIME keep their name before the
     * bonding test, the other codes after it. */
    int32_t name = BONDED_PORT_NONE;
    if (port > BONDED_STATE_SHOWTIME)
        name = BONDED_PORT_NONE;
    else if (port == BONDED_STATE_RTDL || port == BONDED_STATE_SHOWTIME)
        name = port; // NOLINT(bugprone-branch-clone)
    else if (!bonding && line_up)
        name = BONDED_PORT_OFF;
    else if (port >= 0)
        name = port;

    lua_createtable(L, 1, 0);
    luadsl_push_i32(L, 1);
    lua_pushstring(L, bonded_port_state_names[name]);
    lua_settable(L, -3);
    return LUADSL_PUSH_OK;
}

/* ---- map --------------------------------------------------------------------------- */

#define BONDED_AT(field) static_cast<int32_t>(offsetof(bonded_t, field))

static const luadsl_map_entry_t luadsl_bonded_info_map[] = {
    {"PORTS", LUADSL_OFFSET_WHOLE, BONDED_PARAM_UNUSED, LUADSL_OFFSET_WHOLE, BONDED_PARAM_UNUSED, bonded_push_ports},
    {"STATE", BONDED_AT(line_state), 1, BONDED_AT(line_state), 1, luadsl_bondedInfo_convert_state_to_string},
    {"PORT_STATE_LIST", LUADSL_OFFSET_WHOLE, 0, LUADSL_OFFSET_WHOLE, 1, bonded_push_port_state_list},
    {"BONDING_STATUS", BONDED_AT(bonding_active), 1, BONDED_AT(bonding_active), 1, luadsl_push_bool_to_lua},
    {"ACT_DATA_RATE_DS", LUADSL_OFFSET_WHOLE, 1, LUADSL_OFFSET_WHOLE, 1, bonded_push_act_data_rate},
    {"ACT_DATA_RATE_US", LUADSL_OFFSET_WHOLE, 0, LUADSL_OFFSET_WHOLE, 0, bonded_push_act_data_rate},
    {"LINE_LENGTH_ESTIMATE", LUADSL_OFFSET_WHOLE, BONDED_PARAM_UNUSED, LUADSL_OFFSET_WHOLE, BONDED_PARAM_UNUSED,
     bonded_push_line_length_estimate},
};

const luadsl_map_entry_t *luadsl_getBondedInfoMap(int *count)
{
    *count = static_cast<int>(sizeof luadsl_bonded_info_map / sizeof luadsl_bonded_info_map[0]);
    return luadsl_bonded_info_map;
}

/* ---- getter ---------------------------------------------------------------------- */

/* Without a handle there is nothing to ask: the preset record is shown. */
static int bonded_call(libbb_handle_t *handle, void *record, int32_t)
{
    if (handle == nullptr)
        return LIBBB_SUCCESS;
    return libbb_get_dsl_bonded_info(handle, static_cast<bonded_t *>(record), LIBBB_ARG_A, LIBBB_ARG_B);
}

static const luadsl_keyed_query_t k_query = {bonded_call, luadsl_getBondedInfoMap, "bonded info failed", nullptr};

int luadsl_lua_getBondedInfo(lua_State *L)
{
    bonded_t record;
    memset(&record, 0, sizeof record);
    record.port_state = -1;
    record.reserved_word_36 = -1;
    record.reserved_word_64 = -1;
    return luadsl_keyed_query(L, &k_query, &record);
}
