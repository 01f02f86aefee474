// getDrDsl (cable diagnosis) and getSmartDsl (expected performance).
#include <stdlib.h>
#include <time.h>

#include "harness.h"
#include "luadsl.h"

namespace {

// The two names key the simulated calls: put_record() sets the record a call hands back and
// put_rc() its result. The trace shows the same names behind the prefix "libbb_get_".
const char *const k_dr = "dsl_dr_info";
const char *const k_smart = "dsl_smart_status";

// Byte offsets of the 12-byte line-diagnosis record.
constexpr size_t k_dr_size = 12;
// The echo status is one byte at 0, while the distance and the time are 4-byte words at 4 and 8.
constexpr size_t k_echo = 0, k_distance = 4, k_since = 8;

// Byte offsets of the 24-byte expected-performance record.
constexpr size_t k_smart_size = 24;
// Upstream and downstream values sit in neighbouring pairs, so a wrong offset usually reads the
// other direction. The delay, the INP value and its gate byte exist for downstream only.
constexpr size_t k_available = 0, k_analysis_us = 1, k_analysis_ds = 2, k_dr_us = 4, k_dr_ds = 8, k_margin_us = 12,
                 k_margin_ds = 14, k_inp_ds = 16, k_delay_ds = 18, k_inp_gate = 20;

Record dr(uint8_t echo, int32_t distance, int32_t since)
{
    Record r(k_dr_size);
    r.u8(k_echo, echo).i32(k_distance, distance).i32(k_since, since);
    return r;
}

// Each pair gets different values for the two directions (7 and 200, 41998 and 115498, -3 and 65),
// so a mixed-up column shows in the result. The gate value 5 is the lowest that lets EXPECTED_INP
// through, and the stored 25 comes out as 2.5.
Record smart()
{
    Record r(k_smart_size);
    r.u8(k_available, 1).u8(k_analysis_us, 7).u8(k_analysis_ds, 200);
    r.u32(k_dr_us, 41998).u32(k_dr_ds, 115498).s16(k_margin_us, -3).s16(k_margin_ds, 65);
    r.u16(k_inp_ds, 25).u16(k_delay_ds, 8).u8(k_inp_gate, 5);
    return r;
}

} // namespace

class Diagnosis : public ModuleTest {
protected:
    // Makes a fresh call for each key and indexes the returned table, so a key that was left out
    // reads as "nil".
    std::string smart_key(const std::string &name, const char *dir = "DS")
    {
        return eval(std::string("luadsl.getSmartDsl(1, '") + dir + "')." + name);
    }
    // The Lua number EXPECTED_INP as the module pushed it.
    double inp()
    {
        // The value goes through a Lua global and is read from the stack, because the text that
        // eval() gives is rounded and would hide a difference in precision.
        EXPECT_EQ(exec("inp = luadsl.getSmartDsl(1, 'DS').EXPECTED_INP"), "");
        lua_getglobal(L, "inp");
        EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER);
        double v = lua_tonumber(L, -1);
        // Keeps the stack level, as the caller runs this in a loop on the same state.
        lua_pop(L, 1);
        return v;
    }
};

TEST_F(Diagnosis, DrRecordGivesTheFullTableInEveryDirection)
{
    put_record(k_dr, dr(2, 1234, 86400), 0);
    // The rendered keys are in alphabetical order, whatever the order of the map rows.
    const std::string table = "{CABLE_NOK_DISTANCE=1234,MEASURE_ECHO_STATUS=2,TIME_SINCE_MEASUREMENT=86400}";
    EXPECT_EQ(eval("luadsl.getDrDsl(1, 'DS')"), table);
    EXPECT_EQ(eval("luadsl.getDrDsl(1, 'US')"), table);
    EXPECT_EQ(eval("luadsl.getDrDsl(1, 'NO')"), table);
    EXPECT_EQ(log_text(), "");
}

TEST_F(Diagnosis, DrWordsAreSigned32BitAndTheEchoStatusAByte)
{
    // The value 255 would read as -1 if the echo byte were signed, and INT32_MIN would read as
    // 2147483648 if the time were unsigned.
    put_record(k_dr, dr(255, -1, INT32_MIN));
    EXPECT_EQ(eval("luadsl.getDrDsl(1, 'DS')"),
              "{CABLE_NOK_DISTANCE=-1,MEASURE_ECHO_STATUS=255,TIME_SINCE_MEASUREMENT=-2147483648}");
}

TEST_F(Diagnosis, SmartUpstreamHasNoDelayAndNoInp)
{
    put_record(k_smart, smart(), 0);
    EXPECT_EQ(eval("luadsl.getSmartDsl(1, 'US')"),
              "{EXPECTED_ACTUAL_DR=41998,EXPECTED_ANALYSIS=7,EXPECTED_AVAILABLE=true,EXPECTED_MARGIN=-3}");
    // A direction of 'NO' is not rejected: it selects the upstream columns, just as 'US' does.
    EXPECT_EQ(eval("luadsl.getSmartDsl(1, 'NO')"),
              "{EXPECTED_ACTUAL_DR=41998,EXPECTED_ANALYSIS=7,EXPECTED_AVAILABLE=true,EXPECTED_MARGIN=-3}");
}

TEST_F(Diagnosis, SmartDownstreamGivesEverySixKeys)
{
    put_record(k_smart, smart(), 0);
    EXPECT_EQ(eval("luadsl.getSmartDsl(1, 'DS')"),
              "{EXPECTED_ACTUAL_DR=115498,EXPECTED_ANALYSIS=200,EXPECTED_AVAILABLE=true,EXPECTED_DELAY=8,"
              "EXPECTED_INP=2.5,EXPECTED_MARGIN=65}");
    EXPECT_EQ(eval("type(luadsl.getSmartDsl(1, 'DS').EXPECTED_AVAILABLE)"), "\"boolean\"");
}

TEST_F(Diagnosis, FailedCallsLogTheirLineAndGiveAnEmptyTable)
{
    // The fixed clock makes the time stamp in the log line predictable.
    use_fixed_clock();
    struct Case {
        const char *call, *function, *message;
    };
    const Case cases[] = {
        {k_dr, "getDrDsl", "dr dsl failed"},
        {k_smart, "getSmartDsl", "smart status failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        // Comparing pointers is enough here, since the case table holds k_dr itself. A valid
        // record is in place, so the empty table can only come from the result code set next.
        put_record(c.call, c.call == k_dr ? dr(1, 2, 3) : smart());
        put_rc(c.call, 0);
        // The log grows over the whole test, so only the text added after this point is compared.
        const std::string before = log_text();
        EXPECT_EQ(eval(std::string("luadsl.") + c.function + "(1, 'DS')"), "{}");
        EXPECT_EQ(log_text().substr(before.size()),
                  "[2024-03-05T07:08:09] [MAIN][ERR]" + std::string(c.message) + "\n");

        // Without a time the line changes its prefix: the stamp goes away and the library name
        // moves in front of MAIN.
        clock_seam_fail();
        const std::string timed = log_text();
        EXPECT_EQ(eval(std::string("luadsl.") + c.function + "(1, 'US')"), "{}");
        EXPECT_EQ(log_text().substr(timed.size()), "[lib_lua_dsl MAIN][ERR]" + std::string(c.message) + "\n");
        // The next case expects a time stamp again, so the working clock has to be back before the
        // loop goes round.
        clock_seam_fixed(k_fixed_time);
    }
}

TEST_F(Diagnosis, NullHandleIsPassedOnAndTheCallsFail)
{
    // The variable must be set before restart(), so that the restarted module meets the failing
    // open.
    setenv("LIBBB_SIM_OPEN", "fail", 1);
    restart();
    put_record(k_dr, dr(1, 2, 3));
    put_record(k_smart, smart());
    clear_trace();
    EXPECT_EQ(eval("luadsl.getDrDsl(1, 'DS')"), "{}");
    EXPECT_EQ(eval("luadsl.getSmartDsl(1, 'DS')"), "{}");
    // The null handle does not stop the module from calling the library. The fields after the name
    // are the handle, the two constants and the line index.
    EXPECT_EQ(trace_of("libbb_get_dsl_"),
              (std::vector<std::string>{"libbb_get_dsl_dr_info\tnull\t3000\t5000\t0",
                                        "libbb_get_dsl_smart_status\tnull\t3000\t5000\t0"}));
}

TEST_F(Diagnosis, LineNumberIsPassedOnAsTheLineIndex)
{
    put_record(k_dr, dr(1, 2, 3));
    put_record(k_smart, smart());
    const std::pair<const char *, const char *> lines[] = {{"1", "0"}, {"2", "1"}, {"3", "2"}, {"0", "-1"}};
    for (const char *function : {"getDrDsl", "getSmartDsl"}) {
        for (const auto &[line, index] : lines) {
            SCOPED_TRACE(std::string(function) + " line " + line);
            clear_trace();
            EXPECT_NE(eval(std::string("luadsl.") + function + "(" + line + ", 'DS')"), "{}");
            const std::vector<std::string> calls = trace_of("libbb_get_dsl_");
            ASSERT_EQ(calls.size(), 1u);
            // Cutting at the first constant drops the function name and the handle, whose value is
            // not fixed.
            EXPECT_EQ(calls[0].substr(calls[0].find("\t3000")), std::string("\t3000\t5000\t") + index);
        }
    }
    // Each index gets its own record.
    put_record(k_dr, dr(9, 0, 0), 1);
    EXPECT_EQ(eval("luadsl.getDrDsl(2, 'DS').MEASURE_ECHO_STATUS"), "9");
    EXPECT_EQ(eval("luadsl.getDrDsl(1, 'DS').MEASURE_ECHO_STATUS"), "1");
}

TEST_F(Diagnosis, InpOnlyAboveGateFourAndOnlyDownstream)
{
    // The gate opens above 4. The value 255 shows that the byte is compared as unsigned, since as
    // -1 it would hide the key.
    const std::pair<uint8_t, bool> gates[] = {{0, false}, {4, false}, {5, true}, {6, true}, {255, true}};
    for (const auto &[gate, shown] : gates) {
        // The cast makes the trace print a number, where a uint8_t would print as a character.
        SCOPED_TRACE(int(gate));
        Record r = smart();
        r.u8(k_inp_gate, gate);
        put_record(k_smart, r);
        EXPECT_EQ(smart_key("EXPECTED_INP"), shown ? "2.5" : "nil");
        EXPECT_EQ(smart_key("EXPECTED_INP", "US"), "nil");
        EXPECT_EQ(smart_key("EXPECTED_DELAY"), "8") << "the delay has no gate";
        EXPECT_EQ(smart_key("EXPECTED_DELAY", "US"), "nil");
    }
}

TEST_F(Diagnosis, InpIsDividedInSinglePrecision)
{
    for (uint16_t stored : {3, 1, 7, 25, 0, 65535}) {
        SCOPED_TRACE(stored);
        Record r = smart();
        r.u16(k_inp_ds, stored);
        put_record(k_smart, r);
        const float expected = static_cast<float>(stored) / 10.0f;
        EXPECT_EQ(inp(), static_cast<double>(expected));
    }
    // 0.3 in single precision is no double 0.3; in a single-precision Lua
    // the literal is that same float.
    Record r = smart();
    r.u16(k_inp_ds, 3);
    put_record(k_smart, r);
    EXPECT_EQ(eval("luadsl.getSmartDsl(1, 'DS').EXPECTED_INP == 0.3"), k_single ? "true" : "false");
    EXPECT_EQ(smart_key("EXPECTED_INP"), "0.3");
}

TEST_F(Diagnosis, SignedMarginUnsignedDelayAndUnscaledAnalysis)
{
    struct Case {
        int16_t margin;
        uint16_t delay;
        uint8_t analysis;
        uint8_t available;
        const char *margin_text, *delay_text, *analysis_text, *available_text;
    };
    // The rows cover both ends of each 16-bit range. An availability byte of 2 still gives true,
    // so every nonzero value checked counts as available.
    const Case cases[] = {
        {-3, 8, 200, 1, "-3", "8", "200", "true"},
        {-32768, 65535, 255, 2, "-32768", "65535", "255", "true"},
        {32767, 0, 0, 0, "32767", "0", "0", "false"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.margin);
        Record r = smart();
        r.s16(k_margin_ds, c.margin).s16(k_margin_us, c.margin).u16(k_delay_ds, c.delay);
        r.u8(k_analysis_ds, c.analysis).u8(k_analysis_us, c.analysis).u8(k_available, c.available);
        put_record(k_smart, r);
        for (const char *dir : {"US", "DS"}) {
            EXPECT_EQ(smart_key("EXPECTED_MARGIN", dir), c.margin_text);
            EXPECT_EQ(smart_key("EXPECTED_ANALYSIS", dir), c.analysis_text);
            EXPECT_EQ(smart_key("EXPECTED_AVAILABLE", dir), c.available_text);
        }
        // Stays outside the direction loop because the delay key is missing upstream.
        EXPECT_EQ(smart_key("EXPECTED_DELAY"), c.delay_text);
    }
    // The expected rates are 32-bit words, pushed as signed integers.
    Record r = smart();
    // Above 2147483647 the value wraps: 3000000000 - 4294967296 = -1294967296, and 0xFFFFFFFF
    // becomes -1.
    r.u32(k_dr_ds, 3000000000u).u32(k_dr_us, 0xFFFFFFFFu);
    put_record(k_smart, r);
    EXPECT_EQ(smart_key("EXPECTED_ACTUAL_DR"), "-1294967296");
    EXPECT_EQ(smart_key("EXPECTED_ACTUAL_DR", "US"), "-1");
}

TEST_F(Diagnosis, BuiltInLineAnswersBothWithFullTables)
{
    // No record is put in this test, so the expected numbers are those of the built-in line
    // itself.
    use_builtin_line();
    EXPECT_EQ(eval("luadsl.getDrDsl(1, 'DS')"),
              "{CABLE_NOK_DISTANCE=0,MEASURE_ECHO_STATUS=1,TIME_SINCE_MEASUREMENT=3600}");
    EXPECT_EQ(eval("luadsl.getSmartDsl(1, 'DS')"),
              "{EXPECTED_ACTUAL_DR=115498,EXPECTED_ANALYSIS=2,EXPECTED_AVAILABLE=true,EXPECTED_DELAY=8,"
              "EXPECTED_INP=2.5,EXPECTED_MARGIN=58}");
    EXPECT_EQ(eval("luadsl.getSmartDsl(1, 'US')"),
              "{EXPECTED_ACTUAL_DR=41998,EXPECTED_ANALYSIS=1,EXPECTED_AVAILABLE=true,EXPECTED_MARGIN=60}");
    EXPECT_EQ(log_text(), "");
}

TEST_F(Diagnosis, MapAccessorsGiveTheirRowsInOrder)
{
    // decltype takes the function type from the header without calling or linking the function,
    // and the address is looked up by name.
    auto dr_map = sym<decltype(&luadsl_getDrMap)>("luadsl_getDrMap");
    auto smart_map = sym<decltype(&luadsl_getSmartMap)>("luadsl_getSmartMap");
    ASSERT_NE(dr_map, nullptr);
    ASSERT_NE(smart_map, nullptr);
    int count = 0;
    const luadsl_map_entry_t *rows = dr_map(&count);
    // Must stop the test on a mismatch, because the loop below indexes a key array of exactly this
    // length.
    ASSERT_EQ(count, 3);
    const char *const dr_keys[] = {"MEASURE_ECHO_STATUS", "CABLE_NOK_DISTANCE", "TIME_SINCE_MEASUREMENT"};
    for (int i = 0; i < count; ++i)
        EXPECT_STREQ(rows[i].key, dr_keys[i]);

    rows = smart_map(&count);
    ASSERT_EQ(count, 6);
    const char *const smart_keys[] = {"EXPECTED_AVAILABLE", "EXPECTED_ACTUAL_DR", "EXPECTED_DELAY",
                                      "EXPECTED_INP",       "EXPECTED_MARGIN",    "EXPECTED_ANALYSIS"};
    for (int i = 0; i < count; ++i)
        EXPECT_STREQ(rows[i].key, smart_keys[i]);
    // Rows 2 and 3 are the delay and the INP. Their nil offset in the upstream column is what
    // keeps both keys out of an upstream table.
    EXPECT_EQ(rows[2].us_offset, LUADSL_OFFSET_NIL);
    EXPECT_EQ(rows[2].us_param, 0xFFFFFFFEu);
    EXPECT_EQ(rows[3].us_offset, LUADSL_OFFSET_NIL);
    EXPECT_EQ(rows[2].ds_offset, 18);
}
