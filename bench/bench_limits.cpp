// The limits of the twelve Lua functions (see bench_limits.h). Each one checks
// its arguments as the function must, reads its record's fields directly and
// pushes the result with exact table sizes. The benchmark checks once that
// every limit's table equals the module's, so a limit may leave out branches
// the benchmark's line never takes, but never work that the result needs.
#include "bench_limits.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

extern "C" {
#include <lauxlib.h>
}

#include "dsl_utils.h"
#include "localize.h"
#include "luadsl_number_text.h"

// Passed to every libbb query below. It stays null until bench_limits_set_handle stores a handle;
// the pointer is only borrowed and never released here. limit_getBondedInfo alone tests it, and
// with null it skips the query and builds its table from the preset record.
static libbb_handle_t *g_handle = nullptr;

void bench_limits_set_handle(libbb_handle_t *handle) { g_handle = handle; }

// ---- helpers ----------------------------------------------------------------

static inline void set_int(lua_State *L, const char *key, int32_t value)
{
    // The push moves the table from -1 to -2, which is why the store addresses -2. lua_setfield
    // pops the value, so the table is on top again and calls can follow one another.
    lua_pushinteger(L, static_cast<lua_Integer>(value));
    lua_setfield(L, -2, key);
}

static inline void set_str(lua_State *L, const char *key, const char *text)
{
    // Lua copies the text, so callers may pass a local buffer that dies when they return.
    lua_pushstring(L, text);
    lua_setfield(L, -2, key);
}

// Same stack contract as set_int, but stores by position without metamethods. Positions are Lua's,
// so callers with a C index pass i + 1.
static inline void seti_int(lua_State *L, int index, int32_t value)
{
    lua_pushinteger(L, static_cast<lua_Integer>(value));
    lua_rawseti(L, -2, index);
}

// (line, dir) of a keyed query, checked as the functions must: two
// arguments, a number and a direction word US, DS or NO in any case.
struct keyed_args {
    // One-based, as the script passes it; the queries that take a line are given line - 1.
    int32_t line;
    // True for DS only. US and NO both give false and so select the upstream fields.
    bool ds;
};

// luaL_error does not return, so the code after each check can rely on it. The Lua type tests
// accept convertible values: the string "1" passes as a number, and a number passes as the
// direction until the word comparison rejects it.
static keyed_args keyed_arguments(lua_State *L)
{
    if (lua_gettop(L) != 2 || !lua_isnumber(L, 1) || !lua_isstring(L, 2))
        luaL_error(L, "Error parsing arguments: rc=%d!\n", 1);
    const char *word = lua_tolstring(L, 2, nullptr);
    const bool ds = strlen(word) == 2 && strcasecmp(word, "DS") == 0;
    if (!ds && (strlen(word) != 2 || (strcasecmp(word, "US") != 0 && strcasecmp(word, "NO") != 0)))
        luaL_error(L, "Invalid dir=%s parameter! [valid: US,DS,NO] ", word);
    // Both results must be taken before the stack is cleared, since word points into a Lua string
    // that the stack keeps alive. Clearing it leaves the result table as the only value the limit
    // builds on.
    keyed_args args = {static_cast<int32_t>(lua_tointeger(L, 1)), ds};
    lua_settop(L, 0);
    return args;
}

// Used when a query fails or has nothing to show. The return value is the result count for Lua, so
// a caller can return it directly and the script gets an empty table instead of nil or an error.
static int push_empty(lua_State *L)
{
    lua_createtable(L, 0, 0);
    return 1;
}

// Indexed by line state. Entry 7 is also the fallback for every state outside 0 to 6, so the
// callers clamp before indexing.
static const char *const k_state_names[8] = {"IDLE", "INIT", "NO_CABLE", "YES_CABLE", "HS", "RTDL", "SHOWTIME", "NONE"};

// The two modes number their profiles differently: mode 7 uses 1 to 9 directly, mode 8 uses 32 to
// 37 shifted down by 32. Mode 8 with profile 34 reads gfast[2], "106b". Any other pair gives an
// empty string, never null, so the result can go straight into snprintf or lua_pushstring.
static const char *profile_text(uint8_t mode, uint8_t profile)
{
    static const char *const vdsl2[] = {"", "8a", "8b", "8c", "8d", "12a", "12b", "17a", "30a", "35b"};
    static const char *const gfast[] = {"106a", "212a", "106b", "212b", "106c", "212c"};
    if (mode == 7 && profile >= 1 && profile <= 9)
        return vdsl2[profile];
    if (mode == 8 && profile >= 32 && profile <= 37)
        return gfast[profile - 32];
    return "";
}

// ---- getOverviewStatus --------------------------------------------------------

static const char *annex_letter(uint8_t annex)
{
    // The codes are single bits, and a value with several bits set, such as 3, matches no case.
    // The caller turns the null into "UNKNOWN".
    switch (annex) {
    case 1: return "A";
    case 2: return "B";
    case 4: return "C";
    case 16: return "J";
    case 32: return "L";
    case 64: return "M";
    default: return nullptr;
    }
}

static int limit_getOverviewStatus(lua_State *L)
{
    const keyed_args args = keyed_arguments(L);
    const int32_t line = args.line;
    const bool ds = args.ds;
    libbb_dsl_overview_status_t r;
    memset(&r, 0, sizeof r);
    // Zero would read as "IDLE". With -1 a state that the query leaves alone ends up as "NONE"
    // further down.
    r.line_state = -1;
    // Only a return of exactly 1 counts as success; anything else gives the empty table.
    if (libbb_get_dsl_overview_status(g_handle, &r, 3000, 5000, line - 1) != 1)
        return push_empty(L);

    // State 6 is "SHOWTIME" in k_state_names. Outside it both rates are reported as 0, whatever
    // the record holds, while the SHOWTIME key copies its own field regardless of the state.
    const bool showtime = r.line_state == 6;
    const char *letter = annex_letter(r.annex);
    char mode[128];
    // MODE is left out in one case only: mode 0 while the line is in state 5. The chain below
    // tests the showtime forms first, because the plain "VDSL2" branch would otherwise catch mode
    // 7 too early. Mode 7 in state 6 with profile 7, reach 0 and vectoring 0x0202 gives "VDSL2 17a
    // G.Vector (ITU G.993.5)"; mode 8 outside showtime falls through to " --- ".
    const bool has_mode = r.mode != 0 || r.line_state != 5;
    if (r.mode == 7 && showtime)
        snprintf(mode, sizeof mode, "VDSL2%s %s %s", r.reach_mode == 4 ? " Long Reach" : "",
                 profile_text(r.mode, r.profile),
                 r.vectoring_status == 0x0202 ? "G.Vector (ITU G.993.5)" : "(ITU G.993.2)");
    else if (r.mode == 8 && showtime)
        snprintf(mode, sizeof mode, "G.fast (ITU G.9701) %s", profile_text(r.mode, r.profile));
    else if (r.mode == 7)
        snprintf(mode, sizeof mode, "VDSL2");
    else
        snprintf(mode, sizeof mode, " --- ");
    // Only annex 16 and 64 get through, so the prefix choice at the end needs to test just one of
    // them.
    const bool has_psd =
        ds && (r.mode == 5 || r.mode == 6) && r.psd_submode_mask != 0 && (r.annex == 16 || r.annex == 64);

    // Six keys are always set; the two conditional ones are added with the same flags that guard
    // their stores. A new key has to be counted here too, or the table may have to grow while it
    // is filled.
    lua_createtable(L, 0, 6 + (has_mode ? 1 : 0) + (has_psd ? 1 : 0));
    set_int(L, "ACT_DATA_RATE_DS", showtime ? static_cast<int32_t>(r.act_data_rate_ds) : 0);
    set_int(L, "ACT_DATA_RATE_US", showtime ? static_cast<int32_t>(r.act_data_rate_us) : 0);
    set_str(L, "ANNEX", letter != nullptr ? letter : "UNKNOWN");
    if (has_mode)
        set_str(L, "MODE", mode);
    set_int(L, "SHOWTIME", r.showtime);
    // The cast makes a negative state large: -1 becomes 255, fails the test against 7 and selects
    // entry 7, "NONE". Without it a negative value would index before the array.
    set_str(L, "STATE", k_state_names[static_cast<uint8_t>(r.line_state) < 7 ? static_cast<uint8_t>(r.line_state) : 7]);
    set_int(L, "TIME_IN_STATE", r.time_in_state);
    if (has_psd) {
        // The longest text is "ADLU-" with ten digits, which with the terminator fills the 16
        // bytes exactly. Annex 64 with mask 2 gives "EU-2".
        char text[16];
        snprintf(text, sizeof text, "%s%u", r.annex == 64 ? "EU-" : "ADLU-", static_cast<unsigned>(r.psd_submode_mask));
        set_str(L, "PSD_SUBMODE_MASK", text);
    }
    return 1;
}

// ---- getBondedInfo ------------------------------------------------------------

static int limit_getBondedInfo(lua_State *L)
{
    // Called for its argument errors only; the line and direction are dropped because this query
    // takes neither.
    keyed_arguments(L);
    libbb_dsl_bonded_info_t r;
    memset(&r, 0, sizeof r);
    // A port state of -1 passes none of the index branches below, so an unfilled record reports
    // the port as "NONE" and not as "IDLE".
    r.port_state = -1;
    r.reserved_word_36 = -1;
    r.reserved_word_64 = -1;
    if (g_handle != nullptr && libbb_get_dsl_bonded_info(g_handle, &r, 3000, 5000) != 1)
        return push_empty(L);

    static const char *const port_names[9] = {"IDLE", "INIT",     "NO_CABLE", "YES_CABLE", "HS",
                                              "RTDL", "SHOWTIME", "OFF",      "NONE"};
    const bool showtime = r.line_state == 6;
    const bool line_up = r.line_state == 5 || r.line_state == 6;
    // The order decides. States above 6 give "NONE"; 5 and 6 are reported as they are, even
    // without bonding; only then does an unbonded port on a line in state 5 or 6 become "OFF"; 0
    // to 4 keep their name, and negatives keep the initial 8. Port state 0 without bonding is
    // "OFF" when the line state is 6, but "IDLE" when it is 0.
    int port = 8;
    if (r.port_state > 6)
        port = 8;
    else if (r.port_state == 5 || r.port_state == 6)
        port = r.port_state;
    else if (!r.bonding_active && line_up)
        port = 7;
    else if (r.port_state >= 0)
        port = r.port_state;
    // Zero and negative estimates count as no estimate, and the key is then missing.
    const bool has_length = r.line_length_estimate >= 1;

    lua_createtable(L, 0, 6 + (has_length ? 1 : 0));
    set_int(L, "PORTS", 1);
    set_str(L, "STATE", k_state_names[r.line_state < 7 ? r.line_state : 7]);
    // The inner list is built on top of the result table. lua_rawseti pops the name and
    // lua_setfield pops the list, so the result is on top again for the fields that follow. It has
    // a single entry, in step with PORTS being 1.
    lua_createtable(L, 1, 0);
    lua_pushstring(L, port_names[port]);
    lua_rawseti(L, -2, 1);
    lua_setfield(L, -2, "PORT_STATE_LIST");
    lua_pushboolean(L, r.bonding_active != 0);
    lua_setfield(L, -2, "BONDING_STATUS");
    set_int(L, "ACT_DATA_RATE_DS", showtime ? static_cast<int32_t>(r.act_data_rate_ds) : 0);
    set_int(L, "ACT_DATA_RATE_US", showtime ? static_cast<int32_t>(r.act_data_rate_us) : 0);
    if (has_length)
        set_int(L, "LINE_LENGTH_ESTIMATE", r.line_length_estimate);
    return 1;
}

// ---- value lists: getNegotiatedValues, getErrorCounters ---------------------------

// With g_free_texts set, the texts come from a table filled on first use:
// the value lists as they would cost with a localization that costs nothing.
static bool g_free_texts = false;

// Covers ids 3700 to 3899; id 3851 lands in slot 151. Outside that range the answer is null and
// the caller sets no key. The cached texts stay for the life of the process, so callers must not
// free them.
static const char *free_text(int id)
{
    struct cached {
        // Kept apart from the pointer so that an id whose text came back null is remembered as
        // well and not looked up again.
        bool fetched;
        char *text;
    };
    static cached texts[200];
    const int slot = id - 3700;
    if (slot < 0 || slot >= 200)
        return nullptr;
    if (!texts[slot].fetched)
        texts[slot] = {true, Localize_WithTypes(id, "")};
    return texts[slot].text;
}

// Stores the localized text of `id` under `key` of the table on top.
static void set_text(lua_State *L, const char *key, int id)
{
    // The text belongs to the cache here, so this path must return before the free at the end.
    if (g_free_texts) {
        const char *text = free_text(id);
        if (text != nullptr)
            set_str(L, key, text);
        return;
    }
    // This block is the caller's to release. lua_pushstring copies it first, which makes the free
    // below correct, and free accepts the null of a failed lookup. In that case the key is simply
    // not set.
    char *text = Localize_WithTypes(id, "");
    if (text != nullptr) {
        lua_pushstring(L, text);
        lua_setfield(L, -2, key);
    }
    free(text);
}

// Number texts: the module's own decimal routines (the same texts as
// snprintf), pushed with their lengths.
static void set_text_of_length(lua_State *L, const char *key, const char *text, size_t length)
{
    // With the length given, Lua need not search for the terminator.
    lua_pushlstring(L, text, length);
    lua_setfield(L, -2, key);
}

static void set_uint_text(lua_State *L, const char *key, uint32_t value)
{
    char text[LUADSL_NUMBER_TEXT_SIZE];
    const size_t length = luadsl_text_u32(text, value);
    set_text_of_length(L, key, text, length);
}

static void set_int_text(lua_State *L, const char *key, int32_t value)
{
    char text[LUADSL_NUMBER_TEXT_SIZE];
    const size_t length = luadsl_text_i32(text, value);
    set_text_of_length(L, key, text, length);
}

// A value row: {title, unit?, val = {value}} with the value on top of the
// stack; a heading or spacer: {title} with `title_id` 0 or 1 giving "".
static void push_row(lua_State *L, int n, int title_id, int unit_id, bool has_value)
{
    // On entry the list is on top, or just below the value when has_value is set. On return the
    // list is on top again and the value is gone, so a loop can call this row after row.
    lua_createtable(L, 0, 1 + (unit_id != 0 ? 1 : 0) + (has_value ? 1 : 0));
    if (has_value) {
        lua_createtable(L, 1, 0);
        // The stack now holds list, value, row and the new val table, so -3 is the value. A copy
        // goes into val, and the original is removed afterwards; if it stayed, the final store at
        // -2 would write the row into the value and not into the list.
        lua_pushvalue(L, -3);
        lua_rawseti(L, -2, 1);
        lua_setfield(L, -2, "val");
        lua_remove(L, -2);
    }
    // Ids 0 and 1 are blank titles and skip the localization call altogether. They differ only in
    // plan_rows, where 0 is a spacer and 1 an optional line.
    if (title_id <= 1) {
        lua_pushlstring(L, "", 0);
        lua_setfield(L, -2, "title");
    } else {
        set_text(L, "title", title_id);
    }
    if (unit_id != 0)
        set_text(L, "unit", unit_id);
    lua_rawseti(L, -2, n);
}

typedef libbb_dsl_negotiated_line_t neg_line_t;

// The pair helpers work in two modes. With push false they only answer whether the row exists and
// leave the stack alone; with push true they also leave exactly one table on it. Here zero means
// no value: 50000 and 0 give {ds = "50000"}, and two zeros give no row.
static bool neg_uint_pair(lua_State *L, uint32_t ds, uint32_t us, bool push)
{
    if (ds == 0 && us == 0)
        return false;
    if (push) {
        lua_createtable(L, 0, (ds != 0 ? 1 : 0) + (us != 0 ? 1 : 0));
        if (ds != 0)
            set_uint_text(L, "ds", ds);
        if (us != 0)
            set_uint_text(L, "us", us);
    }
    return true;
}

// Has a value in every case, since two zeros still mean two "no" texts. Text 3851 stands for
// nonzero and 3852 for zero; callers put the mode condition in front.
static bool neg_yes_no_pair(lua_State *L, int32_t ds, int32_t us, bool push)
{
    if (push) {
        lua_createtable(L, 0, 2);
        set_text(L, "ds", ds != 0 ? 3851 : 3852);
        set_text(L, "us", us != 0 ? 3851 : 3852);
    }
    return true;
}

// Here -1 marks a missing side and 0 is a real "no", so the pair with ds 0 and us -1 gives a table
// with ds alone. Modes other than 8 have no such rows.
static bool neg_gfast_yes_no_pair(lua_State *L, int mode, int32_t ds, int32_t us, bool push)
{
    if (mode != 8 || (ds == -1 && us == -1))
        return false;
    if (push) {
        lua_createtable(L, 0, (ds != -1 ? 1 : 0) + (us != -1 ? 1 : 0));
        if (ds != -1)
            set_text(L, "ds", ds != 0 ? 3851 : 3852);
        if (us != -1)
            set_text(L, "us", us != 0 ? 3851 : 3852);
    }
    return true;
}

// The record holds tenths: 123 becomes 12.3 before it is formatted with one decimal.
static void set_tenths_text(lua_State *L, const char *key, uint16_t tenths)
{
    char text[LUADSL_NUMBER_TEXT_SIZE];
    const size_t length = luadsl_text_one_decimal(text, static_cast<float>(tenths) / 10.0f);
    set_text_of_length(L, key, text, length);
}

// Codes of 3 and above set no key. Row 3717 sizes its table with the same test, so the two must
// change together.
static void set_state_word(lua_State *L, const char *key, uint8_t code)
{
    static const int ids[] = {3852, 3853, 3854};
    if (code < 3)
        set_text(L, key, ids[code]);
}

// The value of row `id` for one line: whether it has one, and with `push`
// the value on the stack.
static bool neg_value(lua_State *L, const neg_line_t &l, int id, bool push)
{
    const int mode = l.mode;
    // Each case settles whether the row exists before it pushes anything, so a false return leaves
    // the stack as it was, and true with push leaves one value for push_row to consume. The
    // planning pass and the filling pass go through the same conditions and therefore cannot
    // disagree about a row.
    switch (id) {
    case 3701:
        // Modes up to 4 have their figures in the separate alt fields; row 3702 chooses in the
        // same way.
        return mode <= 4 ? neg_uint_pair(L, l.value_3701_alt_ds, l.value_3701_alt_us, push)
                         : neg_uint_pair(L, l.value_3701_ds, l.value_3701_us, push);
    case 3702:
        return mode <= 4 ? neg_uint_pair(L, l.value_3702_alt_ds, l.value_3702_alt_us, push)
                         : neg_uint_pair(L, l.value_3702_ds, l.value_3702_us, push);
    case 3703: return neg_uint_pair(L, l.value_3703_ds, l.value_3703_us, push);
    case 3704: return neg_uint_pair(L, l.value_3704_ds, l.value_3704_us, push);
    case 3705: {
        // A side gets its key only if it is active and its value is nonzero. With both sides
        // active, ds 4 and us 0, the pair is {ds = "4"}. Modes up to 4 and mode 8 never show this
        // row.
        const bool ads = l.active_ds == 1 && l.value_3705_ds != 0;
        const bool aus = l.active_us == 1 && l.value_3705_us != 0;
        if (mode <= 4 || mode == 8 || (l.active_ds != 1 && l.active_us != 1) ||
            (l.value_3705_ds == 0 && l.value_3705_us == 0))
            return false;
        if (push) {
            lua_createtable(L, 0, (ads ? 1 : 0) + (aus ? 1 : 0));
            if (ads)
                set_uint_text(L, "ds", l.value_3705_ds);
            if (aus)
                set_uint_text(L, "us", l.value_3705_us);
        }
        return true;
    }
    // The && matters: for modes up to 4 the pair helper is not called at all, so nothing is pushed
    // for a row that does not exist.
    case 3706: return mode > 4 && neg_yes_no_pair(L, l.value_3706_ds, l.value_3706_us, push);
    case 3711: return mode != 0 && neg_yes_no_pair(L, l.value_3711_ds, l.value_3711_us, push);
    case 3707:
        if (mode == 0)
            return false;
        if (push) {
            lua_createtable(L, 0, 2);
            // The flag, not the number, decides. A side without its flag shows the fixed text "<
            // 1", so both keys are present for every nonzero mode.
            if (l.value_3707_ds_set)
                set_uint_text(L, "ds", l.value_3707_ds);
            else
                set_str(L, "ds", "< 1");
            if (l.value_3707_us_set)
                set_uint_text(L, "us", l.value_3707_us);
            else
                set_str(L, "us", "< 1");
        }
        return true;
    case 3708:
        if (mode <= 4)
            return false;
        if (push) {
            lua_createtable(L, 0, 2);
            set_tenths_text(L, "ds", l.value_3708_ds);
            set_tenths_text(L, "us", l.value_3708_us);
        }
        return true;
    // Compared with 1 and not with zero, so any other activity code reads as "no".
    case 3709: return mode > 4 && neg_yes_no_pair(L, l.active_ds == 1, l.active_us == 1, push);
    case 3710:
        if (mode == 0)
            return false;
        if (push) {
            lua_createtable(L, 0, 2);
            set_int_text(L, "ds", l.value_3710_ds);
            set_int_text(L, "us", l.value_3710_us);
        }
        return true;
    case 3712: {
        // The range 1 to 101 applies from mode 8 on; lower modes show both numbers unchecked. A
        // downstream value out of range drops the whole row, an upstream one only its key: mode 8
        // with 80 and 120 gives {ds = "80"}.
        const bool ranged = mode >= 8;
        const bool ds_ok = l.value_3712_ds >= 1 && l.value_3712_ds <= 101;
        const bool us_ok = !ranged || (l.value_3712_us >= 1 && l.value_3712_us <= 101);
        if (mode == 0 || (ranged && !ds_ok))
            return false;
        if (push) {
            lua_createtable(L, 0, us_ok ? 2 : 1);
            set_uint_text(L, "ds", l.value_3712_ds);
            if (us_ok)
                set_uint_text(L, "us", l.value_3712_us);
        }
        return true;
    }
    case 3713:
        // One number for the line, not a pair, so the value is a plain string. Zero and negatives
        // mean no row.
        if (mode == 0 || l.value_3713 <= 0)
            return false;
        if (push) {
            char text[LUADSL_NUMBER_TEXT_SIZE];
            // The inner call fills the buffer while the arguments are evaluated, before Lua copies
            // it, so pointer and length match.
            lua_pushlstring(L, text, luadsl_text_i32(text, l.value_3713));
        }
        return true;
    case 3714:
        // Limited to modes 1 to 6, where each zero side is left out and two zeros drop the row.
        if (mode == 0 || mode > 6 || (l.value_3714_ds == 0 && l.value_3714_us == 0))
            return false;
        if (push) {
            lua_createtable(L, 0, (l.value_3714_ds != 0 ? 1 : 0) + (l.value_3714_us != 0 ? 1 : 0));
            if (l.value_3714_ds != 0)
                set_int_text(L, "ds", l.value_3714_ds);
            if (l.value_3714_us != 0)
                set_int_text(L, "us", l.value_3714_us);
        }
        return true;
    case 3715:
        // For modes from 7 on the row always exists. A profile that profile_text does not know
        // gives an empty string as the value, not a missing row.
        if (mode <= 6)
            return false;
        if (push)
            lua_pushstring(L, profile_text(l.mode, l.profile));
        return true;
    case 3716: {
        // Classes 2 and 3 share one word. Class 0 and anything outside the array give null, which
        // drops the row just as a mode other than 7 does.
        static const char *const words[] = {nullptr, "short", "medium", "medium", "long"};
        const char *word = l.length_class >= 0 && l.length_class < 5 ? words[l.length_class] : nullptr;
        if (mode != 7 || word == nullptr)
            return false;
        if (push)
            lua_pushstring(L, word);
        return true;
    }
    case 3717:
        if (mode <= 6)
            return false;
        if (push) {
            lua_createtable(L, 0, (l.value_3717_ds < 3 ? 1 : 0) + (l.value_3717_us < 3 ? 1 : 0));
            set_state_word(L, "ds", l.value_3717_ds);
            set_state_word(L, "us", l.value_3717_us);
        }
        return true;
    case 3718: {
        // The annex picks the prefix, and no prefix means no row. Only the us key exists: annex 16
        // with number 3 gives {us = "ADLU-3"}.
        const char *prefix = l.annex == 64 ? "EU-" : l.annex == 16 ? "ADLU-" : nullptr;
        if ((mode != 5 && mode != 6) || l.us_mask_number == 0 || prefix == nullptr)
            return false;
        if (push) {
            char text[16];
            snprintf(text, sizeof text, "%s%u", prefix, static_cast<unsigned>(l.us_mask_number));
            lua_createtable(L, 0, 1);
            set_str(L, "us", text);
        }
        return true;
    }
    case 3719: {
        // Entry 0 is null on purpose: set 0, like any set above 7, has no name and so no row.
        static const char *const names[] = {nullptr, "A43", "A43c", "B43", "B43c", "C43", "J43", "V43"};
        const char *name = l.tone_set < 8 ? names[l.tone_set] : nullptr;
        if (mode == 0 || name == nullptr)
            return false;
        if (push)
            lua_pushstring(L, name);
        return true;
    }
    case 3721:
        // Follows the rule of neg_gfast_yes_no_pair, with -1 for a missing side, but shows signed
        // numbers in place of the two words, so 0 appears as "0".
        if (mode != 8 || (l.value_3721_ds == -1 && l.value_3721_us == -1))
            return false;
        if (push) {
            lua_createtable(L, 0, (l.value_3721_ds != -1 ? 1 : 0) + (l.value_3721_us != -1 ? 1 : 0));
            if (l.value_3721_ds != -1)
                set_int_text(L, "ds", l.value_3721_ds);
            if (l.value_3721_us != -1)
                set_int_text(L, "us", l.value_3721_us);
        }
        return true;
    case 3722: return neg_gfast_yes_no_pair(L, mode, l.value_3722_ds, l.value_3722_us, push);
    case 3723: return neg_gfast_yes_no_pair(L, mode, l.value_3723_ds, l.value_3723_us, push);
    case 3724: return neg_gfast_yes_no_pair(L, mode, l.value_3724_ds, l.value_3724_us, push);
    case 3725: return neg_gfast_yes_no_pair(L, mode, l.value_3725_ds, l.value_3725_us, push);
    case 3726: return neg_gfast_yes_no_pair(L, mode, l.value_3726_ds, l.value_3726_us, push);
    default: return false;
    }
}

// The rows of both lists: title, unit, and whether the row has values.
struct list_row {
    // A localization id, except that 0 is a spacer and 1 a blank line belonging to an optional
    // block. In the negotiated list it also selects the case in neg_value.
    int title;
    // Localization id of the unit, or 0 for a row without one.
    int unit;
    // False for headings and spacers, which carry no val table.
    bool values;
};

// clang-format off
static const list_row k_negotiated_rows[] = {
    {3701, 3801, true}, {3702, 3801, true}, {3703, 3801, true}, {3704, 3801, true}, {3705, 3801, true},
    {3706, 0, true},    {3711, 0, true},    {0, 0, false},      {3707, 3804, true}, {3708, 0, true},
    {3709, 0, true},    {0, 0, false},      {3710, 3803, true}, {3712, 3803, true}, {3713, 3802, true},
    {3714, 3803, true}, {0, 0, false},      {3715, 0, true},    {3716, 0, true},    {3717, 0, true},
    {0, 0, false},      {3718, 0, true},    {3719, 0, true},    {3721, 0, true},    {3722, 0, true},
    {3723, 0, true},    {3724, 0, true},    {3725, 0, true},    {3726, 0, true},
};
// clang-format on
#define ROWS(table) static_cast<int>(sizeof table / sizeof table[0])

// Which rows are emitted: value rows with a value, headings, spacers of id 0
// after a row with values (the list before this one ended with one).
static int plan_rows(const list_row *rows, int count, const bool *has_value, bool show_optional, bool *emit)
{
    // Fills emit and returns how many entries are set, which sizes the list. seen records whether
    // a value row came since the last spacer. It starts true, so the first spacer is kept; each
    // kept spacer clears it, and a second one with no value row in between is dropped. Headings do
    // not change it, so a block with a heading but no values does not earn a spacer.
    int emitted = 0;
    bool seen = true;
    for (int i = 0; i < count; ++i) {
        const list_row &row = rows[i];
        // Matters only for rows without values. Titles 1, 3731 and 3732 disappear with
        // show_optional false, while the value rows below them are decided by has_value.
        const bool optional = row.title == 1 || row.title == 3731 || row.title == 3732;
        if (row.values)
            emit[i] = has_value[i];
        else if (row.title == 0)
            emit[i] = seen;
        else
            emit[i] = show_optional || !optional;
        if (row.values && has_value[i])
            seen = true;
        if (!row.values && row.title == 0 && emit[i])
            seen = false;
        emitted += emit[i] ? 1 : 0;
    }
    return emitted;
}

static int limit_getNegotiatedValues(lua_State *L)
{
    // Any argument gives the empty table and not an error, unlike the functions that take a line
    // and direction.
    if (lua_gettop(L) != 0)
        return push_empty(L);
    libbb_dsl_negotiated_info_t r;
    memset(&r, 0, sizeof r);
    r.lines[0].line_state = -1;
    r.lines[1].line_state = -1;
    if (libbb_get_dsl_negotiated_info(g_handle, &r, 3000, 5000) != 1)
        return push_empty(L);
    // One line: the benchmark's record has one.
    const neg_line_t &line = r.lines[0];
    const int count = ROWS(k_negotiated_rows);
    bool has_value[ROWS(k_negotiated_rows)];
    bool emit[ROWS(k_negotiated_rows)];
    // First pass, asking only which rows exist. The line_count test comes before the call, so an
    // empty record is not examined. With no line every value row is dropped and only the first
    // spacer survives, which makes a list of one blank row.
    for (int i = 0; i < count; ++i)
        has_value[i] =
            k_negotiated_rows[i].values && r.line_count >= 1 && neg_value(L, line, k_negotiated_rows[i].title, false);

    // plan_rows runs as an argument here, so emit is filled before the loop below reads it, and
    // the array part has exactly the rows to come.
    lua_createtable(L, plan_rows(k_negotiated_rows, count, has_value, true, emit), 0);
    // Counts emitted rows and not table entries, so the Lua list has no gaps where rows were
    // skipped.
    int n = 1;
    for (int i = 0; i < count; ++i) {
        if (!emit[i])
            continue;
        const list_row &row = k_negotiated_rows[i];
        if (row.values)
            neg_value(L, line, row.title, true);
        // Takes the value that neg_value has just pushed. Both calls depend on row.values, so the
        // value is there exactly when push_row expects it.
        push_row(L, n++, row.title, row.unit, row.values);
    }
    return 1;
}

typedef libbb_dsl_error_counter_line_t err_line_t;

static void set_hundredths_text(lua_State *L, const char *key, uint32_t hundredths)
{
    char text[LUADSL_NUMBER_TEXT_SIZE];
    // Whole results are written without a decimal: 300 becomes 3 and gives "3", while 250 becomes
    // 2.5 and gives one decimal.
    const float value = static_cast<float>(hundredths) / 100.0f;
    const size_t length = floorf(value) != value ? luadsl_text_one_decimal(text, value)
                                                 : luadsl_text_u32(text, static_cast<uint32_t>(value));
    set_text_of_length(L, key, text, length);
}

// Row kinds of the error counters: counts, hundredths, optional counts,
// optional hundredths; the pair fields of each.
struct err_row {
    list_row row;
    int kind; // 0 none, 1 counts, 2 hundredths, 3 optional counts, 4 optional hundredths
    // Byte offsets into err_line_t, read through err_u32. They are 0 in headings and spacers,
    // where they are not used.
    size_t us;
    size_t ds;
};

#define ERR_FIELD(f) offsetof(err_line_t, f)
// The order is the order of the output. Titles 3733 and 3734 come back under each of the headings
// 3730, 3731 and 3732, so a row is told apart by its offsets and not by its title. The first block
// has the plain kinds 1 and 2; the other two have the optional kinds.
static const err_row k_error_rows[] = {
    {{3727, 0, false}, 0, 0, 0},
    {{3728, 0, true}, 1, ERR_FIELD(count_3728_us), ERR_FIELD(count_3728_ds)},
    {{3729, 0, true}, 1, ERR_FIELD(count_3729_us), ERR_FIELD(count_3729_ds)},
    {{0, 0, false}, 0, 0, 0},
    {{3730, 0, false}, 0, 0, 0},
    {{3733, 0, true}, 2, ERR_FIELD(hundredths_3730_us), ERR_FIELD(hundredths_3730_ds)},
    {{3734, 0, true}, 1, ERR_FIELD(count_3730_us), ERR_FIELD(count_3730_ds)},
    {{1, 0, false}, 0, 0, 0},
    {{3731, 0, false}, 0, 0, 0},
    {{3733, 0, true}, 4, ERR_FIELD(hundredths_3731_us), ERR_FIELD(hundredths_3731_ds)},
    {{3734, 0, true}, 3, ERR_FIELD(count_3731_us), ERR_FIELD(count_3731_ds)},
    {{1, 0, false}, 0, 0, 0},
    {{3732, 0, false}, 0, 0, 0},
    {{3733, 0, true}, 4, ERR_FIELD(hundredths_3732_us), ERR_FIELD(hundredths_3732_ds)},
    {{3734, 0, true}, 3, ERR_FIELD(count_3732_us), ERR_FIELD(count_3732_ds)},
};

// The offset must come from ERR_FIELD of a four-byte field. memcpy reads it without a cast to
// another pointer type, which keeps the access clear of alignment and aliasing rules.
static uint32_t err_u32(const err_line_t &line, size_t offset)
{
    uint32_t value;
    memcpy(&value, reinterpret_cast<const char *>(&line) + offset, sizeof value);
    return value;
}

static int limit_getErrorCounters(lua_State *L)
{
    if (lua_gettop(L) != 0)
        return push_empty(L);
    libbb_dsl_error_counter_info_t r;
    memset(&r, 0, sizeof r);
    r.lines[0].status_word = -1;
    r.lines[1].status_word = -1;
    if (libbb_get_dsl_error_counter_info(g_handle, &r, 3000, 5000) != 1)
        return push_empty(L);
    const err_line_t &line = r.lines[0];
    // A successful query can still mark the line as not valid; then the list is empty and has not
    // even the headings.
    if (!line.valid)
        return push_empty(L);
    // The sides are judged separately, and one is enough to show the optional blocks. With us 1
    // and ds 0 the headings 3731 and 3732 appear, and their rows hold only a us key.
    const bool has_us = line.optional_us == 1;
    const bool has_ds = line.optional_ds == 1;
    const bool show_optional = has_us || has_ds;

    const int count = ROWS(k_error_rows);
    list_row rows[ROWS(k_error_rows)];
    bool has_value[ROWS(k_error_rows)];
    bool emit[ROWS(k_error_rows)];
    for (int i = 0; i < count; ++i) {
        // plan_rows takes plain list_row entries, so the common part is copied out of the larger
        // rows; index i means the same row in both arrays.
        rows[i] = k_error_rows[i].row;
        const int kind = k_error_rows[i].kind;
        // Kinds decide here, not the counts: a counter of 0 still has its row and shows "0",
        // unlike the zero pairs of the negotiated values.
        has_value[i] = r.line_count >= 1 && (kind == 1 || kind == 2 || ((kind == 3 || kind == 4) && show_optional));
    }

    lua_createtable(L, plan_rows(rows, count, has_value, show_optional, emit), 0);
    int n = 1;
    for (int i = 0; i < count; ++i) {
        if (!emit[i])
            continue;
        const err_row &row = k_error_rows[i];
        if (row.row.values) {
            // Kinds 3 and 4 obey the per-side flags; kinds 1 and 2 always have both sides.
            const bool optional = row.kind >= 3;
            const bool us = !optional || has_us;
            const bool ds = !optional || has_ds;
            const bool hundredths = row.kind == 2 || row.kind == 4;
            // Stays on top of the stack as the value that push_row takes below.
            lua_createtable(L, 0, (us ? 1 : 0) + (ds ? 1 : 0));
            if (us) {
                if (hundredths)
                    set_hundredths_text(L, "us", err_u32(line, row.us));
                else
                    set_uint_text(L, "us", err_u32(line, row.us));
            }
            if (ds) {
                if (hundredths)
                    set_hundredths_text(L, "ds", err_u32(line, row.ds));
                else
                    set_uint_text(L, "ds", err_u32(line, row.ds));
            }
        }
        push_row(L, n++, row.row.title, row.row.unit, row.row.values);
    }
    return 1;
}

// ---- getSpectrum ----------------------------------------------------------------

typedef libbb_dsl_spectrum_info_t spectrum_t;

// Leaves the new list on the stack for the caller to store. When merged, a zero in the first
// series is replaced by the second's entry: {0, 7} with {5, 9} gives {5, 7}. second may be null
// only if merged is false, because it is then never read.
template <typename T>
static void push_series(lua_State *L, const T *first, const T *second, bool merged, int count)
{
    lua_createtable(L, count, 0);
    for (int i = 0; i < count; ++i) {
        int32_t value = first[i];
        if (merged && value == 0)
            value = second[i];
        seti_int(L, i + 1, value);
    }
}

template <typename T>
static void set_series(lua_State *L, const char *key, const spectrum_t &r, const T *ds, const T *us, bool dir_ds,
                       uint16_t count)
{
    // No more than 512 entries are read, whatever count the record claims.
    const int n = count < 512 ? count : 512;
    // Mode 8 shows the requested direction alone. Every other mode ignores the direction and gives
    // one series, downstream first with upstream filling its zeros.
    if (r.mode == 8)
        push_series<T>(L, dir_ds ? ds : us, nullptr, false, n);
    else
        push_series<T>(L, ds, us, true, n);
    lua_setfield(L, -2, key);
}

// Turns tone numbers into group indexes. The first loop only counts, so that the list can be
// created at its exact size; both loops must keep the same test. With group 8 the tones 4, 64 and
// 100 give {8, 12}, as 4 lies below one group. Group 0 yields an empty list, and the loop
// condition prevents the division.
static void set_positions(lua_State *L, const char *key, const uint16_t *tones, int count, uint16_t group)
{
    int kept = 0;
    for (int i = 0; i < count && group != 0; ++i)
        kept += tones[i] >= group ? 1 : 0;
    lua_createtable(L, kept, 0);
    int k = 1;
    for (int i = 0; i < count && group != 0; ++i)
        if (tones[i] >= group)
            seti_int(L, k++, tones[i] / group);
    lua_setfield(L, -2, key);
}

static bool tap_counts(const spectrum_t &r, const libbb_dsl_bridge_tap_t &tap, uint16_t group)
{
    // group must not be zero; set_bridge_taps returns early in that case. A tap without a tone, or
    // one beyond the last bit value, is ignored.
    if (tap.tone == 0 || tap.tone / group >= r.bat_value_count)
        return false;
    // True if either direction loses more than 5 percent of its reference. Multiplying in 64 bits
    // avoids both rounding and overflow. With a reference of 200 a loss of 10 compares 1000 with
    // 1000 and fails, while 11 passes.
    const bool loss = 100ull * tap.loss_ds > 5ull * r.loss_ref_ds || 100ull * tap.loss_us > 5ull * r.loss_ref_us;
    return loss && tap.score >= 50;
}

static void set_bridge_taps(lua_State *L, const spectrum_t &r)
{
    const uint16_t group = r.tones_per_bat_value;
    // Without a group size no index can be computed, so BRIDGE_TAPS is an empty table with neither
    // DETAIL nor STATS.
    if (group == 0) {
        lua_createtable(L, 0, 0);
        lua_setfield(L, -2, "BRIDGE_TAPS");
        return;
    }
    bool counts[LIBBB_SPECTRUM_BRIDGE_TAPS];
    // Length of the unbroken run of counting taps from slot 0. Entries keep their slot number as
    // key, so that run goes into the array part and the rest into the hash part: yes, yes, no, yes
    // gives prefix 2 and found 3, hence keys 1, 2 and 4.
    int prefix = 0;
    int found = 0;
    for (int s = 0; s < LIBBB_SPECTRUM_BRIDGE_TAPS; ++s) {
        counts[s] = tap_counts(r, r.bridge_taps[s], group);
        found += counts[s] ? 1 : 0;
        if (counts[s] && prefix == s)
            ++prefix;
    }
    uint32_t sum_ds = 0;
    uint32_t sum_us = 0;
    lua_createtable(L, 0, 2);
    lua_createtable(L, prefix, found - prefix);
    for (int s = 0; s < LIBBB_SPECTRUM_BRIDGE_TAPS; ++s) {
        if (!counts[s])
            continue;
        const libbb_dsl_bridge_tap_t &tap = r.bridge_taps[s];
        const uint32_t main = tap.tone / group;
        int harmonics = 0;
        // Harmonics are the odd multiples 3, 5, 7 and so on, at most ten, that stay below the
        // number of bit values. Main 40 with 256 values keeps 120 and 200 and stops at 280.
        // Counting first lets the list be created at its final size.
        while (harmonics < 10 && main * static_cast<uint32_t>(3 + 2 * harmonics) < r.bat_value_count)
            ++harmonics;
        lua_createtable(L, 0, 4);
        set_int(L, "MAIN", static_cast<int32_t>(main));
        set_int(L, "LOSS_DS", static_cast<int32_t>(tap.loss_ds));
        set_int(L, "LOSS_US", static_cast<int32_t>(tap.loss_us));
        lua_createtable(L, harmonics, 0);
        for (int i = 0; i < harmonics; ++i)
            seti_int(L, i + 1, static_cast<int32_t>(main * static_cast<uint32_t>(3 + 2 * i)));
        lua_setfield(L, -2, "HARMONICS");
        // The slot number is the key, so skipped taps leave gaps; the sums after it cover counted
        // taps only.
        lua_rawseti(L, -2, s + 1);
        sum_ds += tap.loss_ds;
        sum_us += tap.loss_us;
    }
    // The closing order follows the nesting: DETAIL goes into the table below it, then STATS, and
    // last that table into the result as BRIDGE_TAPS.
    lua_setfield(L, -2, "DETAIL");
    lua_createtable(L, 0, 3);
    set_int(L, "TOTAL_BTS", found);
    set_int(L, "AGGR_LOSS_US", static_cast<int32_t>(sum_us));
    set_int(L, "AGGR_LOSS_DS", static_cast<int32_t>(sum_ds));
    lua_setfield(L, -2, "STATS");
    lua_setfield(L, -2, "BRIDGE_TAPS");
}

// Only modes 7 and 8 scale with the group size; the others have a fixed limit. Mode 7 doubles its
// step for profile 8, "30a" in profile_text. Group 8 gives 35328000 with that profile and 17664000
// with another.
static uint32_t max_freq(const spectrum_t &r, uint16_t group)
{
    if (r.mode == 7)
        return group * (r.profile == 8 ? 4416000u : 2208000u);
    if (r.mode == 8)
        return group * 26496000u;
    return r.mode == 6 ? 2208000u : 1104000u;
}

static int limit_getSpectrum(lua_State *L)
{
    const keyed_args args = keyed_arguments(L);
    const int32_t line = args.line;
    const bool ds = args.ds;
    spectrum_t r;
    memset(&r, 0, sizeof r);
    // The preset also fails the state test below, so a record whose state was never written is
    // treated as a line that is down.
    r.line_state = -1;
    if (libbb_get_dsl_spectrum_info(g_handle, &r, 3000, 5000, line - 1) != 1 || r.line_state <= 5)
        return push_empty(L);

    static const char *const modes[] = {"NO",    "MULTI",     "T1413", "GDMT", "GLITE",
                                        "ADSL2", "ADSL2PLUS", "VDSL2", "GFAST"};
    // Seventeen keys, all set without condition, since a missing series or list is stored as an
    // empty table.
    lua_createtable(L, 0, 17);
    set_str(L, "MODE", modes[r.mode < 9 ? r.mode : 0]);
    set_series<int8_t>(L, "ACT_SNR_VALUES", r, r.act_snr_ds, r.act_snr_us, ds, r.snr_value_count);
    set_series<int8_t>(L, "MAX_SNR_VALUES", r, r.max_snr_ds, r.max_snr_us, ds, r.snr_value_count);
    set_series<int8_t>(L, "MIN_SNR_VALUES", r, r.min_snr_ds, r.min_snr_us, ds, r.snr_value_count);
    // Pilot positions are divided by the bit group, because they are indexes into the bit series,
    // and at most 16 are read.
    set_positions(L, "PILOT_VALUES", r.pilot_tones, r.pilot_count < 16 ? r.pilot_count : 16, r.tones_per_bat_value);
    set_series<uint8_t>(L, "ACT_BIT_VALUES", r, r.act_bits_ds, r.act_bits_us, ds, r.bat_value_count);
    set_series<uint8_t>(L, "MAX_BIT_VALUES", r, r.max_bits_ds, r.max_bits_us, ds, r.bat_value_count);
    set_series<uint8_t>(L, "MIN_BIT_VALUES", r, r.min_bits_ds, r.min_bits_us, ds, r.bat_value_count);

    // Unlike the series, the bands follow the requested direction in every mode. Tones become
    // group indexes by division, and a group size of 0 gives 0 instead of dividing.
    const libbb_dsl_band_t *bands = ds ? r.bands_ds : r.bands_us;
    const int band_count = r.band_count < 5 ? r.band_count : 5;
    const uint16_t group = r.tones_per_bat_value;
    lua_createtable(L, band_count, 0);
    for (int i = 0; i < band_count; ++i) {
        lua_createtable(L, 0, 2);
        set_int(L, "FIRST", group == 0 ? 0 : bands[i].first_tone / group);
        set_int(L, "LAST", group == 0 ? 0 : bands[i].last_tone / group);
        lua_rawseti(L, -2, i + 1);
    }
    lua_setfield(L, -2, "BIT_BANDCONFIG");

    // This list uses the SNR group size. The whole array is scanned without a count: entries still
    // zero lie below any group size and drop out.
    set_positions(L, "DETECTED_RFI_VALUES", r.rfi_tones, LIBBB_SPECTRUM_RFI_TONES, r.tones_per_snr_value);
    set_int(L, "TONES_PER_BAT_VALUE", r.tones_per_bat_value);
    set_int(L, "TONES_PER_SNR_VALUE", r.tones_per_snr_value);
    set_int(L, "MAX_BAT_FREQ", static_cast<int32_t>(max_freq(r, r.tones_per_bat_value)));
    set_int(L, "MAX_SNR_FREQ", static_cast<int32_t>(max_freq(r, r.tones_per_snr_value)));
    // Widened first, so the product is formed in uint32_t and not in int. 512 values of 8 tones
    // give 4096.
    set_int(L, "MAX_BAT_TONE", static_cast<int32_t>(static_cast<uint32_t>(r.bat_value_count) * r.tones_per_bat_value));
    set_int(L, "MAX_SNR_TONE", static_cast<int32_t>(static_cast<uint32_t>(r.snr_value_count) * r.tones_per_snr_value));
    set_bridge_taps(L, r);
    return 1;
}

// ---- getLongTimeStats -------------------------------------------------------------

typedef libbb_dsl_longtime_hour_t hour_t;

// Rows 0 and 1 have one count for both directions; the others choose by ds. The row order must
// match the order of the keys in limit_getLongTimeStats.
static int32_t hour_value(const hour_t &h, int row, bool ds)
{
    switch (row) {
    case 0: return h.resync_count;
    case 1: return h.sw_retrain_count;
    case 2: return ds ? h.crc_count_ds : h.crc_count_us;
    case 3: return ds ? h.noise_margin_min_ds : h.noise_margin_min_us;
    default: return ds ? h.rtx_uncorrected_ds : h.rtx_uncorrected_us;
    }
}

static int limit_getLongTimeStats(lua_State *L)
{
    // clang-format off
    static const char *const keys[10] = {
        "DAY_PER_HOUR_STAT_RESYNC",          "DAY_PER_HOUR_STAT_SW_RETRAIN",       "DAY_PER_HOUR_STAT_CRC",
        "DAY_PER_HOUR_STAT_NOISE_MARGIN_MIN", "DAY_PER_HOUR_STAT_RTX_UNCORRECTED", "WEEK_PER_HOUR_STAT_RESYNC",
        "WEEK_PER_HOUR_STAT_SW_RETRAIN",      "WEEK_PER_HOUR_STAT_CRC",            "WEEK_PER_HOUR_STAT_NOISE_MARGIN_MIN",
        "WEEK_PER_HOUR_STAT_RTX_UNCORRECTED",
    };
    // clang-format on
    static const char days[7][2] = {{'s', 'u'}, {'m', 'o'}, {'t', 'u'}, {'w', 'e'}, {'t', 'h'}, {'f', 'r'}, {'s', 'a'}};
    const keyed_args args = keyed_arguments(L);
    const int32_t line = args.line;
    const bool ds = args.ds;
    libbb_dsl_longtime_stats_t r;
    memset(&r, 0, sizeof r);
    if (libbb_get_dsl_longtime_stats(g_handle, &r, 3000, 5000, line - 1) != 1)
        return push_empty(L);

    // Without this flag for the requested direction, the fifth statistic is missing from both the
    // day and the week block, which leaves 8 of the 10 keys.
    const bool rtx = (ds ? r.rtx_available_ds : r.rtx_available_us) == 1;
    lua_createtable(L, 0, rtx ? 10 : 8);
    for (int k = 0; k < 10; ++k) {
        // The ten keys are five statistics twice: k % 5 selects the statistic, and k below 5 means
        // the last 24 hours, otherwise a full week of 168.
        const int row = k % 5;
        if (row == 4 && !rtx)
            continue;
        const int entries = k < 5 ? 24 : 7 * 24;
        // Both index r.hours, so values out of range fall back to 0. They are set anew for each
        // key, because every list starts again at the current hour.
        unsigned d = r.weekday < 7 ? r.weekday : 0;
        unsigned h = r.hour < 24 ? r.hour : 0;
        lua_createtable(L, entries, 0);
        for (int i = 1; i <= entries; ++i) {
            lua_createtable(L, 3, 0);
            // The day names have no terminator, so the length must be given.
            lua_pushlstring(L, days[d], 2);
            lua_rawseti(L, -2, 1);
            seti_int(L, 2, static_cast<int32_t>(h));
            seti_int(L, 3, hour_value(r.hours[d][h], row, ds));
            lua_rawseti(L, -2, i);
            // The walk goes back in time, and the day must change while h is still 0, before the
            // hour wraps. From Sunday 1 o'clock the entries are su 1, su 0, sa 23. Adding 6 and 23
            // steps back by one without taking the unsigned values below zero.
            if (h == 0)
                d = (d + 6) % 7;
            h = (h + 23) % 24;
        }
        lua_setfield(L, -2, keys[k]);
    }
    return 1;
}

// ---- getEquipmentInfo ---------------------------------------------------------------

static int limit_getEquipmentInfo(lua_State *L)
{
    // The arguments are only checked; this query has no line parameter.
    keyed_arguments(L);
    libbb_dsl_equipment_info_t r;
    memset(&r, 0, sizeof r);
    r.reserved_0 = -1;
    if (libbb_get_dsl_equipment_info(g_handle, &r, 3000, 5000) != 1)
        return push_empty(L);

    char id[64] = {0};
    char version[64] = {0};
    int id_length = dsl_utils_decode_vendor_id(id, sizeof id, r.vendor_selector, r.vendor_code);
    int version_length = dsl_utils_decode_vendor_version(version, sizeof version, r.vendor_selector, r.vendor_code,
                                                         r.vendor_version_raw);
    // Terminated by hand before the comparisons below, which need an end within the buffer
    // whatever the decoders wrote.
    id[63] = '\0';
    version[63] = '\0';
    // These texts stand for an unknown vendor or version, and a match leaves the key out.
    const bool has_id = strcmp(id, " --- ") != 0 && strcmp(id, "Unknown (00000000)") != 0;
    const bool has_version = strcmp(version, " ") != 0 && strcmp(version, "0.0") != 0;
    const bool has_dslam = r.dslam_id[0] != '\0';
    // Brings the returned length into 0 to 63: a negative one is replaced by measuring the text,
    // and one of 70 becomes 63, so the push never reads past the buffer.
    id_length = id_length < 0 ? static_cast<int>(strnlen(id, 63)) : id_length > 63 ? 63 : id_length;
    version_length = version_length < 0    ? static_cast<int>(strnlen(version, 63))
                     : version_length > 63 ? 63
                                           : version_length;

    lua_createtable(L, 0, 1 + (has_id ? 1 : 0) + (has_version ? 1 : 0) + (has_dslam ? 1 : 0));
    if (has_id) {
        lua_pushlstring(L, id, static_cast<size_t>(id_length));
        lua_setfield(L, -2, "ATUC_ID");
    }
    if (has_version) {
        lua_pushlstring(L, version, static_cast<size_t>(version_length));
        lua_setfield(L, -2, "ATUC_VERSION");
    }
    // strnlen stops at the size of the field, so a completely filled field needs no terminator.
    // This key is set even when empty, unlike DSLAM_ID.
    lua_pushlstring(L, r.dp_version, strnlen(r.dp_version, sizeof r.dp_version));
    lua_setfield(L, -2, "DP_VERSION");
    if (has_dslam) {
        lua_pushlstring(L, r.dslam_id, strnlen(r.dslam_id, sizeof r.dslam_id));
        lua_setfield(L, -2, "DSLAM_ID");
    }
    return 1;
}

// ---- getDrDsl, getSmartDsl -------------------------------------------------------------

static int limit_getDrDsl(lua_State *L)
{
    // The direction must still be a valid word, but it does not affect the result.
    const int32_t line = keyed_arguments(L).line;
    libbb_dsl_dr_info_t r;
    memset(&r, 0, sizeof r);
    if (libbb_get_dsl_dr_info(g_handle, &r, 3000, 5000, line - 1) != 1)
        return push_empty(L);
    lua_createtable(L, 0, 3);
    set_int(L, "MEASURE_ECHO_STATUS", r.echo_status);
    set_int(L, "CABLE_NOK_DISTANCE", r.cable_nok_distance);
    set_int(L, "TIME_SINCE_MEASUREMENT", r.time_since_measurement);
    return 1;
}

static int limit_getSmartDsl(lua_State *L)
{
    const keyed_args args = keyed_arguments(L);
    const int32_t line = args.line;
    const bool ds = args.ds;
    libbb_dsl_smart_status_t r;
    memset(&r, 0, sizeof r);
    if (libbb_get_dsl_smart_status(g_handle, &r, 3000, 5000, line - 1) != 1)
        return push_empty(L);
    // EXPECTED_INP needs the downstream direction and a gate of at least 5. EXPECTED_DELAY needs
    // only the direction, hence the two separate terms in the size below.
    const bool has_inp = ds && r.inp_gate >= 5;
    lua_createtable(L, 0, 4 + (ds ? 1 : 0) + (has_inp ? 1 : 0));
    lua_pushboolean(L, r.expected_available != 0);
    lua_setfield(L, -2, "EXPECTED_AVAILABLE");
    set_int(L, "EXPECTED_ACTUAL_DR", static_cast<int32_t>(ds ? r.expected_actual_dr_ds : r.expected_actual_dr_us));
    if (ds)
        set_int(L, "EXPECTED_DELAY", r.expected_delay_ds);
    if (has_inp) {
        // Divided as float and widened afterwards. For 25 the result is exactly 2.5, but 23 keeps
        // the float rounding of 2.3, which a division in double would not reproduce.
        lua_pushnumber(L, static_cast<lua_Number>(static_cast<float>(r.expected_inp_ds) / 10.0f));
        lua_setfield(L, -2, "EXPECTED_INP");
    }
    set_int(L, "EXPECTED_MARGIN", ds ? r.expected_margin_ds : r.expected_margin_us);
    lua_pushnumber(L, static_cast<lua_Number>(ds ? r.expected_analysis_ds : r.expected_analysis_us));
    lua_setfield(L, -2, "EXPECTED_ANALYSIS");
    return 1;
}

// ---- getDpmStatus -------------------------------------------------------------------------

typedef libbb_dpm_measurement_t slot_t;

// Stores 16 numbers, 0 or 1, one for each device. which selects the test: 0 interference, 1
// configurable, 2 configured, anything else lost.
static void set_device_list(lua_State *L, const char *key, const slot_t &slot, int which)
{
    lua_createtable(L, 16, 0);
    for (int k = 0; k < 16; ++k) {
        const libbb_dpm_plc_device_t &d = slot.plc_devices[k];
        bool set = false;
        switch (which) {
        case 0: {
            const libbb_dpm_interference_t &e = slot.interference[k];
            // Entry k is checked against its own two bits, k and k + 16; for k = 3 the mask is
            // 0x00080008. A matching bit counts only with a nonzero entry value.
            set = (e.device_mask & ((1u << k) | (1u << (k + 16)))) != 0 && e.entry_value != 0;
            break;
        }
        // The first flag is enough by itself; a mere candidate also needs a level of 9 or less.
        case 1: set = d.configurable != 0 || (d.configurable_candidate != 0 && d.configurable_level <= 9); break;
        case 2: set = d.configured_value != 0 || d.configured != 0; break;
        default: set = d.lost != 0; break;
        }
        seti_int(L, k + 1, set ? 1 : 0);
    }
    lua_setfield(L, -2, key);
}

static int limit_getDpmStatus(lua_State *L)
{
    if (lua_gettop(L) != 1 || !lua_isstring(L, 1))
        return luaL_error(L, "Error parsing arguments: rc=%d!\n", 1);
    const char *word = lua_tolstring(L, 1, nullptr);
    const bool last = strcasecmp(word, "LAST") == 0;
    if (!last && strcasecmp(word, "CRNT") != 0)
        return luaL_error(L, "Error parsing arguments: rc=%d!\n", 1);
    // Comes after the last use of word, which points into the Lua string removed here.
    lua_settop(L, 0);
    libbb_dpm_status_t r;
    memset(&r, 0, sizeof r);
    if (libbb_get_dpm_status(g_handle, &r, 3000, 5000) != 1)
        return push_empty(L);
    const uint32_t index = last ? r.last_slot : r.current_slot;
    // The index comes from the record and is checked before it reaches the four slots; one out of
    // range gives the empty table.
    if (index >= 4)
        return push_empty(L);
    const slot_t &s = r.slots[index];
    lua_createtable(L, 0, 11);
    set_int(L, "DPM_MEAS_ENABLED", s.meas_enabled);
    set_int(L, "DPM_MEAS_TIME", static_cast<int32_t>(s.meas_time));
    set_device_list(L, "DPM_PLC_DEVICE_INTERFERING", s, 0);
    set_device_list(L, "DPM_PLC_DEVICE_CONFIGURABLE", s, 1);
    set_device_list(L, "DPM_PLC_DEVICE_CONFIGURED", s, 2);
    set_device_list(L, "DPM_PLC_DEVICE_LOST", s, 3);
    set_int(L, "DPM_DSL_SYNCLOSS", static_cast<int32_t>(s.dsl_syncloss));
    set_int(L, "DPM_DSL_CRC_DS", static_cast<int32_t>(s.dsl_crc_ds));
    set_int(L, "DPM_DSL_DATARATE_DS", static_cast<int32_t>(s.dsl_datarate_ds));
    set_int(L, "DPM_DSL_SNR_MARGIN_DS", s.dsl_snr_margin_ds);
    set_int(L, "DPM_DSL_SNR", s.dsl_snr);
    return 1;
}

// ---- setPsdMode, setDpmStatus ---------------------------------------------------------------

static int limit_setPsdMode(lua_State *L)
{
    // Writable arrays and not literals, because the argument vector holds plain char pointers.
    static char path[] = "/usr/sbin/dsl_monitor";
    static char option[] = "--psdtool";
    static char normal[] = "normal";
    static char freeze[] = "freeze showtime";
    static char quiet[] = "force quiet";
    if (lua_gettop(L) != 1 || !lua_isstring(L, 1))
        return luaL_error(L, "Wrong number of arguments!\n");
    const char *text = lua_tolstring(L, 1, nullptr);
    // The comparison is exact, upper and lower case included, unlike the other word arguments.
    // mode points to the static array and not to the Lua string, so it stays valid after the stack
    // is cleared.
    char *mode = strcmp(text, normal) == 0   ? normal
                 : strcmp(text, freeze) == 0 ? freeze
                 : strcmp(text, quiet) == 0  ? quiet
                                             : nullptr;
    if (mode == nullptr)
        return luaL_error(L, "Error parsing arguments: invalid_mode=%s!\n", text);
    lua_settop(L, 0);
    // The list must end with a null pointer. The program's outcome is discarded, and the script
    // gets no return value.
    char *const argv[] = {path, option, mode, nullptr};
    (void)dsl_utils_system_exec_program(argv, 10);
    return 0;
}

static int limit_setDpmStatus(lua_State *L)
{
    // Both reads come before the argument count is checked. That works because lua_tolstring gives
    // null for a missing or unconvertible argument, and the null tests stand in front of
    // strcasecmp.
    const char *control = lua_tolstring(L, 1, nullptr);
    const char *command = lua_tolstring(L, 2, nullptr);
    if (lua_gettop(L) != 2 || control == nullptr || command == nullptr || strcasecmp(control, "UI_CTRL_CMD") != 0 ||
        (strcasecmp(command, "start") != 0 && strcasecmp(command, "stop") != 0 && strcasecmp(command, "default") != 0))
        return luaL_error(L, "Error parsing arguments: rc=%d!\n", 1);
    // Returns the command just as the script wrote it, so "START" comes back in capitals. No
    // library call is made here.
    lua_pushvalue(L, 2);
    return 1;
}

// ---- table --------------------------------------------------------------------------------------

static const bench_limit k_limits[] = {
    {"getOverviewStatus", limit_getOverviewStatus},
    {"getBondedInfo", limit_getBondedInfo},
    {"getNegotiatedValues", limit_getNegotiatedValues},
    {"getErrorCounters", limit_getErrorCounters},
    {"getSpectrum", limit_getSpectrum},
    {"getLongTimeStats", limit_getLongTimeStats},
    {"getEquipmentInfo", limit_getEquipmentInfo},
    {"getDrDsl", limit_getDrDsl},
    {"getSmartDsl", limit_getSmartDsl},
    {"getDpmStatus", limit_getDpmStatus},
    {"setPsdMode", limit_setPsdMode},
    {"setDpmStatus", limit_setDpmStatus},
};

// Gives null for a name that is not in the table, so the caller has to test the result before
// using it.
lua_CFunction bench_limit_of(const char *name)
{
    for (const bench_limit &limit : k_limits)
        if (strcmp(limit.name, name) == 0)
            return limit.fn;
    return nullptr;
}

// The value lists' limits with a localization that costs nothing.
static int free_texts_getNegotiatedValues(lua_State *L)
{
    // Set only for the duration of the call, so that the ordinary limits go on paying for
    // localization. The first run still fetches the texts it needs; later runs find them in the
    // cache.
    g_free_texts = true;
    const int results = limit_getNegotiatedValues(L);
    g_free_texts = false;
    return results;
}

static int free_texts_getErrorCounters(lua_State *L)
{
    g_free_texts = true;
    const int results = limit_getErrorCounters(L);
    g_free_texts = false;
    return results;
}

static const bench_limit k_free_text_limits[] = {
    {"getNegotiatedValues", free_texts_getNegotiatedValues},
    {"getErrorCounters", free_texts_getErrorCounters},
};

// Only the two value lists have such a variant; every other name gives null, even one that
// bench_limit_of knows.
lua_CFunction bench_free_text_limit_of(const char *name)
{
    for (const bench_limit &limit : k_free_text_limits)
        if (strcmp(limit.name, name) == 0)
            return limit.fn;
    return nullptr;
}
