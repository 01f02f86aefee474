/* getLongTimeStats: hour-by-hour statistics of the last day and the last
 * week, newest hour first. */
#include <stddef.h>

#include "luadsl_internal.h"
#include "luadsl_queries.h"

// Builds lists of hourly values that run backwards from the current hour through a week of slots.
// luadsl_keyed_query fills the record for one line and walks the map, whose rows name an instance
// of longtime_push_row and pass the direction code as its parameter. That converter looks up its
// row in k_longtime_rows, checks the retransmission flag where the row asks for it, and lets
// longtime_push_hourly_ring do the walk. Three orders must agree: the row ids with
// k_longtime_rows, the types with k_longtime_readers, and the day names with the weekday numbers
// in the record.
#define LONGTIME_OFF(field) offsetof(libbb_dsl_longtime_stats_t, field)
#define LONGTIME_HOUR_OFF(field) offsetof(libbb_dsl_longtime_hour_t, field)

#define LONGTIME_DAY_ENTRIES LIBBB_LONGTIME_HOURS
// With 7 days of 24 hours this is 168 entries, one full round through the slots without visiting
// any of them twice.
#define LONGTIME_WEEK_ENTRIES (LIBBB_LONGTIME_DAYS * LIBBB_LONGTIME_HOURS)
#define LONGTIME_RTX_AVAILABLE 1

// Indexed by the record's weekday, so 0 is Sunday and 6 is Saturday.
static const char *const k_longtime_day_names[LIBBB_LONGTIME_DAYS] = {"su", "mo", "tu", "we", "th", "fr", "sa"};

/* ---- hourly fields ------------------------------------------------------------ */

enum longtime_type {
    // These values index k_longtime_readers; a new type needs its reader at the same position.
    LONGTIME_U16,
    LONGTIME_S16,
    LONGTIME_I32,
};

// The three readers widen to int32 and differ in the sign: the bytes FF FF give 65535 here and -1
// in longtime_read_s16.
static int32_t longtime_read_u16(const void *record, size_t offset) { return luadsl_read<uint16_t>(record, offset); }
static int32_t longtime_read_s16(const void *record, size_t offset) { return luadsl_read<int16_t>(record, offset); }
static int32_t longtime_read_i32(const void *record, size_t offset) { return luadsl_read<int32_t>(record, offset); }

static int32_t (*const k_longtime_readers[])(const void *record, size_t offset) = {
    /* LONGTIME_U16 */ longtime_read_u16,
    /* LONGTIME_S16 */ longtime_read_s16,
    /* LONGTIME_I32 */ longtime_read_i32,
};

/* Offset of the slot of weekday d and hour h. */
static inline size_t longtime_slot(unsigned day, unsigned hour)
{
    // The slots lie day after day: with 24 hours, day 2 and hour 5 give slot 53. Both arguments
    // must already be in range.
    return LONGTIME_OFF(hours) + sizeof(libbb_dsl_longtime_hour_t) * (LIBBB_LONGTIME_HOURS * day + hour);
}

/* Pushes a list of `entries` tables {day name, hour, value}, walking back one
 * hour at a time from the current slot. A weekday or hour out of range
 * starts at 0, so the walk stays inside the week of slots. */
static int longtime_push_hourly_ring(lua_State *L, const void *record, size_t field, int entries,
                                     enum longtime_type type)
{
    const uint16_t weekday = luadsl_read<uint16_t>(record, LONGTIME_OFF(weekday));
    const uint16_t hour = luadsl_read<uint16_t>(record, LONGTIME_OFF(hour));
    // Weekday and hour are checked separately, so a bad weekday falls back to Sunday but keeps a
    // valid hour.
    unsigned d = weekday < LIBBB_LONGTIME_DAYS ? weekday : 0;
    unsigned h = hour < LIBBB_LONGTIME_HOURS ? hour : 0;

    /* The day names are made once and copied into every entry. */
    const int names = lua_gettop(L) + 1;
    // The names take consecutive stack places from index names on, so weekday d is found at names
    // + d. Together with the list, an entry and a value, the walk uses at most ten stack places.
    for (const char *name : k_longtime_day_names)
        lua_pushstring(L, name);

    lua_createtable(L, entries, 0);
    for (int i = 1; i <= entries; ++i) {
        lua_createtable(L, 3, 0);
        // Copies a reference to the string made above, which spares creating a string for each of
        // up to 168 entries.
        lua_pushvalue(L, names + static_cast<int>(d));
        lua_rawseti(L, -2, 1);
        luadsl_push_i32(L, static_cast<int32_t>(h));
        lua_rawseti(L, -2, 2);
        // The field offset is relative to one hour record, so adding it to the slot's offset gives
        // a position in the whole record.
        luadsl_push_i32(L, k_longtime_readers[type](record, longtime_slot(d, h) + field));
        lua_rawseti(L, -2, 3);
        // Stores the finished entry and pops it, leaving the list on top again.
        lua_rawseti(L, -2, i);

        // The day must step back before h changes, since h == 0 is what marks the crossing of
        // midnight: Sunday 0 is followed by Saturday 23. Adding the size minus one before the
        // modulo avoids an unsigned 0 - 1, which would wrap to a huge number and give the wrong
        // remainder.
        if (h == 0)
            d = (d + LIBBB_LONGTIME_DAYS - 1) % LIBBB_LONGTIME_DAYS;
        h = (h + LIBBB_LONGTIME_HOURS - 1) % LIBBB_LONGTIME_HOURS;
    }
    lua_replace(L, names); /* the list in place of the names */
    // Drops the names that are left above the list, so the converter ends with exactly one new
    // value on the stack.
    lua_settop(L, names);
    return LUADSL_PUSH_OK;
}

/* ---- rows --------------------------------------------------------------------- */

enum longtime_row_id {
    // Used as template arguments and as indexes into k_longtime_rows, so a change of order here
    // needs the same change there.
    LONGTIME_DAY_RESYNC,
    LONGTIME_DAY_SW_RETRAIN,
    LONGTIME_DAY_CRC,
    LONGTIME_DAY_NOISE_MARGIN_MIN,
    LONGTIME_DAY_RTX_UNCORRECTED,
    LONGTIME_WEEK_RESYNC,
    LONGTIME_WEEK_SW_RETRAIN,
    LONGTIME_WEEK_CRC,
    LONGTIME_WEEK_NOISE_MARGIN_MIN,
    LONGTIME_WEEK_RTX_UNCORRECTED,
};

// Describes one output list. A count that is not split by direction, such as resync_count, has the
// same offset in both field members.
typedef struct longtime_row {
    int entries;
    size_t us_field; /* inside libbb_dsl_longtime_hour_t */
    size_t ds_field;
    enum longtime_type type;
    bool rtx; /* only when the direction's retransmission flag is set */
} longtime_row_t;

// clang-format off
static const longtime_row_t k_longtime_rows[] = {
    /* LONGTIME_DAY_RESYNC */
    {LONGTIME_DAY_ENTRIES, LONGTIME_HOUR_OFF(resync_count), LONGTIME_HOUR_OFF(resync_count), LONGTIME_U16, false},
    /* LONGTIME_DAY_SW_RETRAIN */
    {LONGTIME_DAY_ENTRIES, LONGTIME_HOUR_OFF(sw_retrain_count), LONGTIME_HOUR_OFF(sw_retrain_count), LONGTIME_U16,
     false},
    /* LONGTIME_DAY_CRC */
    {LONGTIME_DAY_ENTRIES, LONGTIME_HOUR_OFF(crc_count_us), LONGTIME_HOUR_OFF(crc_count_ds), LONGTIME_I32, false},
    /* LONGTIME_DAY_NOISE_MARGIN_MIN */
    {LONGTIME_DAY_ENTRIES, LONGTIME_HOUR_OFF(noise_margin_min_us), LONGTIME_HOUR_OFF(noise_margin_min_ds),
     LONGTIME_S16, false},
    /* LONGTIME_DAY_RTX_UNCORRECTED */
    {LONGTIME_DAY_ENTRIES, LONGTIME_HOUR_OFF(rtx_uncorrected_us), LONGTIME_HOUR_OFF(rtx_uncorrected_ds),
     LONGTIME_I32, true},
    /* LONGTIME_WEEK_RESYNC */
    {LONGTIME_WEEK_ENTRIES, LONGTIME_HOUR_OFF(resync_count), LONGTIME_HOUR_OFF(resync_count), LONGTIME_U16, false},
    /* LONGTIME_WEEK_SW_RETRAIN */
    {LONGTIME_WEEK_ENTRIES, LONGTIME_HOUR_OFF(sw_retrain_count), LONGTIME_HOUR_OFF(sw_retrain_count), LONGTIME_U16,
     false},
    /* LONGTIME_WEEK_CRC */
    {LONGTIME_WEEK_ENTRIES, LONGTIME_HOUR_OFF(crc_count_us), LONGTIME_HOUR_OFF(crc_count_ds), LONGTIME_I32, false},
    /* LONGTIME_WEEK_NOISE_MARGIN_MIN */
    {LONGTIME_WEEK_ENTRIES, LONGTIME_HOUR_OFF(noise_margin_min_us), LONGTIME_HOUR_OFF(noise_margin_min_ds),
     LONGTIME_S16, false},
    /* LONGTIME_WEEK_RTX_UNCORRECTED */
    {LONGTIME_WEEK_ENTRIES, LONGTIME_HOUR_OFF(rtx_uncorrected_us), LONGTIME_HOUR_OFF(rtx_uncorrected_ds),
     LONGTIME_I32, true},
};
// clang-format on

/* The converter of one map row; its parameter is the direction code. */
template <int Row>
static int longtime_push_row(lua_State *L, const void *record, uint32_t dir)
{
    const longtime_row_t *row = &k_longtime_rows[Row];
    // Every code other than LUADSL_DIR_DS is handled as upstream.
    const bool ds = dir == LUADSL_DIR_DS;
    if (row->rtx) {
        const uint8_t available =
            luadsl_read<uint8_t>(record, ds ? LONGTIME_OFF(rtx_available_ds) : LONGTIME_OFF(rtx_available_us));
        // Only the value 1 enables the list; 0 and any other value give nil. The flag belongs to
        // the requested direction, so one direction may show its list while the other does not.
        if (available != LONGTIME_RTX_AVAILABLE) {
            lua_pushnil(L); /* the key stays out of the table */
            return LUADSL_PUSH_OK;
        }
    }
    return longtime_push_hourly_ring(L, record, ds ? row->ds_field : row->us_field, row->entries, row->type);
}

/* ---- map ---------------------------------------------------------------------- */

#define LONGTIME_ROW(key, row)                                                                              \
    {                                                                                                       \
        key, LUADSL_OFFSET_WHOLE, LUADSL_DIR_US, LUADSL_OFFSET_WHOLE, LUADSL_DIR_DS, longtime_push_row<row> \
    }

// The whole-record offset matters here: the converters need the weekday, the hour and the flags
// besides the slots, so a pointer to one field would not do.
static const luadsl_map_entry_t luadsl_longtime_stats_map[] = {
    LONGTIME_ROW("DAY_PER_HOUR_STAT_RESYNC", LONGTIME_DAY_RESYNC),
    LONGTIME_ROW("DAY_PER_HOUR_STAT_SW_RETRAIN", LONGTIME_DAY_SW_RETRAIN),
    LONGTIME_ROW("DAY_PER_HOUR_STAT_CRC", LONGTIME_DAY_CRC),
    LONGTIME_ROW("DAY_PER_HOUR_STAT_NOISE_MARGIN_MIN", LONGTIME_DAY_NOISE_MARGIN_MIN),
    LONGTIME_ROW("DAY_PER_HOUR_STAT_RTX_UNCORRECTED", LONGTIME_DAY_RTX_UNCORRECTED),
    LONGTIME_ROW("WEEK_PER_HOUR_STAT_RESYNC", LONGTIME_WEEK_RESYNC),
    LONGTIME_ROW("WEEK_PER_HOUR_STAT_SW_RETRAIN", LONGTIME_WEEK_SW_RETRAIN),
    LONGTIME_ROW("WEEK_PER_HOUR_STAT_CRC", LONGTIME_WEEK_CRC),
    LONGTIME_ROW("WEEK_PER_HOUR_STAT_NOISE_MARGIN_MIN", LONGTIME_WEEK_NOISE_MARGIN_MIN),
    LONGTIME_ROW("WEEK_PER_HOUR_STAT_RTX_UNCORRECTED", LONGTIME_WEEK_RTX_UNCORRECTED),
};

const luadsl_map_entry_t *luadsl_getLongTimeStatsMap(int *count)
{
    // A caller that wants just the rows may pass a null count.
    if (count != nullptr)
        *count = static_cast<int>(sizeof luadsl_longtime_stats_map / sizeof luadsl_longtime_stats_map[0]);
    return luadsl_longtime_stats_map;
}

/* ---- getter ------------------------------------------------------------------- */

static int longtime_status_call(libbb_handle_t *handle, void *record, int32_t line_index)
{
    // The line index goes to the library unchanged; the record it fills holds the statistics of
    // that one line.
    return libbb_get_dsl_longtime_stats(handle, static_cast<libbb_dsl_longtime_stats_t *>(record), LIBBB_ARG_A,
                                        LIBBB_ARG_B, line_index);
}

static const luadsl_keyed_query_t k_longtime_query = {
    longtime_status_call,
    luadsl_getLongTimeStatsMap,
    "long time stats failed",
    nullptr,
};

int luadsl_lua_getLongTimeStats(lua_State *L)
{
    libbb_dsl_longtime_stats_t record;
    // With weekday and hour cleared, a call that leaves them unset starts the walk at Sunday, hour
    // 0.
    memset(&record, 0, sizeof record); /* nothing is preset */
    return luadsl_keyed_query(L, &k_longtime_query, &record);
}
