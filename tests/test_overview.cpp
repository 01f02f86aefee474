// getOverviewStatus: rates, annex, mode text, showtime, state, time in state
// and the upstream PSD mask; the exported profile text.
#include <stdlib.h>
#include <time.h>

#include "harness.h"
#include "luadsl.h"

namespace {

// Each test plants a byte record or return code under k_call, evaluates a Lua expression that
// reaches the library call, and compares the returned table text. What the module passed down is
// read back from the trace lines found under k_trace. The two names differ and aren't
// interchangeable: one keys the planted input, the other selects the recorded calls.
const char *const k_call = "dsl_overview_status";
const char *const k_trace = "libbb_get_dsl_overview_status";

// Byte offsets of the 60-byte record.
constexpr size_t k_size = 60;
// The fields differ in width: state, the rates, reach and the two times are 32-bit words,
// vectoring and the PSD mask are 16-bit, and mode, profile and annex are single bytes. The
// showtime word at 56 ends exactly at k_size.
constexpr size_t k_state = 0, k_mode = 4, k_profile = 5, k_rate_ds = 16, k_rate_us = 20, k_vectoring = 24, k_reach = 40,
                 k_psd_mask = 44, k_annex = 48, k_time_in_state = 52, k_showtime = 56;

// 514 is 0x0202. ModeTexts pairs it with 0x0201, which gets no G.Vector text, so a non-zero field
// alone doesn't count as vectoring.
constexpr uint16_t k_vectoring_on = 514;

// State is a full signed word so that cases can plant -1 or 0x106. The default annex 2 reads back
// as "B"; callers add the remaining fields to the returned record.
Record overview(int32_t state, uint8_t mode, uint8_t profile = 0, uint8_t annex = 2)
{
    Record r(k_size);
    r.i32(k_state, state).u8(k_mode, mode).u8(k_profile, profile).u8(k_annex, annex);
    return r;
}

// The last TAB-separated field of a trace line.
std::string last_field(const std::string &line) { return line.substr(line.rfind('\t') + 1); }

} // namespace

// Adds a one-key lookup to the module fixture. Each lookup runs getOverviewStatus again against
// the planted record, so a test that counts trace lines must count its lookups too.
class Overview : public ModuleTest {
protected:
    // The name is pasted after a dot, so it has to be a plain Lua identifier. A key missing from
    // the table comes back as the text nil, without quotes, which is how tests check for absence.
    std::string key(const std::string &name, const char *dir = "DS")
    {
        return eval(std::string("luadsl.getOverviewStatus(1, '") + dir + "')." + name);
    }
};

TEST_F(Overview, ShowtimeRecordGivesTheFullTable)
{
    Record r = overview(6, 7, 7, 2);
    r.u32(k_rate_ds, 109999).u32(k_rate_us, 39999).u16(k_vectoring, k_vectoring_on);
    r.i32(k_time_in_state, 3600).i32(k_showtime, 7200);
    put_record(k_call, r, 0);

    // No PSD_SUBMODE_MASK appears because the record's mode is 7; that key needs mode 5 or 6.
    const std::string table =
        "{ACT_DATA_RATE_DS=109999,ACT_DATA_RATE_US=39999,ANNEX=\"B\","
        "MODE=\"VDSL2 17a G.Vector (ITU G.993.5)\",SHOWTIME=7200,STATE=\"SHOWTIME\","
        "TIME_IN_STATE=3600}";
    EXPECT_EQ(eval("luadsl.getOverviewStatus(1, 'DS')"), table);
    EXPECT_EQ(eval("luadsl.getOverviewStatus(1, 'US')"), table);
    const std::vector<std::string> calls = trace_of(k_trace);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].find("\t3000\t5000\t0"), std::string::npos) << calls[0];
    EXPECT_EQ(log_text(), "");
}

TEST_F(Overview, FailedCallLogsOneLineAndGivesAnEmptyTable)
{
    // Pins the timestamp so the log can be compared as whole lines.
    use_fixed_clock();
    // Both 0 and 2 must fail, so neither a zero nor a non-zero test of the return code can stand
    // in for the module's success check.
    for (int rc : {0, 2, -1}) {
        SCOPED_TRACE(rc);
        // A full showtime record is in place, so the empty table can only come from the return
        // code.
        put_record(k_call, overview(6, 7, 7));
        put_rc(k_call, rc);
        EXPECT_EQ(eval("luadsl.getOverviewStatus(1, 'DS')"), "{}");
    }
    EXPECT_EQ(log_text(),
              "[2024-03-05T07:08:09] [MAIN][ERR]overview status failed\n"
              "[2024-03-05T07:08:09] [MAIN][ERR]overview status failed\n"
              "[2024-03-05T07:08:09] [MAIN][ERR]overview status failed\n");
}

TEST_F(Overview, FailedCallWithoutAClockLogsTheUntimedLine)
{
    // With no clock, the line's prefix changes as well as losing its time: "[lib_lua_dsl MAIN]"
    // replaces "[MAIN]".
    clock_seam_fail();
    EXPECT_EQ(eval("luadsl.getOverviewStatus(1, 'US')"), "{}") << "no record file: the call fails";
    EXPECT_EQ(log_text(), "[lib_lua_dsl MAIN][ERR]overview status failed\n");
}

TEST_F(Overview, SuccessWithoutDataShowsThePresetRecord)
{
    put_record(k_call, Record(0)); // the call succeeds and writes nothing
    // These are the values the module sets before the call. STATE is "NONE" although a zero state
    // word would read "IDLE", so the preset isn't simply a zeroed record.
    EXPECT_EQ(eval("luadsl.getOverviewStatus(1, 'DS')"),
              "{ACT_DATA_RATE_DS=0,ACT_DATA_RATE_US=0,ANNEX=\"UNKNOWN\",MODE=\" --- \",SHOWTIME=0,STATE=\"NONE\","
              "TIME_IN_STATE=0}");
}

// In showtime the VDSL2 text is built in pieces: reach 4 adds "Long Reach", the profile follows,
// and vectoring 514 swaps "(ITU G.993.2)" for "G.Vector (ITU G.993.5)". Profile 9 with reach 4 and
// vectoring 0 thus gives "VDSL2 Long Reach 35b (ITU G.993.2)". An empty profile text leaves its
// separating spaces behind, hence the double space in some rows.
TEST_F(Overview, ModeTexts)
{
    struct Case {
        int32_t state;
        uint8_t mode, profile, annex;
        int32_t reach;
        uint16_t vectoring;
        const char *mode_text; // nullptr: MODE absent
    };
    // clang-format off
    const Case cases[] = {
        // VDSL2 in showtime: profile, long reach, vectoring
        {6, 7, 7, 2, 0, 514, "VDSL2 17a G.Vector (ITU G.993.5)"},
        {6, 7, 7, 2, 4, 514, "VDSL2 Long Reach 17a G.Vector (ITU G.993.5)"},
        {6, 7, 9, 2, 4, 0, "VDSL2 Long Reach 35b (ITU G.993.2)"},
        {6, 7, 0, 2, 0, 0, "VDSL2  (ITU G.993.2)"},
        {6, 7, 33, 2, 0, 514, "VDSL2  G.Vector (ITU G.993.5)"},  // a G.fast profile code under VDSL2
        {6, 7, 1, 2, 3, 0x0201, "VDSL2 8a (ITU G.993.2)"},
        {6, 7, 8, 2, 0, 0x0202, "VDSL2 30a G.Vector (ITU G.993.5)"},
        // VDSL2 outside showtime
        {3, 7, 7, 2, 4, 514, "VDSL2"},
        {-1, 7, 7, 2, 4, 514, "VDSL2"},
        {0x106, 7, 7, 2, 0, 514, "VDSL2"},  // the state is compared as a whole word
        // G.fast
        {6, 8, 33, 2, 0, 0, "G.fast (ITU G.9701) 212a"},
        {6, 8, 37, 2, 4, 514, "G.fast (ITU G.9701) 212c"},
        {6, 8, 0, 2, 0, 0, "G.fast (ITU G.9701) "},
        {6, 8, 7, 2, 0, 0, "G.fast (ITU G.9701) "},  // a VDSL2 profile code under G.fast
        {4, 8, 33, 2, 0, 0, "G.fast (ITU G.9701)"},
        // the ADSL family, with and without an annex letter
        {6, 3, 0, 1, 0, 0, "ADSL (ITU G.992.1) Annex A"},
        {6, 5, 0, 16, 0, 0, "ADSL 2 (ITU G.992.3) Annex J"},
        {6, 6, 0, 64, 0, 0, "ADSL 2+ (ITU G.992.5) Annex M"},
        {2, 6, 0, 4, 0, 0, "ADSL 2+ (ITU G.992.5) Annex C"},
        {5, 5, 0, 32, 0, 0, "ADSL 2 (ITU G.992.3) Annex L"},  // RTDL with a mode keeps its text
        {6, 6, 0, 8, 0, 0, "ADSL 2+ (ITU G.992.5)"},
        {6, 3, 0, 0, 0, 0, "ADSL (ITU G.992.1)"},
        {6, 5, 0, 3, 0, 0, "ADSL 2 (ITU G.992.3)"},  // two annex bits: no letter
        // no mode: the annex alone, absent in RTDL
        {2, 0, 0, 2, 0, 0, "Annex B"},
        {6, 0, 0, 64, 0, 0, "Annex M"},
        {6, 0, 0, 0, 0, 0, " --- "},
        {5, 0, 0, 2, 0, 0, nullptr},
        {5, 0, 0, 0, 0, 0, nullptr},
        // the other modes
        {6, 1, 7, 2, 0, 0, " --- "},
        {6, 2, 7, 2, 0, 0, " --- "},
        {6, 4, 0, 2, 0, 0, " --- "},
        {6, 9, 7, 2, 0, 0, " --- "},
        {5, 255, 7, 2, 0, 0, " --- "},
    };
    // clang-format on
    for (const Case &c : cases) {
        // The casts make the byte fields print as numbers; a uint8_t would be streamed as a
        // character.
        SCOPED_TRACE(testing::Message() << "state " << c.state << " mode " << int(c.mode) << " profile "
                                        << int(c.profile) << " annex " << int(c.annex));
        Record r = overview(c.state, c.mode, c.profile, c.annex);
        r.i32(k_reach, c.reach).u16(k_vectoring, c.vectoring);
        put_record(k_call, r);
        // Lua strings come back quoted and a missing key as bare nil. The test for nullptr also
        // keeps std::string from being built from a null pointer.
        const std::string expected = c.mode_text ? "\"" + std::string(c.mode_text) + "\"" : "nil";
        EXPECT_EQ(key("MODE", "DS"), expected);
        EXPECT_EQ(key("MODE", "US"), expected);
    }
}

// The annex byte is matched as a whole value, not bit by bit: 3 holds the bits of both A and B yet
// gives UNKNOWN, and so does the single bit 8.
TEST_F(Overview, AnnexLetters)
{
    // clang-format off
    const std::pair<uint8_t, const char *> cases[] = {
        {1, "A"}, {2, "B"}, {4, "C"}, {16, "J"}, {32, "L"}, {64, "M"},
        {0, "UNKNOWN"}, {8, "UNKNOWN"}, {3, "UNKNOWN"}, {128, "UNKNOWN"}, {255, "UNKNOWN"},
    };
    // clang-format on
    for (const auto &[annex, letter] : cases) {
        SCOPED_TRACE(int(annex));
        // Mode 4 lets one record check both the letter in ANNEX and a MODE text that ignores it.
        put_record(k_call, overview(6, 4, 0, annex));
        EXPECT_EQ(key("ANNEX", "US"), "\"" + std::string(letter) + "\"");
        EXPECT_EQ(key("ANNEX", "DS"), "\"" + std::string(letter) + "\"");
        EXPECT_EQ(key("MODE"), "\" --- \"") << "mode 4 keeps the annex out of MODE";
    }
}

// The annex picks the prefix, 64 giving "EU-" and 16 giving "ADLU-", and the mask follows in
// decimal. So mode 6, annex 16, mask 1 reads "ADLU-1". A zero mask drops the key.
TEST_F(Overview, PsdSubmodeMaskOnlyDownstreamForAdsl2InAnnexMOrJ)
{
    struct Case {
        uint8_t mode, annex;
        uint16_t mask;
        const char *ds; // nullptr: absent
    };
    // clang-format off
    const Case cases[] = {
        {5, 64, 52, "EU-52"},
        {6, 64, 65535, "EU-65535"},
        {5, 16, 60, "ADLU-60"},
        {6, 16, 1, "ADLU-1"},
        {5, 64, 0, nullptr},
        {6, 2, 52, nullptr},
        {6, 1, 52, nullptr},
        {6, 80, 52, nullptr},  // J and M together are no single annex
        {7, 64, 52, nullptr},
        {3, 64, 52, nullptr},
        {0, 16, 52, nullptr},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " annex " << int(c.annex) << " mask " << c.mask);
        Record r = overview(6, c.mode, 0, c.annex);
        r.u16(k_psd_mask, c.mask);
        put_record(k_call, r);
        EXPECT_EQ(key("PSD_SUBMODE_MASK", "DS"), c.ds ? "\"" + std::string(c.ds) + "\"" : "nil");
        // A lower-case direction works like "DS", while the unknown "NO" below gets no mask, just
        // like "US".
        EXPECT_EQ(key("PSD_SUBMODE_MASK", "ds"), c.ds ? "\"" + std::string(c.ds) + "\"" : "nil");
        EXPECT_EQ(key("PSD_SUBMODE_MASK", "US"), "nil");
        EXPECT_EQ(key("PSD_SUBMODE_MASK", "NO"), "nil");
    }
}

TEST_F(Overview, RatesOnlyInShowtimeAndStateNames)
{
    struct Case {
        int32_t state;
        const char *state_name;
        bool rates;
    };
    // clang-format off
    const Case cases[] = {
        {0, "IDLE", false},   {1, "INIT", false}, {2, "NO_CABLE", false}, {3, "YES_CABLE", false},
        {4, "HS", false},     {5, "RTDL", false}, {6, "SHOWTIME", true},  {7, "NONE", false},
        {-1, "NONE", false},  {200, "NONE", false},
        {0x106, "SHOWTIME", false},  // STATE reads the low byte, the rates the whole word
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        Record r = overview(c.state, 7, 7);
        // Non-zero rates are planted for every state, so a 0 in the table shows that the module
        // withheld the rate. The two times are expected unchanged in all states.
        r.u32(k_rate_ds, 100000).u32(k_rate_us, 40000).i32(k_time_in_state, 42).i32(k_showtime, 17);
        put_record(k_call, r);
        for (const char *dir : {"US", "DS"}) {
            EXPECT_EQ(key("STATE", dir), "\"" + std::string(c.state_name) + "\"");
            EXPECT_EQ(key("ACT_DATA_RATE_DS", dir), c.rates ? "100000" : "0");
            EXPECT_EQ(key("ACT_DATA_RATE_US", dir), c.rates ? "40000" : "0");
            EXPECT_EQ(key("TIME_IN_STATE", dir), "42");
            EXPECT_EQ(key("SHOWTIME", dir), "17");
        }
    }
}

TEST_F(Overview, WordsArriveAsSigned32BitIntegers)
{
    Record r = overview(6, 7, 7);
    // Values from 2^31 up wrap to negative: 3000000000 - 4294967296 = -1294967296.
    r.u32(k_rate_ds, 0x80000000u).u32(k_rate_us, 0xFFFFFFFFu).i32(k_time_in_state, -5).u32(k_showtime, 3000000000u);
    put_record(k_call, r);
    EXPECT_EQ(key("ACT_DATA_RATE_DS"), "-2147483648");
    EXPECT_EQ(key("ACT_DATA_RATE_US"), "-1");
    EXPECT_EQ(key("TIME_IN_STATE"), "-5");
    EXPECT_EQ(key("SHOWTIME"), "-1294967296");
}

TEST_F(Overview, LineNumberIsPassedOnAsTheLineIndex)
{
    // Planted without an index, the record answers for all the lines tried, negative indexes
    // included.
    put_record(k_call, overview(6, 7, 7));
    const std::pair<const char *, const char *> cases[] = {
        {"1", "0"}, {"2", "1"}, {"3", "2"}, {"0", "-1"}, {"-5", "-6"}, {"'1'", "0"},
    };
    for (const auto &[line, index] : cases) {
        SCOPED_TRACE(line);
        // Drops the previous case's line so that exactly one call is left to inspect.
        clear_trace();
        EXPECT_EQ(eval(std::string("luadsl.getOverviewStatus(") + line + ", 'DS').STATE"), "\"SHOWTIME\"");
        const std::vector<std::string> calls = trace_of(k_trace);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(last_field(calls[0]), index);
    }
}

TEST_F(Overview, EachLineIndexGetsItsOwnRecord)
{
    put_record(k_call, overview(6, 7, 7), 0);
    put_record(k_call, overview(3, 8, 33), 1);
    EXPECT_EQ(key("MODE"), "\"VDSL2 17a (ITU G.993.2)\"");
    EXPECT_EQ(eval("luadsl.getOverviewStatus(2, 'DS').MODE"), "\"G.fast (ITU G.9701)\"");
}

TEST_F(Overview, NullHandleIsPassedOnAndTheCallFails)
{
    // Set before the restart, because the failed open is logged while the module loads and that
    // line is expected untimed as well.
    clock_seam_fail();
    // The open happens during loading, so the variable must be set before restart().
    setenv("LIBBB_SIM_OPEN", "fail", 1);
    restart();
    // With a good record in place, the failure can only come from the null handle.
    put_record(k_call, overview(6, 7, 7));
    clear_trace();
    EXPECT_EQ(eval("luadsl.getOverviewStatus(1, 'DS')"), "{}");
    EXPECT_EQ(trace_of(k_trace), std::vector<std::string>{std::string(k_trace) + "\tnull\t3000\t5000\t0"});
    EXPECT_EQ(log_text(),
              "[lib_lua_dsl MAIN][ERR]luaopen_libluadsl: Initializing libbb failed\n"
              "[lib_lua_dsl MAIN][ERR]overview status failed\n");
}

TEST_F(Overview, BuiltInLineAnswersWithAFullTable)
{
    use_builtin_line();
    EXPECT_EQ(eval("luadsl.getOverviewStatus(1, 'DS')"),
              "{ACT_DATA_RATE_DS=109999,ACT_DATA_RATE_US=39999,ANNEX=\"B\",MODE=\"VDSL2 17a G.Vector (ITU G.993.5)\","
              "SHOWTIME=5400,STATE=\"SHOWTIME\",TIME_IN_STATE=5400}");
    // The default profile has one line: a second one is refused.
    EXPECT_EQ(eval("luadsl.getOverviewStatus(2, 'DS')"), "{}");
    // The log is searched rather than compared whole because the clock isn't fixed here and the
    // timestamp varies.
    EXPECT_NE(log_text().find("[MAIN][ERR]overview status failed\n"), std::string::npos);
}

TEST_F(Overview, MapAccessorGivesTheEightRowsInOrder)
{
    // Taking the pointer type from the header's declaration keeps this lookup in step with any
    // change of signature.
    auto map = sym<decltype(&luadsl_getDslOverviewStatusMap)>("luadsl_getDslOverviewStatusMap");
    ASSERT_NE(map, nullptr);
    int count = 0;
    const luadsl_map_entry_t *rows = map(&count);
    // Must stop the test on a mismatch: the loop below indexes the eight expected keys by this
    // count.
    ASSERT_EQ(count, 8);
    // clang-format off
    const char *const keys[] = {"ACT_DATA_RATE_DS", "ACT_DATA_RATE_US", "ANNEX",         "MODE",
                                "SHOWTIME",         "STATE",            "TIME_IN_STATE", "PSD_SUBMODE_MASK"};
    for (int i = 0; i < count; ++i)
        EXPECT_STREQ(rows[i].key, keys[i]);
    // The offsets are the byte positions of showtime, state and time in state in the record. The
    // last row's parameters differ by direction, 1 downstream and 0 upstream, in line with the
    // mask being shown only downstream.
    EXPECT_EQ(rows[4].us_offset, 56);
    EXPECT_EQ(rows[5].us_offset, 0);
    EXPECT_EQ(rows[6].ds_offset, 52);
    EXPECT_EQ(rows[7].ds_param, 1u);
    EXPECT_EQ(rows[7].us_param, 0u);
}

// Codes 1 to 9 have names only under mode 7, and 32 to 37 only under mode 8. For another code in
// those modes, flag 1 gives "Unknown" while 0 and 2 give an empty text. Modes other than 7 and 8
// give an empty text even with flag 1.
TEST_F(Overview, ProfileText)
{
    auto profile2str = sym<decltype(&luadsl_common_profile2str)>("luadsl_common_profile2str");
    ASSERT_NE(profile2str, nullptr);
    struct Case {
        uint8_t mode, profile;
        int flag;
        const char *text;
    };
    // clang-format on
    // clang-format off
    const Case cases[] = {
        {7, 1, 0, "8a"},    {7, 2, 0, "8b"},     {7, 3, 0, "8c"},     {7, 4, 0, "8d"},     {7, 5, 0, "12a"},
        {7, 6, 0, "12b"},   {7, 7, 1, "17a"},    {7, 8, 0, "30a"},    {7, 9, 0, "35b"},    {8, 32, 0, "106a"},
        {8, 33, 1, "212a"}, {8, 34, 0, "106b"},  {8, 35, 0, "212b"},  {8, 36, 0, "106c"},  {8, 37, 0, "212c"},
        {7, 12, 1, "Unknown"}, {7, 12, 0, ""},   {7, 0, 1, "Unknown"}, {8, 7, 1, "Unknown"}, {7, 33, 0, ""},
        {8, 38, 2, ""},     {3, 7, 1, ""},       {3, 7, 0, ""},       {0, 0, 1, ""},       {6, 33, 1, ""},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " profile " << int(c.profile) << " flag "
                                        << c.flag);
        Record r = overview(6, c.mode, c.profile);
        // Calls the exported function directly on the raw record bytes, without going through Lua.
        const char *text = profile2str(r.data(), c.flag);
        // A profile without a name is an empty string, not a null pointer.
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text);
    }
}
