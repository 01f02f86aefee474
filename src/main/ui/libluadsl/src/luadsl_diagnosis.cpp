/* getDrDsl: the cable diagnosis of one line. getSmartDsl: the expected
 * performance of one line. */
#include "luadsl_internal.h"
#include "luadsl_queries.h"

// Answers two Lua getters, each by filling a cleared library record for one line and turning it
// into a table of named keys. Both hand their record to luadsl_keyed_query, which checks the line
// and direction arguments, runs the call adapter named in the query descriptor and then walks the
// descriptor's map. A map row holds an offset and a parameter for each direction plus one
// converter, so a new key needs a new row and no new control flow. A failed call ends in a log
// line and an empty table.
typedef libbb_dsl_dr_info_t dr_t;
typedef libbb_dsl_smart_status_t smart_t;

#define SMART_INP_GATE_MIN 5             /* INP is reported from this gate value up */
#define DIAG_PARAM_NIL (UINT32_MAX - 1u) /* the parameter word -2 of a nil column */

/* ---- line diagnosis ------------------------------------------------------------------ */

#define DR_AT(field) static_cast<int32_t>(offsetof(dr_t, field))

// The measurement is not split by direction: both column pairs name the same field, so upstream
// and downstream requests show the same value.
static const luadsl_map_entry_t luadsl_dr_map[] = {
    {"MEASURE_ECHO_STATUS", DR_AT(echo_status), 1, DR_AT(echo_status), 1, luadsl_push_u8_to_lua},
    {"CABLE_NOK_DISTANCE", DR_AT(cable_nok_distance), 4, DR_AT(cable_nok_distance), 4, luadsl_push_int_to_lua},
    {"TIME_SINCE_MEASUREMENT", DR_AT(time_since_measurement), 4, DR_AT(time_since_measurement), 4,
     luadsl_push_int_to_lua},
};

const luadsl_map_entry_t *luadsl_getDrMap(int *count)
{
    *count = static_cast<int>(sizeof luadsl_dr_map / sizeof luadsl_dr_map[0]);
    return luadsl_dr_map;
}

static int dr_call(libbb_handle_t *handle, void *record, int32_t line_index)
{
    return libbb_get_dsl_dr_info(handle, static_cast<dr_t *>(record), LIBBB_ARG_A, LIBBB_ARG_B, line_index);
}

static const luadsl_keyed_query_t k_dr_query = {dr_call, luadsl_getDrMap, "dr dsl failed", nullptr};

int luadsl_lua_getDrDsl(lua_State *L)
{
    dr_t record;
    // The frame expects a cleared record; a field the call leaves untouched then reads as 0
    // instead of stack garbage.
    memset(&record, 0, sizeof record);
    return luadsl_keyed_query(L, &k_dr_query, &record);
}

/* ---- expected performance -------------------------------------------------------------- */

static int smart_push_expected_available(lua_State *L, const void *data, uint32_t)
{
    // The flag is shared by both directions, so the selector is ignored and any nonzero byte
    // becomes true.
    lua_pushboolean(L, luadsl_read<uint8_t>(data, offsetof(smart_t, expected_available)) != 0);
    return LUADSL_PUSH_OK;
}

/* Downstream INP in tenths, divided in single precision. */
static int smart_push_expected_inp(lua_State *L, const void *data, uint32_t selector)
{
    // A gate value of 4 gives nil and 5 gives a number. The selector test repeats what the map
    // already ensures, as its upstream column is nil.
    if (luadsl_read<uint8_t>(data, offsetof(smart_t, inp_gate)) < SMART_INP_GATE_MIN || selector == 0) {
        lua_pushnil(L);
        return LUADSL_PUSH_OK;
    }
    // A stored 35 becomes 3.5. A stored 33 becomes the float nearest to 3.3, about 3.29999995, and
    // widening it afterwards keeps that difference.
    const float inp = static_cast<float>(luadsl_read<uint16_t>(data, offsetof(smart_t, expected_inp_ds))) / 10.0f;
    lua_pushnumber(L, static_cast<lua_Number>(inp));
    return LUADSL_PUSH_OK;
}

// Selector 0 takes the upstream byte, any other value the downstream one; the map passes 0 and 1.
static int smart_push_expected_analysis(lua_State *L, const void *data, uint32_t selector)
{
    const size_t field =
        selector == 0 ? offsetof(smart_t, expected_analysis_us) : offsetof(smart_t, expected_analysis_ds);
    lua_pushnumber(L, static_cast<lua_Number>(luadsl_read<uint8_t>(data, field)));
    return LUADSL_PUSH_OK;
}

#define SMART_AT(field) static_cast<int32_t>(offsetof(smart_t, field))

static const luadsl_map_entry_t luadsl_smart_map[] = {
    {"EXPECTED_AVAILABLE", LUADSL_OFFSET_WHOLE, 0, LUADSL_OFFSET_WHOLE, 1, smart_push_expected_available},
    {"EXPECTED_ACTUAL_DR", SMART_AT(expected_actual_dr_us), 4, SMART_AT(expected_actual_dr_ds), 4,
     luadsl_push_u32_to_lua},
    {"EXPECTED_DELAY", LUADSL_OFFSET_NIL, DIAG_PARAM_NIL, SMART_AT(expected_delay_ds), 2, luadsl_push_u16_to_lua},
    {"EXPECTED_INP", LUADSL_OFFSET_NIL, DIAG_PARAM_NIL, LUADSL_OFFSET_WHOLE, 1, smart_push_expected_inp},
    {"EXPECTED_MARGIN", SMART_AT(expected_margin_us), 2, SMART_AT(expected_margin_ds), 2, luadsl_push_s16_to_lua},
    {"EXPECTED_ANALYSIS", LUADSL_OFFSET_WHOLE, 0, LUADSL_OFFSET_WHOLE, 1, smart_push_expected_analysis},
};

const luadsl_map_entry_t *luadsl_getSmartMap(int *count)
{
    *count = static_cast<int>(sizeof luadsl_smart_map / sizeof luadsl_smart_map[0]);
    return luadsl_smart_map;
}

static int smart_call(libbb_handle_t *handle, void *record, int32_t line_index)
{
    return libbb_get_dsl_smart_status(handle, static_cast<smart_t *>(record), LIBBB_ARG_A, LIBBB_ARG_B, line_index);
}

// Without a has_data check, a successful call leads to a built table even when the record holds
// nothing but zeros.
static const luadsl_keyed_query_t k_smart_query = {smart_call, luadsl_getSmartMap, "smart status failed", nullptr};

int luadsl_lua_getSmartDsl(lua_State *L)
{
    smart_t record;
    memset(&record, 0, sizeof record);
    return luadsl_keyed_query(L, &k_smart_query, &record);
}
