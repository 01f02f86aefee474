/* getOverviewStatus: rates, annex, operating mode text, showtime, state, time
 * in state and the upstream PSD mask of one line; and the VDSL2 / G.fast
 * profile text shared with the negotiated values. */
#include <stdio.h>

#include "luadsl_internal.h"
#include "luadsl_queries.h"

// Describes one line's status to Lua as a set of named values. The getter clears an overview
// record and passes it with k_query to the shared luadsl_keyed_query; k_query joins the library
// call to the map of names and converters. Values made from several fields, such as the mode text,
// use converters that take the whole record, while the others point at a single field. The line
// state steers much of the output: rates and the detailed VDSL2 and G.fast texts depend on
// showtime. The profile lookup also serves the negotiated values, which pass it a different record
// type.
#define LUADSL_MODE_TEXT_SIZE 128
// The longest text is "ADLU-65535", 11 bytes with its NUL.
#define OVERVIEW_PSD_TEXT_SIZE 16

typedef libbb_dsl_overview_status_t overview_t;

// The two states that change the output: 5 can suppress MODE, and 6 opens the rates and the
// detailed mode texts.
enum {
    OVERVIEW_STATE_RTDL = 5,
    OVERVIEW_STATE_SHOWTIME = 6,
};

enum {
    OVERVIEW_MODE_NONE = 0,
    OVERVIEW_MODE_ADSL2 = 5,
    OVERVIEW_MODE_ADSL2PLUS = 6,
    OVERVIEW_MODE_VDSL2 = 7,
    OVERVIEW_MODE_GFAST = 8,
};

// Must equal the bits of the J and M rows in k_annexes, which hold the same numbers as plain
// literals.
enum {
    OVERVIEW_ANNEX_J = 16,
    OVERVIEW_ANNEX_M = 64,
};

#define OVERVIEW_VECTORING_G9935 0x0202
#define OVERVIEW_REACH_LONG 4
#define OVERVIEW_NO_MODE_TEXT " --- "
#define OVERVIEW_VDSL2_TEXT "VDSL2"
#define OVERVIEW_GFAST_TEXT "G.fast (ITU G.9701)"

/* ---- code tables -------------------------------------------------------------- */

typedef struct overview_annex {
    uint8_t bit;
    const char *letter;    /* ANNEX */
    const char *mode_text; /* annex part of MODE */
} overview_annex_t;

// Each row stands for one bit. A byte with two bits set, such as 3, matches none and counts as
// unknown.
static const overview_annex_t k_annexes[] = {
    {1, "A", "Annex A"},  {2, "B", "Annex B"},  {4, "C", "Annex C"},
    {16, "J", "Annex J"}, {32, "L", "Annex L"}, {64, "M", "Annex M"},
};

typedef struct overview_adsl_standard {
    uint8_t mode;
    const char *text;
} overview_adsl_standard_t;

// Mode codes missing here and not handled as VDSL2 or G.fast, such as 4, end up with the dashes
// text.
static const overview_adsl_standard_t k_adsl_standards[] = {
    {3, "ADSL (ITU G.992.1)"},
    {5, "ADSL 2 (ITU G.992.3)"},
    {6, "ADSL 2+ (ITU G.992.5)"},
};

typedef struct overview_profile {
    uint8_t mode;
    uint8_t profile;
    const char *text;
} overview_profile_t;

// Mode and profile form the key together: profile 32 is "106a" in mode 8 but has no name in mode
// 7.
static const overview_profile_t k_profiles[] = {
    {7, 1, "8a"},    {7, 2, "8b"},    {7, 3, "8c"},    {7, 4, "8d"},    {7, 5, "12a"},
    {7, 6, "12b"},   {7, 7, "17a"},   {7, 8, "30a"},   {7, 9, "35b"},   {8, 32, "106a"},
    {8, 33, "212a"}, {8, 34, "106b"}, {8, 35, "212b"}, {8, 36, "106c"}, {8, 37, "212c"},
};

/* The row of a single annex bit, or NULL for any other value. */
static const overview_annex_t *overview_find_annex(uint8_t bit)
{
    // The row has to be bound by reference, because its address is returned; the address of a loop
    // copy would dangle.
    for (const overview_annex_t &row : k_annexes)
        if (row.bit == bit)
            return &row;
    return nullptr;
}

static const char *overview_find_adsl_standard(uint8_t mode)
{
    for (const overview_adsl_standard_t &row : k_adsl_standards)
        if (row.mode == mode)
            return row.text;
    return nullptr;
}

const char *luadsl_common_profile2str(const void *record, int flag)
{
    // The record may also be a line of the negotiated info, so mode and profile must lie at these
    // same offsets in both types.
    const uint8_t mode = luadsl_read<uint8_t>(record, offsetof(overview_t, mode));
    const uint8_t profile = luadsl_read<uint8_t>(record, offsetof(overview_t, profile));
    // For other modes the result is empty even with flag 1; the flag matters only for an unlisted
    // profile in mode 7 or 8.
    if (mode != OVERVIEW_MODE_VDSL2 && mode != OVERVIEW_MODE_GFAST)
        return "";
    for (const overview_profile_t &row : k_profiles)
        if (row.mode == mode && row.profile == profile)
            return row.text;
    // The result is never null, so callers can hand it straight to a "%s" format.
    return flag == 1 ? "Unknown" : "";
}

/* ---- converters (each gets the whole record) ---------------------------------- */

/* Rates only in SHOWTIME: selector 1 downstream, 0 upstream. */
static int overview_push_act_data_rate(lua_State *L, const void *data, uint32_t selector)
{
    // Outside showtime, or with another selector, the rate stays 0 and is pushed as the number 0,
    // not as nil.
    int32_t rate = 0;
    if (luadsl_read<int32_t>(data, offsetof(overview_t, line_state)) == OVERVIEW_STATE_SHOWTIME) {
        if (selector == 1)
            rate = luadsl_read<int32_t>(data, offsetof(overview_t, act_data_rate_ds));
        else if (selector == 0)
            rate = luadsl_read<int32_t>(data, offsetof(overview_t, act_data_rate_us));
    }
    luadsl_push_i32(L, rate);
    return LUADSL_PUSH_OK;
}

static int overview_push_annex(lua_State *L, const void *data, uint32_t)
{
    // The selector is unused, so both columns show the same letter, or "UNKNOWN" when the byte is
    // not a single listed bit.
    const overview_annex_t *annex = overview_find_annex(luadsl_read<uint8_t>(data, offsetof(overview_t, annex)));
    lua_pushstring(L, annex != nullptr ? annex->letter : "UNKNOWN");
    return LUADSL_PUSH_OK;
}

static int overview_push_mode(lua_State *L, const void *data, uint32_t)
{
    const int32_t state = luadsl_read<int32_t>(data, offsetof(overview_t, line_state));
    const uint8_t mode = luadsl_read<uint8_t>(data, offsetof(overview_t, mode));
    const overview_annex_t *annex = overview_find_annex(luadsl_read<uint8_t>(data, offsetof(overview_t, annex)));
    const bool showtime = state == OVERVIEW_STATE_SHOWTIME;
    const char *adsl = overview_find_adsl_standard(mode);
    char text[LUADSL_MODE_TEXT_SIZE];

    // Without a mode the annex text stands alone: annex 1 in a state other than 5 gives "Annex A",
    // and an unknown annex gives the dashes.
    if (mode == OVERVIEW_MODE_NONE) {
        /* While the line retrains without a mode, MODE is left out. */
        if (state == OVERVIEW_STATE_RTDL)
            lua_pushnil(L);
        else
            lua_pushstring(L, annex != nullptr ? annex->mode_text : OVERVIEW_NO_MODE_TEXT);
        return LUADSL_PUSH_OK;
    }
    // The ADSL texts do not depend on showtime. Mode 5 with annex 64 gives "ADSL 2 (ITU G.992.3)
    // Annex M".
    if (adsl != nullptr) {
        if (annex != nullptr)
            snprintf(text, sizeof text, "%s %s", adsl, annex->mode_text);
        else
            snprintf(text, sizeof text, "%s", adsl);
    } else if (mode == OVERVIEW_MODE_VDSL2 && showtime) {
        const bool long_reach = luadsl_read<int32_t>(data, offsetof(overview_t, reach_mode)) == OVERVIEW_REACH_LONG;
        const bool vectoring =
            luadsl_read<uint16_t>(data, offsetof(overview_t, vectoring_status)) == OVERVIEW_VECTORING_G9935;
        // With profile 7, reach mode 4 and matching vectoring status this gives "VDSL2 Long Reach
        // 17a G.Vector (ITU G.993.5)". Before showtime the branch below leaves out the profile and
        // the details.
        snprintf(text, sizeof text, "%s%s %s %s", OVERVIEW_VDSL2_TEXT, long_reach ? " Long Reach" : "",
                 luadsl_common_profile2str(data, 0), vectoring ? "G.Vector (ITU G.993.5)" : "(ITU G.993.2)");
    } else if (mode == OVERVIEW_MODE_VDSL2) {
        snprintf(text, sizeof text, "%s", OVERVIEW_VDSL2_TEXT);
    } else if (mode == OVERVIEW_MODE_GFAST && showtime) {
        // Profile 32 gives "G.fast (ITU G.9701) 106a".
        snprintf(text, sizeof text, "%s %s", OVERVIEW_GFAST_TEXT, luadsl_common_profile2str(data, 0));
    } else if (mode == OVERVIEW_MODE_GFAST) {
        snprintf(text, sizeof text, "%s", OVERVIEW_GFAST_TEXT);
    } else {
        snprintf(text, sizeof text, "%s", OVERVIEW_NO_MODE_TEXT);
    }
    lua_pushstring(L, text);
    return LUADSL_PUSH_OK;
}

/* The upstream PSD mask of ADSL2 / ADSL2+ in annex M or J, DS column only. */
static int overview_push_psd_submode_mask(lua_State *L, const void *data, uint32_t selector)
{
    const uint8_t mode = luadsl_read<uint8_t>(data, offsetof(overview_t, mode));
    const uint16_t mask = luadsl_read<uint16_t>(data, offsetof(overview_t, psd_submode_mask));
    const uint8_t annex = luadsl_read<uint8_t>(data, offsetof(overview_t, annex));
    const bool adsl2 = mode == OVERVIEW_MODE_ADSL2 || mode == OVERVIEW_MODE_ADSL2PLUS;

    // All conditions must hold together. The selector is compared with 1, so the column whose map
    // entry carries 0 gets nil.
    if (!adsl2 || mask == 0 || (annex != OVERVIEW_ANNEX_M && annex != OVERVIEW_ANNEX_J) || selector != 1) {
        lua_pushnil(L);
        return LUADSL_PUSH_OK;
    }
    char text[OVERVIEW_PSD_TEXT_SIZE];
    // The test above has left only annex M and J, so the else branch can mean J alone. Mask 32
    // gives "EU-32" or "ADLU-32".
    if (annex == OVERVIEW_ANNEX_M)
        snprintf(text, sizeof text, "EU-%u", static_cast<unsigned>(mask));
    else
        snprintf(text, sizeof text, "ADLU-%u", static_cast<unsigned>(mask));
    lua_pushstring(L, text);
    return LUADSL_PUSH_OK;
}

/* ---- map ------------------------------------------------------------------------ */

#define OVERVIEW_AT(field) static_cast<int32_t>(offsetof(overview_t, field))

// Each row holds two pairs of offset and selector. The rate rows repeat one selector, so the name
// fixes the direction; PSD_SUBMODE_MASK has 0 and then 1, so only its second pair can yield text.
static const luadsl_map_entry_t luadsl_overview_status_map[] = {
    {"ACT_DATA_RATE_DS", LUADSL_OFFSET_WHOLE, 1, LUADSL_OFFSET_WHOLE, 1, overview_push_act_data_rate},
    {"ACT_DATA_RATE_US", LUADSL_OFFSET_WHOLE, 0, LUADSL_OFFSET_WHOLE, 0, overview_push_act_data_rate},
    {"ANNEX", LUADSL_OFFSET_WHOLE, 0, LUADSL_OFFSET_WHOLE, 1, overview_push_annex},
    {"MODE", LUADSL_OFFSET_WHOLE, 0, LUADSL_OFFSET_WHOLE, 1, overview_push_mode},
    {"SHOWTIME", OVERVIEW_AT(showtime), 4, OVERVIEW_AT(showtime), 4, luadsl_push_int_to_lua},
    {"STATE", OVERVIEW_AT(line_state), 1, OVERVIEW_AT(line_state), 1, luadsl_bondedInfo_convert_state_to_string},
    {"TIME_IN_STATE", OVERVIEW_AT(time_in_state), 4, OVERVIEW_AT(time_in_state), 4, luadsl_push_int_to_lua},
    {"PSD_SUBMODE_MASK", LUADSL_OFFSET_WHOLE, 0, LUADSL_OFFSET_WHOLE, 1, overview_push_psd_submode_mask},
};

// The count pointer is written unchecked and must be valid; the map itself is static.
const luadsl_map_entry_t *luadsl_getDslOverviewStatusMap(int *count)
{
    *count = static_cast<int>(sizeof luadsl_overview_status_map / sizeof luadsl_overview_status_map[0]);
    return luadsl_overview_status_map;
}

/* ---- getter --------------------------------------------------------------------- */

static int overview_call(libbb_handle_t *handle, void *record, int32_t line_index)
{
    // The record must be an overview_t, and line_index picks the line it is filled for.
    return libbb_get_dsl_overview_status(handle, static_cast<overview_t *>(record), LIBBB_ARG_A, LIBBB_ARG_B,
                                         line_index);
}

static const luadsl_keyed_query_t k_query = {overview_call, luadsl_getDslOverviewStatusMap, "overview status failed",
                                             nullptr};

int luadsl_lua_getOverviewStatus(lua_State *L)
{
    overview_t record;
    memset(&record, 0, sizeof record);
    // Set after the clearing, which would overwrite it. If the library fills in nothing, -1
    // matches neither state tested above, so the rates stay 0.
    record.line_state = -1;
    return luadsl_keyed_query(L, &k_query, &record);
}
