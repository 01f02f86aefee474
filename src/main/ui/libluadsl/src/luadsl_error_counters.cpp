/* getErrorCounters: the error counters of each line as a localized value
 * list, with two optional blocks that line 1 announces. */
#include <math.h>

#include "luadsl_internal.h"
#include "luadsl_queries.h"

typedef libbb_dsl_error_counter_line_t error_counter_line_t;

/* A field of the line record, read at its offset. */
#define LINE_FIELD(line, field) \
    luadsl_read<decltype(error_counter_line_t::field)>(line, offsetof(error_counter_line_t, field))

/* ---- text helpers ------------------------------------------------------------ */

/* Hundredths shown with one decimal when there is a fraction, else none: the
 * text of "%.*f" with that number of decimals. A quotient without fraction
 * is a whole number below 2^32 / 100. */
static void error_counters_push_field_hundredths(lua_State *L, const char *key, uint32_t hundredths)
{
    char text[LUADSL_NUMBER_TEXT_SIZE];
    const float value = static_cast<float>(hundredths) / 100.0f;
    // 300 gives 3.0 and the text "3", 250 gives "2.5". The choice looks at the quotient and not at
    // the rounded text: 205 has a fraction and lies just below 2.05 as a float, so it reads "2.0"
    // and not "2".
    const size_t length = floorf(value) != value ? luadsl_text_one_decimal(text, value)
                                                 : luadsl_text_u32(text, static_cast<uint32_t>(value));
    luadsl_set_field_text(L, key, text, length);
}

/* ---- converters ----------------------------------------------------------------- */

static bool error_counters_valid(const void *line) { return LINE_FIELD(line, valid) != 0; }

// The two size hints match the two keys. The counts are stored as decimal texts, not as Lua
// numbers.
static void error_counters_push_count_pair(lua_State *L, uint32_t us, uint32_t ds)
{
    lua_createtable(L, 0, 2);
    luadsl_set_field_u32(L, "us", us);
    luadsl_set_field_u32(L, "ds", ds);
}

// Pushes exactly one value on either path, as the other converters here do; with a void return,
// the caller cannot be told that nothing was pushed.
static void error_counters_push_3728(lua_State *L, const void *line)
{
    if (!error_counters_valid(line))
        lua_pushnil(L);
    else
        error_counters_push_count_pair(L, LINE_FIELD(line, count_3728_us), LINE_FIELD(line, count_3728_ds));
}

static void error_counters_push_3729(lua_State *L, const void *line)
{
    if (!error_counters_valid(line))
        lua_pushnil(L);
    else
        error_counters_push_count_pair(L, LINE_FIELD(line, count_3729_us), LINE_FIELD(line, count_3729_ds));
}

static void error_counters_push_count_3730(lua_State *L, const void *line)
{
    if (!error_counters_valid(line))
        lua_pushnil(L);
    else
        error_counters_push_count_pair(L, LINE_FIELD(line, count_3730_us), LINE_FIELD(line, count_3730_ds));
}

static void error_counters_push_hundredths_3730(lua_State *L, const void *line)
{
    if (!error_counters_valid(line)) {
        lua_pushnil(L);
        return;
    }
    lua_createtable(L, 0, 2);
    // The values are hundredths, so they need this helper; luadsl_set_field_u32 would show 250 as
    // "250".
    error_counters_push_field_hundredths(L, "us", LINE_FIELD(line, hundredths_3730_us));
    error_counters_push_field_hundredths(L, "ds", LINE_FIELD(line, hundredths_3730_ds));
}

// Has the signature of luadsl_set_field_u32, so that the plain and the hundredths setter can both
// be passed to the optional pair.
typedef void (*error_counters_field_fn)(lua_State *L, const char *key, uint32_t value);

/* The optional blocks: each side only where the line reports it. */
static void error_counters_push_optional_pair(lua_State *L, const void *line, uint32_t us, uint32_t ds,
                                              error_counters_field_fn push_field)
{
    // Only the value 1 counts as reported; any other nonzero marker is treated like 0, whereas the
    // validity flag accepts every nonzero value.
    const bool has_us = LINE_FIELD(line, optional_us) == 1;
    const bool has_ds = LINE_FIELD(line, optional_ds) == 1;
    // With neither side reported the result is nil, not an empty table. With optional_us = 1 and
    // optional_ds = 0 it is a table holding us alone.
    if (!error_counters_valid(line) || (!has_us && !has_ds)) {
        lua_pushnil(L);
        return;
    }
    lua_createtable(L, 0, 2);
    if (has_us)
        push_field(L, "us", us);
    if (has_ds)
        push_field(L, "ds", ds);
}

static void error_counters_push_optional_count_pair(lua_State *L, const void *line, uint32_t us, uint32_t ds)
{
    error_counters_push_optional_pair(L, line, us, ds, luadsl_set_field_u32);
}

static void error_counters_push_optional_hundredths_pair(lua_State *L, const void *line, uint32_t us, uint32_t ds)
{
    error_counters_push_optional_pair(L, line, us, ds, error_counters_push_field_hundredths);
}

// Both values are read before the markers are checked. That is harmless, as a read merely copies
// bytes of the record, and unreported values are then dropped.
static void error_counters_push_hundredths_3731(lua_State *L, const void *line)
{
    error_counters_push_optional_hundredths_pair(L, line, LINE_FIELD(line, hundredths_3731_us),
                                                 LINE_FIELD(line, hundredths_3731_ds));
}

static void error_counters_push_count_3731(lua_State *L, const void *line)
{
    error_counters_push_optional_count_pair(L, line, LINE_FIELD(line, count_3731_us), LINE_FIELD(line, count_3731_ds));
}

static void error_counters_push_hundredths_3732(lua_State *L, const void *line)
{
    error_counters_push_optional_hundredths_pair(L, line, LINE_FIELD(line, hundredths_3732_us),
                                                 LINE_FIELD(line, hundredths_3732_ds));
}

static void error_counters_push_count_3732(lua_State *L, const void *line)
{
    error_counters_push_optional_count_pair(L, line, LINE_FIELD(line, count_3732_us), LINE_FIELD(line, count_3732_ds));
}

/* ---- rows ------------------------------------------------------------------------- */

static const luadsl_value_entry_t luadsl_error_counter_table[] = {
    {3727, 0, nullptr},
    {3728, 0, error_counters_push_3728},
    {3729, 0, error_counters_push_3729},
    {0, 0, nullptr},
    {3730, 0, nullptr},
    {3733, 0, error_counters_push_hundredths_3730},
    {3734, 0, error_counters_push_count_3730},
    {1, 0, nullptr},
    {3731, 0, nullptr},
    {3733, 0, error_counters_push_hundredths_3731},
    {3734, 0, error_counters_push_count_3731},
    {1, 0, nullptr},
    {3732, 0, nullptr},
    {3733, 0, error_counters_push_hundredths_3732},
    {3734, 0, error_counters_push_count_3732},
};

// Adding or removing a row stops the build until this number is changed too.
static_assert(sizeof luadsl_error_counter_table / sizeof luadsl_error_counter_table[0] == 15, "15 error-counter rows");

const luadsl_value_entry_t *luadsl_get_error_counter_table(int *count)
{
    *count = static_cast<int>(sizeof luadsl_error_counter_table / sizeof luadsl_error_counter_table[0]);
    return luadsl_error_counter_table;
}

/* ---- getter ------------------------------------------------------------------------- */

static int error_counters_call(libbb_handle_t *handle, void *record)
{
    return libbb_get_dsl_error_counter_info(handle, static_cast<libbb_dsl_error_counter_info_t *>(record), LIBBB_ARG_A,
                                            LIBBB_ARG_B);
}

/* Line 1 announces the optional blocks in either direction. */
static bool error_counters_show_optional(const void *line_1)
{
    // One marker in one direction is enough to show the rows. A line without markers of its own
    // still gets nil from the converters of those rows.
    return LINE_FIELD(line_1, optional_us) == 1 || LINE_FIELD(line_1, optional_ds) == 1;
}

static const luadsl_value_query_t k_query = {
    error_counters_call,
    luadsl_get_error_counter_table,
    "error counters failed",
    offsetof(libbb_dsl_error_counter_info_t, line_count),
    offsetof(libbb_dsl_error_counter_info_t, lines),
    static_cast<int>(sizeof(error_counter_line_t)),
    error_counters_show_optional,
    error_counters_valid, /* line 1 not valid: no list, no log line */
};

int luadsl_lua_getErrorCounters(lua_State *L)
{
    libbb_dsl_error_counter_info_t record;
    memset(&record, 0, sizeof record);
    // Both line records are preset before the call. This has to follow the memset, which would
    // otherwise wipe the -1 values.
    record.lines[0].status_word = -1;
    record.lines[1].status_word = -1;
    return luadsl_value_list_query(L, &k_query, &record);
}
