/* getNegotiatedValues: the negotiated parameters of each line as a localized
 * value list. */
#include <stdlib.h>

#include "localize.h"
#include "luadsl_internal.h"
#include "luadsl_queries.h"

// Turns the negotiated parameters of each line into Lua values. The getter clears a record and
// hands it with k_query to the shared luadsl_value_list_query; k_query supplies the library call,
// the row table and the position of the line records. Each table row with a converter names the
// function that reads one line through LINE_FIELD and leaves exactly one value on the Lua stack: a
// table with "ds" and "us", a string, or nil when there is nothing to show. The mode decides in
// most converters whether the row applies and which fields count.
typedef libbb_dsl_negotiated_line_t negotiated_line_t;

/* A field of the line record, read at its offset. */
#define LINE_FIELD(line, field) \
    luadsl_read<decltype(negotiated_line_t::field)>(line, offsetof(negotiated_line_t, field))

// The converters compare these codes by order as well as by equality, so the numbering matters. A
// test for <= MODE_GLITE covers 0 to 4, including codes 1 to 3, which have no name here.
enum {
    MODE_NONE = 0,
    MODE_GLITE = 4,
    MODE_ADSL2 = 5,
    MODE_ADSL2PLUS = 6,
    MODE_VDSL2 = 7,
    MODE_GFAST = 8,
};

// Text numbers for Localize_WithTypes, not the values found in the line record.
enum {
    WORD_YES = 3851,
    WORD_NO = 3852,
    WORD_STATE_1 = 3853,
    WORD_STATE_2 = 3854,
};

/* ---- text helpers ------------------------------------------------------------ */

static void negotiated_release_word(char *word) { free(word); }

/* Stores the localized yes or no word; a missing text stores nothing. */
static void negotiated_push_field_yes_no(lua_State *L, const char *key, int32_t value)
{
    // Any nonzero value becomes yes, -1 included, so a caller that uses -1 for "no value" has to
    // filter it out first. The word is heap memory, which is why its release function goes along
    // with it.
    luadsl_store_text(L, key, Localize_WithTypes(value != 0 ? WORD_YES : WORD_NO, ""), negotiated_release_word);
}

/* The localized word of a state code, to be released with free; NULL for an
 * unknown code. */
static char *negotiated_state_word(uint8_t code)
{
    // Indexed by the state code: 0 gives WORD_NO, 1 gives WORD_STATE_1 and 2 gives WORD_STATE_2.
    // The order of the entries is therefore part of the meaning.
    static const int state_word_ids[] = {WORD_NO, WORD_STATE_1, WORD_STATE_2};
    // The code is unsigned, so the upper bound is enough: 3 and above leave here before the array
    // is read.
    if (code >= sizeof state_word_ids / sizeof state_word_ids[0])
        return nullptr;
    return Localize_WithTypes(state_word_ids[code], "");
}

static void negotiated_push_field_state_word(lua_State *L, const char *key, uint8_t code)
{
    // A code of 3 or more yields a null word, so its key stays out of the table while the other
    // side can still be stored.
    luadsl_store_text(L, key, negotiated_state_word(code), negotiated_release_word);
}

/* ---- converters ----------------------------------------------------------------- */

static void negotiated_push_uint_pair(lua_State *L, uint32_t ds, uint32_t us)
{
    // Zero stands for "no value". Only when both sides are zero is the whole row nil; ds = 50000
    // with us = 0 gives a table holding just "ds".
    if (ds == 0 && us == 0) {
        lua_pushnil(L);
        return;
    }
    lua_createtable(L, 0, 2);
    if (ds != 0)
        luadsl_set_field_u32(L, "ds", ds);
    if (us != 0)
        luadsl_set_field_u32(L, "us", us);
}

static void negotiated_push_3701(lua_State *L, const void *line)
{
    // Modes 0 to 4 keep these numbers in the alt fields. Mode 0 is not turned away here: it ends
    // in nil only if both alt values are zero.
    if (LINE_FIELD(line, mode) <= MODE_GLITE)
        negotiated_push_uint_pair(L, LINE_FIELD(line, value_3701_alt_ds), LINE_FIELD(line, value_3701_alt_us));
    else
        negotiated_push_uint_pair(L, LINE_FIELD(line, value_3701_ds), LINE_FIELD(line, value_3701_us));
}

static void negotiated_push_3702(lua_State *L, const void *line)
{
    // The same split by mode as for 3701, with this row's own two field pairs.
    if (LINE_FIELD(line, mode) <= MODE_GLITE)
        negotiated_push_uint_pair(L, LINE_FIELD(line, value_3702_alt_ds), LINE_FIELD(line, value_3702_alt_us));
    else
        negotiated_push_uint_pair(L, LINE_FIELD(line, value_3702_ds), LINE_FIELD(line, value_3702_us));
}

static void negotiated_push_3703(lua_State *L, const void *line)
{
    // No mode test: the values alone decide, and two zeros give nil.
    negotiated_push_uint_pair(L, LINE_FIELD(line, value_3703_ds), LINE_FIELD(line, value_3703_us));
}

static void negotiated_push_3704(lua_State *L, const void *line)
{
    negotiated_push_uint_pair(L, LINE_FIELD(line, value_3704_ds), LINE_FIELD(line, value_3704_us));
}

static void negotiated_push_3705(lua_State *L, const void *line)
{
    const uint8_t mode = LINE_FIELD(line, mode);
    // Exactly 1 means active; another nonzero value counts as inactive here, unlike in the yes/no
    // helper.
    const bool active_ds = LINE_FIELD(line, active_ds) == 1;
    const bool active_us = LINE_FIELD(line, active_us) == 1;
    const uint32_t ds = LINE_FIELD(line, value_3705_ds);
    const uint32_t us = LINE_FIELD(line, value_3705_us);
    // The values are tested together, without regard to which side is active. With active_ds = 1,
    // active_us = 0, ds = 0 and us = 300 the row passes this test, yet neither key is set below.
    if (mode <= MODE_GLITE || mode == MODE_GFAST || (!active_ds && !active_us) || (ds == 0 && us == 0)) {
        lua_pushnil(L);
        return;
    }
    /* Each side on its own: the pair can come out empty. */
    lua_createtable(L, 0, 2);
    if (active_ds && ds != 0)
        luadsl_set_field_u32(L, "ds", ds);
    if (active_us && us != 0)
        luadsl_set_field_u32(L, "us", us);
}

static void negotiated_push_yes_no_pair(lua_State *L, int32_t ds, int32_t us)
{
    // Both sides get a word, because zero is the answer "no" here and not a missing value. Callers
    // reject modes without an answer beforehand.
    lua_createtable(L, 0, 2);
    negotiated_push_field_yes_no(L, "ds", ds);
    negotiated_push_field_yes_no(L, "us", us);
}

static void negotiated_push_3706(lua_State *L, const void *line)
{
    // Modes 0 to 4 have no entry for this row; from ADSL2 on both sides are shown.
    if (LINE_FIELD(line, mode) <= MODE_GLITE)
        lua_pushnil(L);
    else
        negotiated_push_yes_no_pair(L, LINE_FIELD(line, value_3706_ds), LINE_FIELD(line, value_3706_us));
}

static void negotiated_push_3711(lua_State *L, const void *line)
{
    // Only mode 0 is excluded, so unlike 3706 this row also appears for modes 1 to 4.
    if (LINE_FIELD(line, mode) == MODE_NONE)
        lua_pushnil(L);
    else
        negotiated_push_yes_no_pair(L, LINE_FIELD(line, value_3711_ds), LINE_FIELD(line, value_3711_us));
}

/* A value below the reporting resolution is shown as "< 1". */
static void negotiated_push_field_uint_or_below_one(lua_State *L, const char *key, uint16_t value, uint8_t set)
{
    // The flag decides, not the number: value 0 with a nonzero flag is stored as 0, while value 7
    // with flag 0 is stored as the text "< 1".
    if (set != 0)
        luadsl_set_field_u32(L, key, value);
    else
        luautils_push_field_string(L, key, "< 1");
}

static void negotiated_push_3707(lua_State *L, const void *line)
{
    // Past this test both keys are stored, each as a number or as the text for an unset flag.
    if (LINE_FIELD(line, mode) == MODE_NONE) {
        lua_pushnil(L);
        return;
    }
    lua_createtable(L, 0, 2);
    negotiated_push_field_uint_or_below_one(L, "ds", LINE_FIELD(line, value_3707_ds),
                                            LINE_FIELD(line, value_3707_ds_set));
    negotiated_push_field_uint_or_below_one(L, "us", LINE_FIELD(line, value_3707_us),
                                            LINE_FIELD(line, value_3707_us_set));
}

/* "%.1f" of the tenths divided by 10 in single precision. */
static void negotiated_push_field_tenths(lua_State *L, const char *key, uint16_t tenths)
{
    char text[LUADSL_NUMBER_TEXT_SIZE];
    // 123 becomes "12.3" and 0 becomes "0.0". The largest input, 65535, gives "6553.5", well
    // within both the buffer and the range the formatter accepts.
    const size_t length = luadsl_text_one_decimal(text, static_cast<float>(tenths) / 10.0f);
    luadsl_set_field_text(L, key, text, length);
}

static void negotiated_push_3708(lua_State *L, const void *line)
{
    // After the mode test zeros are kept and appear as "0.0"; they do not hide a side as they do
    // in the integer pairs.
    if (LINE_FIELD(line, mode) <= MODE_GLITE) {
        lua_pushnil(L);
        return;
    }
    lua_createtable(L, 0, 2);
    negotiated_push_field_tenths(L, "ds", LINE_FIELD(line, value_3708_ds));
    negotiated_push_field_tenths(L, "us", LINE_FIELD(line, value_3708_us));
}

static void negotiated_push_3709(lua_State *L, const void *line)
{
    // Shows the flags that also gate 3705. The comparison with 1 comes first, so a flag of 2 reads
    // as no instead of passing the helper's nonzero test.
    if (LINE_FIELD(line, mode) <= MODE_GLITE)
        lua_pushnil(L);
    else
        negotiated_push_yes_no_pair(L, LINE_FIELD(line, active_ds) == 1, LINE_FIELD(line, active_us) == 1);
}

static void negotiated_push_3710(lua_State *L, const void *line)
{
    // The values are signed, and zero and negative numbers are stored as they are; only mode 0
    // suppresses the row.
    if (LINE_FIELD(line, mode) == MODE_NONE) {
        lua_pushnil(L);
        return;
    }
    lua_createtable(L, 0, 2);
    luadsl_set_field_i32(L, "ds", LINE_FIELD(line, value_3710_ds));
    luadsl_set_field_i32(L, "us", LINE_FIELD(line, value_3710_us));
}

/* From G.fast on the values are percentages, and only 1 to 101 are real. */
static bool negotiated_3712_in_range(uint16_t value) { return value >= 1 && value <= 101; }

static void negotiated_push_3712(lua_State *L, const void *line)
{
    const uint8_t mode = LINE_FIELD(line, mode);
    const uint16_t ds = LINE_FIELD(line, value_3712_ds);
    const uint16_t us = LINE_FIELD(line, value_3712_us);
    // Modes below 8 skip the range test, so a zero is shown there as a number.
    const bool range_test = mode >= MODE_GFAST;
    // The downstream value decides for the whole row. In mode 8, ds = 0 with us = 50 gives nil,
    // while ds = 50 with us = 0 gives a table with "ds" alone.
    if (mode == MODE_NONE || (range_test && !negotiated_3712_in_range(ds))) {
        lua_pushnil(L);
        return;
    }
    lua_createtable(L, 0, 2);
    luadsl_set_field_u32(L, "ds", ds);
    if (!range_test || negotiated_3712_in_range(us))
        luadsl_set_field_u32(L, "us", us);
}

static void negotiated_push_3713(lua_State *L, const void *line)
{
    const int16_t value = LINE_FIELD(line, value_3713);
    // One value serves the whole line, so the result is a plain string and not a pair. Zero and
    // negative values count as absent.
    if (LINE_FIELD(line, mode) == MODE_NONE || value <= 0) {
        lua_pushnil(L);
        return;
    }
    char text[LUADSL_NUMBER_TEXT_SIZE];
    // The inner call fills the buffer and yields its length before lua_pushlstring runs. Lua makes
    // its own copy, so the local buffer may end with the function.
    lua_pushlstring(L, text, luadsl_text_i32(text, value));
}

static void negotiated_push_3714(lua_State *L, const void *line)
{
    const uint8_t mode = LINE_FIELD(line, mode);
    const int32_t ds = LINE_FIELD(line, value_3714_ds);
    const int32_t us = LINE_FIELD(line, value_3714_us);
    // Applies to modes 1 to 6. Zero means absent, but the values are signed and a negative one is
    // shown.
    if (mode == MODE_NONE || mode > MODE_ADSL2PLUS || (ds == 0 && us == 0)) {
        lua_pushnil(L);
        return;
    }
    lua_createtable(L, 0, 2);
    if (ds != 0)
        luadsl_set_field_i32(L, "ds", ds);
    if (us != 0)
        luadsl_set_field_i32(L, "us", us);
}

static void negotiated_push_3715(lua_State *L, const void *line)
{
    // luadsl_common_profile2str reads mode and profile at the offsets of the overview record, so
    // both record types must keep these two fields in the same place. A profile without a name
    // gives an empty string here, not nil.
    if (LINE_FIELD(line, mode) <= MODE_ADSL2PLUS)
        lua_pushnil(L);
    else
        lua_pushstring(L, luadsl_common_profile2str(line, 0));
}

static void negotiated_push_3716(lua_State *L, const void *line)
{
    // Indexed by the length class. Class 0 has no word, and classes 2 and 3 share one.
    static const char *const length_class_words[] = {nullptr, "short", "medium", "medium", "long"};
    const int32_t length_class = LINE_FIELD(line, length_class);
    const char *word = nullptr;
    // The field is signed, so the lower bound is needed too: a negative class would otherwise read
    // in front of the array.
    if (length_class >= 0 && length_class < static_cast<int32_t>(sizeof length_class_words / sizeof(char *)))
        word = length_class_words[length_class];
    // Only VDSL2 itself qualifies, not later modes; class 1 in mode 7 gives "short".
    if (LINE_FIELD(line, mode) != MODE_VDSL2 || word == nullptr)
        lua_pushnil(L);
    else
        lua_pushstring(L, word);
}

static void negotiated_push_3717(lua_State *L, const void *line)
{
    // For modes 7 and up the table is created before the codes are looked at, so two unknown codes
    // leave it empty.
    if (LINE_FIELD(line, mode) <= MODE_ADSL2PLUS) {
        lua_pushnil(L);
        return;
    }
    lua_createtable(L, 0, 2);
    negotiated_push_field_state_word(L, "ds", LINE_FIELD(line, value_3717_ds));
    negotiated_push_field_state_word(L, "us", LINE_FIELD(line, value_3717_us));
}

static void negotiated_push_3718(lua_State *L, const void *line)
{
    struct annex_mask_prefix {
        uint8_t annex;
        const char *prefix;
    };
    // The annex byte is compared as a whole, not bit by bit: 80, which is 64 and 16 together,
    // finds no prefix.
    static const annex_mask_prefix mask_prefixes[] = {
        {64, "EU-"},   /* Annex M */
        {16, "ADLU-"}, /* Annex J */
    };
    const uint8_t mode = LINE_FIELD(line, mode);
    const uint16_t mask = LINE_FIELD(line, us_mask_number);
    const uint8_t annex = LINE_FIELD(line, annex);
    const char *prefix = nullptr;
    // The annex values in the table differ, so at most one entry matches and the loop needs no
    // early exit.
    for (const annex_mask_prefix &entry : mask_prefixes)
        if (entry.annex == annex)
            prefix = entry.prefix;
    if ((mode != MODE_ADSL2 && mode != MODE_ADSL2PLUS) || mask == 0 || prefix == nullptr) {
        lua_pushnil(L);
        return;
    }
    /* "%s%u" of prefix and mask: at most "ADLU-65535" */
    char text[LUADSL_NUMBER_TEXT_SIZE];
    const size_t prefix_length = strlen(prefix);
    memcpy(text, prefix, prefix_length + 1); /* with its NUL, which the digits overwrite */
    // The digits start where the prefix ends. Annex 64 with mask 32 gives "EU-32": prefix length 3
    // plus 2 digits is 5.
    const size_t length = prefix_length + luadsl_text_u32(text + prefix_length, mask);
    lua_createtable(L, 0, 1);
    luadsl_set_field_text(L, "us", text, length);
}

static void negotiated_push_3719(lua_State *L, const void *line)
{
    // Tone set 0 and numbers past the end of the name list come back as null and turn into nil
    // below.
    const char *name = luadsl_negotiated_values_get_toneset(LINE_FIELD(line, tone_set));
    if (LINE_FIELD(line, mode) == MODE_NONE || name == nullptr)
        lua_pushnil(L);
    else
        lua_pushstring(L, name);
}

static void negotiated_push_3721(lua_State *L, const void *line)
{
    const int8_t ds = LINE_FIELD(line, value_3721_ds);
    const int8_t us = LINE_FIELD(line, value_3721_us);
    // Here -1 marks a missing side and 0 is a real value: ds = -1 with us = 0 gives a table with
    // "us" = 0.
    if (LINE_FIELD(line, mode) != MODE_GFAST || (ds == -1 && us == -1)) {
        lua_pushnil(L);
        return;
    }
    lua_createtable(L, 0, 2);
    if (ds != -1)
        luadsl_set_field_i32(L, "ds", ds);
    if (us != -1)
        luadsl_set_field_i32(L, "us", us);
}

/* G.fast flags: -1 marks a side without a value. */
static void negotiated_push_gfast_yes_no_pair(lua_State *L, uint8_t mode, int32_t ds, int32_t us)
{
    // The -1 test has to come before the words are chosen, since the yes/no helper would turn -1
    // into yes. With ds = -1 and us = 0 the table holds only "us", with the word for no.
    if (mode != MODE_GFAST || (ds == -1 && us == -1)) {
        lua_pushnil(L);
        return;
    }
    lua_createtable(L, 0, 2);
    if (ds != -1)
        negotiated_push_field_yes_no(L, "ds", ds);
    if (us != -1)
        negotiated_push_field_yes_no(L, "us", us);
}

static void negotiated_push_3722(lua_State *L, const void *line)
{
    // The mode goes along because the helper makes the G.fast test for this row and the four that
    // follow.
    negotiated_push_gfast_yes_no_pair(L, LINE_FIELD(line, mode), LINE_FIELD(line, value_3722_ds),
                                      LINE_FIELD(line, value_3722_us));
}

static void negotiated_push_3723(lua_State *L, const void *line)
{
    negotiated_push_gfast_yes_no_pair(L, LINE_FIELD(line, mode), LINE_FIELD(line, value_3723_ds),
                                      LINE_FIELD(line, value_3723_us));
}

static void negotiated_push_3724(lua_State *L, const void *line)
{
    negotiated_push_gfast_yes_no_pair(L, LINE_FIELD(line, mode), LINE_FIELD(line, value_3724_ds),
                                      LINE_FIELD(line, value_3724_us));
}

static void negotiated_push_3725(lua_State *L, const void *line)
{
    negotiated_push_gfast_yes_no_pair(L, LINE_FIELD(line, mode), LINE_FIELD(line, value_3725_ds),
                                      LINE_FIELD(line, value_3725_us));
}

static void negotiated_push_3726(lua_State *L, const void *line)
{
    negotiated_push_gfast_yes_no_pair(L, LINE_FIELD(line, mode), LINE_FIELD(line, value_3726_ds),
                                      LINE_FIELD(line, value_3726_us));
}

/* ---- rows ------------------------------------------------------------------------- */

static const luadsl_value_entry_t luadsl_negotiated_values_table[] = {
    {3701, 3801, negotiated_push_3701},
    {3702, 3801, negotiated_push_3702},
    {3703, 3801, negotiated_push_3703},
    {3704, 3801, negotiated_push_3704},
    {3705, 3801, negotiated_push_3705},
    {3706, 0, negotiated_push_3706},
    {3711, 0, negotiated_push_3711},
    {0, 0, nullptr},
    {3707, 3804, negotiated_push_3707},
    {3708, 0, negotiated_push_3708},
    {3709, 0, negotiated_push_3709},
    {0, 0, nullptr},
    {3710, 3803, negotiated_push_3710},
    {3712, 3803, negotiated_push_3712},
    {3713, 3802, negotiated_push_3713},
    {3714, 3803, negotiated_push_3714},
    {0, 0, nullptr},
    {3715, 0, negotiated_push_3715},
    {3716, 0, negotiated_push_3716},
    {3717, 0, negotiated_push_3717},
    {0, 0, nullptr},
    {3718, 0, negotiated_push_3718},
    {3719, 0, negotiated_push_3719},
    {3721, 0, negotiated_push_3721},
    {3722, 0, negotiated_push_3722},
    {3723, 0, negotiated_push_3723},
    {3724, 0, negotiated_push_3724},
    {3725, 0, negotiated_push_3725},
    {3726, 0, negotiated_push_3726},
};

// The count includes the four zero rows that have no converter. Adding or removing a row stops the
// build until this number is changed too.
static_assert(sizeof luadsl_negotiated_values_table / sizeof luadsl_negotiated_values_table[0] == 29,
              "29 negotiated-value rows");

// The count is written without a check, so the pointer must be valid. The table is static and
// stays valid after the call.
const luadsl_value_entry_t *luadsl_get_negotiated_values_table(int *count)
{
    *count = static_cast<int>(sizeof luadsl_negotiated_values_table / sizeof luadsl_negotiated_values_table[0]);
    return luadsl_negotiated_values_table;
}

const char *luadsl_negotiated_values_get_toneset(unsigned int tone_set)
{
    // Position is the tone set number: 1 gives "A43", 7 gives "V43". The names are literals and
    // must not be freed.
    static const char *const tone_set_names[] = {nullptr, "A43", "A43c", "B43", "B43c", "C43", "J43", "V43"};
    if (tone_set >= sizeof tone_set_names / sizeof tone_set_names[0])
        return nullptr;
    return tone_set_names[tone_set];
}

/* ---- getter ------------------------------------------------------------------------- */

static int negotiated_call(libbb_handle_t *handle, void *record)
{
    // The record arrives untyped and must be a libbb_dsl_negotiated_info_t, the type whose offsets
    // k_query lists. The library's result is passed on unchanged.
    return libbb_get_dsl_negotiated_info(handle, static_cast<libbb_dsl_negotiated_info_t *>(record), LIBBB_ARG_A,
                                         LIBBB_ARG_B);
}

/* No row of this table is optional, so the markers change nothing here. */
static bool negotiated_show_optional(const void *line_1)
{
    // True as soon as one direction is active, with the same exact test for 1 as in the
    // converters.
    return LINE_FIELD(line_1, active_us) == 1 || LINE_FIELD(line_1, active_ds) == 1;
}

// The record travels as an untyped pointer, so its layout is given here: where the line count is,
// where the lines start and how large one line is. Being computed from the structs, these follow a
// change of layout.
static const luadsl_value_query_t k_query = {
    negotiated_call,
    luadsl_get_negotiated_values_table,
    "negotiation info failed",
    offsetof(libbb_dsl_negotiated_info_t, line_count),
    offsetof(libbb_dsl_negotiated_info_t, lines),
    static_cast<int>(sizeof(negotiated_line_t)),
    negotiated_show_optional,
    nullptr,
};

int luadsl_lua_getNegotiatedValues(lua_State *L)
{
    libbb_dsl_negotiated_info_t record;
    // Clearing must come before the two states are set, or it would wipe the -1 again.
    memset(&record, 0, sizeof record);
    // A line the library leaves untouched keeps state -1 and cannot be taken for a line in state
    // 0.
    record.lines[0].line_state = -1;
    record.lines[1].line_state = -1;
    return luadsl_value_list_query(L, &k_query, &record);
}
