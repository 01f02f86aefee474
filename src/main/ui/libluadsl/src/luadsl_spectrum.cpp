/* getSpectrum: the per-tone picture of one line (SNR and bit loading, pilots,
 * bands, RFI tones, scale values and the bridge-tap analysis). */
#include <stddef.h>

#include "luadsl_internal.h"
#include "luadsl_queries.h"

#define SPECTRUM_OFF(field) offsetof(libbb_dsl_spectrum_info_t, field)
#define SPECTRUM_TAP_OFF(field) offsetof(libbb_dsl_bridge_tap_t, field)

#define SPECTRUM_MODE_ADSL2PLUS 6
#define SPECTRUM_MODE_VDSL2 7
#define SPECTRUM_MODE_GFAST 8
#define SPECTRUM_PROFILE_30A 8
#define SPECTRUM_ANY_PROFILE (-1)

#define SPECTRUM_LAST_EMPTY_STATE 5 /* RTDL and below: nothing to show yet */

#define SPECTRUM_TAP_MIN_SCORE 50u
#define SPECTRUM_TAP_LOSS_PERCENT 5u /* loss above 5 % of the reference */
#define SPECTRUM_TAP_MAX_HARMONICS 10

static inline uint16_t spectrum_u16(const void *record, size_t offset) { return luadsl_read<uint16_t>(record, offset); }

static inline uint8_t spectrum_mode(const void *record) { return luadsl_read<uint8_t>(record, SPECTRUM_OFF(mode)); }

/* Tone t as a position in a series of groups of `group` tones; no position
 * without a group size. */
static inline uint32_t spectrum_group_of(uint32_t tone, uint16_t group) { return group == 0 ? 0 : tone / group; }

/* ---- MODE ------------------------------------------------------------------- */

static const char *const k_spectrum_mode_names[] = {
    "NO", "MULTI", "T1413", "GDMT", "GLITE", "ADSL2", "ADSL2PLUS", "VDSL2", "GFAST",
};

static int spectrum_push_mode(lua_State *L, const void *record, uint32_t)
{
    const uint8_t mode = spectrum_mode(record);
    const size_t known = sizeof k_spectrum_mode_names / sizeof k_spectrum_mode_names[0];
    lua_pushstring(L, k_spectrum_mode_names[mode < known ? mode : 0]);
    return LUADSL_PUSH_OK;
}

/* ---- per-tone values ---------------------------------------------------------- */

enum spectrum_series {
    SPECTRUM_ACT_SNR,
    SPECTRUM_MAX_SNR,
    SPECTRUM_MIN_SNR,
    SPECTRUM_ACT_BITS,
    SPECTRUM_MAX_BITS,
    SPECTRUM_MIN_BITS,
};

typedef struct spectrum_series_desc {
    size_t ds_array;
    size_t us_array;
    size_t count_field;
    bool is_signed; /* SNR bytes are signed, bit bytes are not */
} spectrum_series_desc_t;

// clang-format off
static const spectrum_series_desc_t k_spectrum_series[] = {
    /* SPECTRUM_ACT_SNR  */ {SPECTRUM_OFF(act_snr_ds), SPECTRUM_OFF(act_snr_us), SPECTRUM_OFF(snr_value_count), true},
    /* SPECTRUM_MAX_SNR  */ {SPECTRUM_OFF(max_snr_ds), SPECTRUM_OFF(max_snr_us), SPECTRUM_OFF(snr_value_count), true},
    /* SPECTRUM_MIN_SNR  */ {SPECTRUM_OFF(min_snr_ds), SPECTRUM_OFF(min_snr_us), SPECTRUM_OFF(snr_value_count), true},
    /* SPECTRUM_ACT_BITS */ {SPECTRUM_OFF(act_bits_ds), SPECTRUM_OFF(act_bits_us), SPECTRUM_OFF(bat_value_count), false},
    /* SPECTRUM_MAX_BITS */ {SPECTRUM_OFF(max_bits_ds), SPECTRUM_OFF(max_bits_us), SPECTRUM_OFF(bat_value_count), false},
    /* SPECTRUM_MIN_BITS */ {SPECTRUM_OFF(min_bits_ds), SPECTRUM_OFF(min_bits_us), SPECTRUM_OFF(bat_value_count), false},
};
// clang-format on

/* One array as a list of `count` values, zeros included. */
template <typename Element>
static void spectrum_push_byte_array(lua_State *L, const uint8_t *array, int count)
{
    lua_createtable(L, count, 0);
    for (int i = 0; i < count; ++i) {
        luadsl_push_i32(L, luadsl_read<Element>(array, static_cast<size_t>(i)));
        lua_rawseti(L, -2, i + 1);
    }
}

/* Two arrays overlaid: the first array's value where it is not zero, else
 * the second array's. */
template <typename Element>
static void spectrum_push_merged_byte_arrays(lua_State *L, const uint8_t *first, const uint8_t *second, int count)
{
    lua_createtable(L, count, 0);
    for (int i = 0; i < count; ++i) {
        Element value = luadsl_read<Element>(first, static_cast<size_t>(i));
        if (value == 0)
            value = luadsl_read<Element>(second, static_cast<size_t>(i));
        luadsl_push_i32(L, value);
        lua_rawseti(L, -2, i + 1);
    }
}

/* G.fast reports each direction on its own; the other modes share one
 * tone space, so both directions show the two arrays merged. */
template <typename Element>
static void spectrum_push_series(lua_State *L, const uint8_t *record, const spectrum_series_desc_t *series,
                                 uint32_t dir, int count)
{
    const uint8_t *ds = record + series->ds_array;
    const uint8_t *us = record + series->us_array;
    if (spectrum_mode(record) == SPECTRUM_MODE_GFAST)
        spectrum_push_byte_array<Element>(L, dir == LUADSL_DIR_US ? us : ds, count);
    else
        spectrum_push_merged_byte_arrays<Element>(L, ds, us, count);
}

template <int Series>
static int spectrum_push_tone_values(lua_State *L, const void *data, uint32_t dir)
{
    const spectrum_series_desc_t *series = &k_spectrum_series[Series];
    const uint8_t *record = static_cast<const uint8_t *>(data);
    uint16_t count = spectrum_u16(record, series->count_field);
    if (count > LIBBB_SPECTRUM_GROUPS)
        count = LIBBB_SPECTRUM_GROUPS;
    if (series->is_signed)
        spectrum_push_series<int8_t>(L, record, series, dir, count);
    else
        spectrum_push_series<uint8_t>(L, record, series, dir, count);
    return LUADSL_PUSH_OK;
}

/* ---- pilots and RFI tones ------------------------------------------------------ */

/* The tones as group positions; tones below the group size are dropped
 * without leaving a hole, and without a group size every tone is. */
static void spectrum_push_tone_positions(lua_State *L, const void *record, size_t tones, int count, uint16_t group)
{
    lua_createtable(L, group == 0 ? 0 : count, 0);
    int key = 1;
    for (int i = 0; i < count && group != 0; ++i) {
        const uint16_t tone = spectrum_u16(record, tones + sizeof(uint16_t) * static_cast<size_t>(i));
        if (tone < group)
            continue;
        luadsl_push_i32(L, tone / group);
        lua_rawseti(L, -2, key++);
    }
}

static int spectrum_push_pilots(lua_State *L, const void *record, uint32_t)
{
    uint16_t count = spectrum_u16(record, SPECTRUM_OFF(pilot_count));
    if (count > LIBBB_SPECTRUM_PILOTS)
        count = LIBBB_SPECTRUM_PILOTS;
    spectrum_push_tone_positions(L, record, SPECTRUM_OFF(pilot_tones), count,
                                 spectrum_u16(record, SPECTRUM_OFF(tones_per_bat_value)));
    return LUADSL_PUSH_OK;
}

static int spectrum_push_rfi(lua_State *L, const void *record, uint32_t)
{
    spectrum_push_tone_positions(L, record, SPECTRUM_OFF(rfi_tones), LIBBB_SPECTRUM_RFI_TONES,
                                 spectrum_u16(record, SPECTRUM_OFF(tones_per_snr_value)));
    return LUADSL_PUSH_OK;
}

/* ---- band configuration -------------------------------------------------------- */

static int spectrum_push_band_config(lua_State *L, const void *record, uint32_t dir)
{
    const size_t bands = dir == LUADSL_DIR_DS ? SPECTRUM_OFF(bands_ds) : SPECTRUM_OFF(bands_us);
    const uint16_t group = spectrum_u16(record, SPECTRUM_OFF(tones_per_bat_value));
    uint16_t count = spectrum_u16(record, SPECTRUM_OFF(band_count));
    if (count > LIBBB_SPECTRUM_BANDS)
        count = LIBBB_SPECTRUM_BANDS;

    lua_createtable(L, count, 0);
    for (int i = 0; i < count; ++i) {
        const size_t band = bands + sizeof(libbb_dsl_band_t) * static_cast<size_t>(i);
        lua_createtable(L, 0, 2);
        luadsl_push_i32(L, static_cast<int32_t>(spectrum_group_of(
                               spectrum_u16(record, band + offsetof(libbb_dsl_band_t, first_tone)), group)));
        lua_setfield(L, -2, "FIRST");
        luadsl_push_i32(L, static_cast<int32_t>(spectrum_group_of(
                               spectrum_u16(record, band + offsetof(libbb_dsl_band_t, last_tone)), group)));
        lua_setfield(L, -2, "LAST");
        lua_rawseti(L, -2, i + 1);
    }
    return LUADSL_PUSH_OK;
}

/* ---- scale values ----------------------------------------------------------------- */

enum spectrum_scale {
    SPECTRUM_SCALE_BAT,
    SPECTRUM_SCALE_SNR,
};

typedef struct spectrum_scale_desc {
    size_t group_field;
    size_t count_field;
} spectrum_scale_desc_t;

static const spectrum_scale_desc_t k_spectrum_scales[] = {
    /* SPECTRUM_SCALE_BAT */ {SPECTRUM_OFF(tones_per_bat_value), SPECTRUM_OFF(bat_value_count)},
    /* SPECTRUM_SCALE_SNR */ {SPECTRUM_OFF(tones_per_snr_value), SPECTRUM_OFF(snr_value_count)},
};

/* The highest frequency a series covers: 512 groups times the tone spacing
 * of the mode, or the fixed band edge of the ADSL family. */
typedef struct spectrum_freq_rule {
    uint8_t mode;
    int16_t profile; /* SPECTRUM_ANY_PROFILE: every profile */
    bool per_group;  /* hertz per tone of a group, else fixed hertz */
    uint32_t hertz;
} spectrum_freq_rule_t;

// clang-format off
static const spectrum_freq_rule_t k_spectrum_freq_rules[] = {
    {SPECTRUM_MODE_VDSL2, SPECTRUM_PROFILE_30A, true, 4416000u}, /* 512 x 8625 Hz */
    {SPECTRUM_MODE_VDSL2, SPECTRUM_ANY_PROFILE, true, 2208000u}, /* 512 x 4312.5 Hz */
    {SPECTRUM_MODE_GFAST, SPECTRUM_ANY_PROFILE, true, 26496000u}, /* 512 x 51750 Hz */
    {SPECTRUM_MODE_ADSL2PLUS, SPECTRUM_ANY_PROFILE, false, 2208000u},
};
// clang-format on
static const uint32_t k_spectrum_freq_default = 1104000u; /* 256 x 4312.5 Hz */

template <int Scale>
static int spectrum_push_max_freq(lua_State *L, const void *record, uint32_t)
{
    const uint8_t mode = spectrum_mode(record);
    const uint8_t profile = luadsl_read<uint8_t>(record, SPECTRUM_OFF(profile));
    const uint32_t group = spectrum_u16(record, k_spectrum_scales[Scale].group_field);

    uint32_t hertz = k_spectrum_freq_default;
    for (const spectrum_freq_rule_t &rule : k_spectrum_freq_rules) {
        if (rule.mode != mode || (rule.profile != SPECTRUM_ANY_PROFILE && rule.profile != profile))
            continue;
        /* A product past 32 bits arrives as its low word, like every 32-bit value. */
        hertz = rule.per_group ? group * rule.hertz : rule.hertz;
        break;
    }
    luadsl_push_i32(L, static_cast<int32_t>(hertz));
    return LUADSL_PUSH_OK;
}

template <int Scale>
static int spectrum_push_max_tone(lua_State *L, const void *record, uint32_t)
{
    const spectrum_scale_desc_t *scale = &k_spectrum_scales[Scale];
    const uint32_t count = spectrum_u16(record, scale->count_field);
    const uint32_t group = spectrum_u16(record, scale->group_field);
    luadsl_push_i32(L, static_cast<int32_t>(count * group));
    return LUADSL_PUSH_OK;
}

/* ---- bridge taps ------------------------------------------------------------------ */

/* The loss counts when it is above 5 % of its reference. Both sides are
 * computed in 64 bits: no product of two 32-bit values wraps there. */
static inline bool spectrum_tap_loss_counts(uint32_t loss, uint32_t reference)
{
    return 100ull * loss > static_cast<uint64_t>(SPECTRUM_TAP_LOSS_PERCENT) * reference;
}

/* The odd multiples 3, 5, 7, ... of the fundamental inside the bit series,
 * at most ten. */
static void spectrum_push_harmonics(lua_State *L, uint32_t main_group, uint32_t group_count)
{
    lua_createtable(L, SPECTRUM_TAP_MAX_HARMONICS, 0);
    for (int i = 0; i < SPECTRUM_TAP_MAX_HARMONICS; ++i) {
        /* main_group < group_count <= 65535, so the multiple stays far below 2^32. */
        const uint32_t harmonic = main_group * static_cast<uint32_t>(3 + 2 * i);
        if (harmonic >= group_count)
            break;
        luadsl_push_i32(L, static_cast<int32_t>(harmonic));
        lua_rawseti(L, -2, i + 1);
    }
}

#define SPECTRUM_BRIDGE_TAPS_EMPTY 1

static int spectrum_push_bridge_taps(lua_State *L, const void *record, uint32_t)
{
    const uint16_t group = spectrum_u16(record, SPECTRUM_OFF(tones_per_bat_value));
    const uint32_t group_count = spectrum_u16(record, SPECTRUM_OFF(bat_value_count));
    const uint32_t ref_ds = luadsl_read<uint32_t>(record, SPECTRUM_OFF(loss_ref_ds));
    const uint32_t ref_us = luadsl_read<uint32_t>(record, SPECTRUM_OFF(loss_ref_us));

    lua_createtable(L, 0, 2);
    /* No positions without a group size: the table stays empty, and the
     * status says so (the builder goes by the value pushed, not the status). */
    if (group == 0)
        return SPECTRUM_BRIDGE_TAPS_EMPTY;

    uint32_t found = 0;
    uint32_t sum_ds = 0; /* sums of 32-bit losses arrive as their low word */
    uint32_t sum_us = 0;
    lua_createtable(L, LIBBB_SPECTRUM_BRIDGE_TAPS, 0);
    for (int slot = 1; slot <= LIBBB_SPECTRUM_BRIDGE_TAPS; ++slot) {
        const size_t tap = SPECTRUM_OFF(bridge_taps) + sizeof(libbb_dsl_bridge_tap_t) * static_cast<size_t>(slot - 1);
        const uint32_t tone = luadsl_read<uint32_t>(record, tap + SPECTRUM_TAP_OFF(tone));
        const uint32_t score = luadsl_read<uint32_t>(record, tap + SPECTRUM_TAP_OFF(score));
        const uint32_t loss_ds = luadsl_read<uint32_t>(record, tap + SPECTRUM_TAP_OFF(loss_ds));
        const uint32_t loss_us = luadsl_read<uint32_t>(record, tap + SPECTRUM_TAP_OFF(loss_us));
        if (tone == 0)
            continue;
        const uint32_t main_group = tone / group;
        if (main_group >= group_count)
            continue;
        if (!spectrum_tap_loss_counts(loss_ds, ref_ds) && !spectrum_tap_loss_counts(loss_us, ref_us))
            continue;
        if (score < SPECTRUM_TAP_MIN_SCORE)
            continue;

        lua_createtable(L, 0, 4);
        luadsl_push_i32(L, static_cast<int32_t>(main_group));
        lua_setfield(L, -2, "MAIN");
        luadsl_push_i32(L, static_cast<int32_t>(loss_ds));
        lua_setfield(L, -2, "LOSS_DS");
        luadsl_push_i32(L, static_cast<int32_t>(loss_us));
        lua_setfield(L, -2, "LOSS_US");
        spectrum_push_harmonics(L, main_group, group_count);
        lua_setfield(L, -2, "HARMONICS");
        lua_rawseti(L, -2, slot); /* keyed by slot, not by a running count */

        ++found;
        sum_ds += loss_ds;
        sum_us += loss_us;
    }
    lua_setfield(L, -2, "DETAIL");

    lua_createtable(L, 0, 3);
    luadsl_push_i32(L, static_cast<int32_t>(found));
    lua_setfield(L, -2, "TOTAL_BTS");
    luadsl_push_i32(L, static_cast<int32_t>(sum_us));
    lua_setfield(L, -2, "AGGR_LOSS_US");
    luadsl_push_i32(L, static_cast<int32_t>(sum_ds));
    lua_setfield(L, -2, "AGGR_LOSS_DS");
    lua_setfield(L, -2, "STATS");
    return LUADSL_PUSH_OK;
}

/* ---- map -------------------------------------------------------------------------- */

// clang-format off
#define SPECTRUM_WHOLE_ROW(key, push) {key, LUADSL_OFFSET_WHOLE, LUADSL_DIR_US, LUADSL_OFFSET_WHOLE, LUADSL_DIR_DS, push}
// clang-format on
#define SPECTRUM_U16_ROW(key, field)                                                                     \
    {                                                                                                    \
        key, static_cast<int32_t>(SPECTRUM_OFF(field)), 2, static_cast<int32_t>(SPECTRUM_OFF(field)), 2, \
            luadsl_push_u16_to_lua                                                                       \
    }

static const luadsl_map_entry_t luadsl_spectrum_map[] = {
    SPECTRUM_WHOLE_ROW("MODE", spectrum_push_mode),
    SPECTRUM_WHOLE_ROW("ACT_SNR_VALUES", spectrum_push_tone_values<SPECTRUM_ACT_SNR>),
    SPECTRUM_WHOLE_ROW("MAX_SNR_VALUES", spectrum_push_tone_values<SPECTRUM_MAX_SNR>),
    SPECTRUM_WHOLE_ROW("MIN_SNR_VALUES", spectrum_push_tone_values<SPECTRUM_MIN_SNR>),
    SPECTRUM_WHOLE_ROW("PILOT_VALUES", spectrum_push_pilots),
    SPECTRUM_WHOLE_ROW("ACT_BIT_VALUES", spectrum_push_tone_values<SPECTRUM_ACT_BITS>),
    SPECTRUM_WHOLE_ROW("MAX_BIT_VALUES", spectrum_push_tone_values<SPECTRUM_MAX_BITS>),
    SPECTRUM_WHOLE_ROW("MIN_BIT_VALUES", spectrum_push_tone_values<SPECTRUM_MIN_BITS>),
    SPECTRUM_WHOLE_ROW("BIT_BANDCONFIG", spectrum_push_band_config),
    SPECTRUM_WHOLE_ROW("DETECTED_RFI_VALUES", spectrum_push_rfi),
    SPECTRUM_U16_ROW("TONES_PER_BAT_VALUE", tones_per_bat_value),
    SPECTRUM_U16_ROW("TONES_PER_SNR_VALUE", tones_per_snr_value),
    SPECTRUM_WHOLE_ROW("MAX_BAT_FREQ", spectrum_push_max_freq<SPECTRUM_SCALE_BAT>),
    SPECTRUM_WHOLE_ROW("MAX_SNR_FREQ", spectrum_push_max_freq<SPECTRUM_SCALE_SNR>),
    SPECTRUM_WHOLE_ROW("MAX_BAT_TONE", spectrum_push_max_tone<SPECTRUM_SCALE_BAT>),
    SPECTRUM_WHOLE_ROW("MAX_SNR_TONE", spectrum_push_max_tone<SPECTRUM_SCALE_SNR>),
    SPECTRUM_WHOLE_ROW("BRIDGE_TAPS", spectrum_push_bridge_taps),
};

const luadsl_map_entry_t *luadsl_getDslSpectrumMap(int *count)
{
    if (count != nullptr)
        *count = static_cast<int>(sizeof luadsl_spectrum_map / sizeof luadsl_spectrum_map[0]);
    return luadsl_spectrum_map;
}

/* ---- getter ----------------------------------------------------------------------- */

static int spectrum_status_call(libbb_handle_t *handle, void *record, int32_t line_index)
{
    return libbb_get_dsl_spectrum_info(handle, static_cast<libbb_dsl_spectrum_info_t *>(record), LIBBB_ARG_A,
                                       LIBBB_ARG_B, line_index);
}

/* Before showtime the tone picture is not there yet; neither is it when the
 * library left the preset -1 in place. */
static bool spectrum_has_data(const void *record)
{
    return luadsl_read<int32_t>(record, SPECTRUM_OFF(line_state)) > SPECTRUM_LAST_EMPTY_STATE;
}

static const luadsl_keyed_query_t k_spectrum_query = {
    spectrum_status_call,
    luadsl_getDslSpectrumMap,
    "spectrum info failed",
    spectrum_has_data,
};

int luadsl_lua_getSpectrum(lua_State *L)
{
    libbb_dsl_spectrum_info_t record;
    memset(&record, 0, sizeof record);
    record.line_state = -1;
    return luadsl_keyed_query(L, &k_spectrum_query, &record);
}
