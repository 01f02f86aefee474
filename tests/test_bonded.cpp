// getBondedInfo: the bonding view of the connection; without a status handle
// the table is built from the preset record.
#include <stdlib.h>
#include <time.h>

#include "harness.h"
#include "luadsl.h"

namespace {

const char *const k_call = "dsl_bonded_info";
const char *const k_trace = "libbb_get_dsl_bonded_info";

// Byte offsets of the 68-byte record.
constexpr size_t k_size = 68;
constexpr size_t k_state = 0, k_bonding = 2, k_rate_ds = 4, k_rate_us = 8, k_port_state = 32, k_line_length = 40;

Record bonded(uint8_t state, uint8_t bonding, int32_t port_state)
{
    Record r(k_size);
    r.u8(k_state, state).u8(k_bonding, bonding).i32(k_port_state, port_state);
    return r;
}

const char *const k_preset_table =
    "{ACT_DATA_RATE_DS=0,ACT_DATA_RATE_US=0,BONDING_STATUS=false,PORTS=1,"
    "PORT_STATE_LIST={\"NONE\"},STATE=\"IDLE\"}";

} // namespace

class Bonded : public ModuleTest {
protected:
    std::string key(const std::string &name, const char *dir = "DS")
    {
        return eval(std::string("luadsl.getBondedInfo(1, '") + dir + "')." + name);
    }
};

TEST_F(Bonded, ShowtimeRecordGivesTheFullTable)
{
    Record r = bonded(6, 1, 6);
    r.u32(k_rate_ds, 219998).u32(k_rate_us, 79998).s16(k_line_length, 350);
    put_record(k_call, r);
    const std::string table =
        "{ACT_DATA_RATE_DS=219998,ACT_DATA_RATE_US=79998,BONDING_STATUS=true,"
        "LINE_LENGTH_ESTIMATE=350,PORTS=1,PORT_STATE_LIST={\"SHOWTIME\"},STATE=\"SHOWTIME\"}";
    EXPECT_EQ(eval("luadsl.getBondedInfo(1, 'DS')"), table);
    EXPECT_EQ(eval("luadsl.getBondedInfo(1, 'US')"), table);
    EXPECT_EQ(eval("luadsl.getBondedInfo(1, 'no')"), table);
    // No line index: the call has four arguments.
    const std::vector<std::string> calls = trace_of(k_trace);
    ASSERT_EQ(calls.size(), 3u);
    for (const std::string &call : calls)
        EXPECT_EQ(call.substr(call.find("\t3000")), "\t3000\t5000") << call;
    EXPECT_EQ(log_text(), "");
}

TEST_F(Bonded, FailedCallLogsOneLineAndGivesAnEmptyTable)
{
    use_fixed_clock();
    put_record(k_call, bonded(6, 1, 6));
    put_rc(k_call, 0);
    EXPECT_EQ(eval("luadsl.getBondedInfo(1, 'DS')"), "{}");
    put_rc(k_call, -1);
    EXPECT_EQ(eval("luadsl.getBondedInfo(1, 'US')"), "{}");
    EXPECT_EQ(log_text(),
              "[2024-03-05T07:08:09] [MAIN][ERR]bonded info failed\n"
              "[2024-03-05T07:08:09] [MAIN][ERR]bonded info failed\n");

    clock_seam_fail();
    EXPECT_EQ(eval("luadsl.getBondedInfo(1, 'US')"), "{}");
    EXPECT_EQ(log_text().substr(log_text().rfind("[lib")), "[lib_lua_dsl MAIN][ERR]bonded info failed\n");
}

TEST_F(Bonded, WithoutAHandleThePresetRecordIsShownWithoutACall)
{
    clock_seam_fail();
    setenv("LIBBB_SIM_OPEN", "fail", 1);
    restart();
    put_record(k_call, bonded(6, 1, 6)); // would be read if the call were made
    clear_trace();
    EXPECT_EQ(eval("luadsl.getBondedInfo(1, 'DS')"), k_preset_table);
    EXPECT_EQ(eval("luadsl.getBondedInfo(3, 'US')"), k_preset_table);
    EXPECT_EQ(trace_of(k_trace).size(), 0u);
    EXPECT_EQ(log_text(), "[lib_lua_dsl MAIN][ERR]luaopen_libluadsl: Initializing libbb failed\n");
}

TEST_F(Bonded, ARecordShorterThanThePresetWordsKeepsThePresetPortState)
{
    // The library fills only the first 32 bytes: port_state stays at its preset -1.
    Record head(32);
    head.u8(k_state, 6).u8(k_bonding, 0);
    put_record(k_call, head);
    EXPECT_EQ(key("PORT_STATE_LIST"), "{\"OFF\"}");
    head.u8(k_bonding, 1);
    put_record(k_call, head);
    EXPECT_EQ(key("PORT_STATE_LIST"), "{\"NONE\"}");
}

TEST_F(Bonded, PortStateRules)
{
    struct Case {
        int32_t port;
        uint8_t bonding, state;
        const char *text;
    };
    // clang-format off
    const Case cases[] = {
        // 1: above 6 is NONE, whatever bonding and line state
        {7, 0, 6, "NONE"},
        {8, 1, 2, "NONE"},
        {0x7FFFFFFF, 0, 5, "NONE"},
        // 2: RTDL and SHOWTIME by name, also with bonding off on a line that is up
        {5, 0, 6, "RTDL"},
        {6, 0, 5, "SHOWTIME"},
        {6, 1, 0, "SHOWTIME"},
        // 3: bonding off on a line in RTDL or SHOWTIME: OFF
        {3, 0, 6, "OFF"},
        {0, 0, 5, "OFF"},
        {-1, 0, 5, "OFF"},
        {INT32_MIN, 0, 6, "OFF"},
        // 4: 0 to 4 by name
        {3, 1, 6, "YES_CABLE"},
        {3, 0, 2, "YES_CABLE"},
        {0, 1, 5, "IDLE"},
        {1, 0, 4, "INIT"},
        {2, 2, 6, "NO_CABLE"},  // any nonzero byte is bonding on
        {4, 0, 7, "HS"},
        // 5: negative is NONE
        {-1, 0, 0, "NONE"},
        {-1, 1, 6, "NONE"},
        {INT32_MIN, 0, 4, "NONE"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "port " << c.port << " bonding " << int(c.bonding) << " state "
                                        << int(c.state));
        put_record(k_call, bonded(c.state, c.bonding, c.port));
        const std::string expected = "{\"" + std::string(c.text) + "\"}";
        EXPECT_EQ(key("PORT_STATE_LIST", "US"), expected);
        EXPECT_EQ(key("PORT_STATE_LIST", "DS"), expected);
    }
}

TEST_F(Bonded, RatesOnlyInShowtime)
{
    for (uint8_t state : {0, 4, 5, 6, 7, 255}) {
        SCOPED_TRACE(int(state));
        Record r = bonded(state, 1, 6);
        r.u32(k_rate_ds, 100000).u32(k_rate_us, 0x80000000u);
        put_record(k_call, r);
        EXPECT_EQ(key("ACT_DATA_RATE_DS"), state == 6 ? "100000" : "0");
        EXPECT_EQ(key("ACT_DATA_RATE_US", "US"), state == 6 ? "-2147483648" : "0");
    }
}

TEST_F(Bonded, LineLengthEstimateOnlyWhenPositive)
{
    const std::pair<int16_t, const char *> cases[] = {
        {0, "nil"}, {-5, "nil"}, {-32768, "nil"}, {1, "1"}, {350, "350"}, {32767, "32767"},
    };
    for (const auto &[estimate, expected] : cases) {
        SCOPED_TRACE(estimate);
        Record r = bonded(6, 1, 6);
        r.s16(k_line_length, estimate);
        put_record(k_call, r);
        EXPECT_EQ(key("LINE_LENGTH_ESTIMATE"), expected);
    }
}

TEST_F(Bonded, StateNamesAndPortsWhateverTheRecordHolds)
{
    const std::pair<uint8_t, const char *> cases[] = {
        {0, "IDLE"}, {3, "YES_CABLE"}, {5, "RTDL"}, {6, "SHOWTIME"}, {7, "NONE"}, {9, "NONE"}, {255, "NONE"},
    };
    for (const auto &[state, name] : cases) {
        SCOPED_TRACE(int(state));
        put_record(k_call, bonded(state, 0, 3));
        EXPECT_EQ(key("STATE"), "\"" + std::string(name) + "\"");
        EXPECT_EQ(key("PORTS"), "1");
    }
    // Every byte set: no rates outside showtime, bonding on, port -1, no length.
    put_record(k_call, Record(k_size, 0xFF));
    EXPECT_EQ(eval("luadsl.getBondedInfo(1, 'DS')"),
              "{ACT_DATA_RATE_DS=0,ACT_DATA_RATE_US=0,BONDING_STATUS=true,PORTS=1,PORT_STATE_LIST={\"NONE\"},"
              "STATE=\"NONE\"}");
}

TEST_F(Bonded, LineNumberIsNotPassedOn)
{
    put_record(k_call, bonded(6, 1, 6));
    const std::string one = eval("luadsl.getBondedInfo(1, 'DS')");
    EXPECT_EQ(eval("luadsl.getBondedInfo(0, 'DS')"), one);
    EXPECT_EQ(eval("luadsl.getBondedInfo(3, 'DS')"), one);
    const std::vector<std::string> calls = trace_of(k_trace);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], calls[1]);
    EXPECT_EQ(calls[0], calls[2]);
}

TEST_F(Bonded, BuiltInLineAnswersWithAFullTable)
{
    use_builtin_line();
    EXPECT_EQ(eval("luadsl.getBondedInfo(1, 'DS')"),
              "{ACT_DATA_RATE_DS=109999,ACT_DATA_RATE_US=39999,BONDING_STATUS=false,LINE_LENGTH_ESTIMATE=420,"
              "PORTS=1,PORT_STATE_LIST={\"SHOWTIME\"},STATE=\"SHOWTIME\"}");
    EXPECT_EQ(log_text(), "");
}

TEST_F(Bonded, MapAccessorGivesTheSevenRowsInOrder)
{
    auto map = sym<decltype(&luadsl_getBondedInfoMap)>("luadsl_getBondedInfoMap");
    ASSERT_NE(map, nullptr);
    int count = 0;
    const luadsl_map_entry_t *rows = map(&count);
    ASSERT_EQ(count, 7);
    const char *const keys[] = {"PORTS",
                                "STATE",
                                "PORT_STATE_LIST",
                                "BONDING_STATUS",
                                "ACT_DATA_RATE_DS",
                                "ACT_DATA_RATE_US",
                                "LINE_LENGTH_ESTIMATE"};
    for (int i = 0; i < count; ++i)
        EXPECT_STREQ(rows[i].key, keys[i]);
    EXPECT_EQ(rows[0].us_param, 0xFFFFFFFFu);
    EXPECT_EQ(rows[3].us_offset, 2);
    EXPECT_EQ(rows[2].ds_param, 1u);
}
