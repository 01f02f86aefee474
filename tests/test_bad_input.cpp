// Bad input: every function of the module against wrong argument counts and
// types, odd numbers and texts with NULs or of 1 MiB. Each call gives its
// exact error text or result, makes no status call and runs no program when
// it refuses, and leaves the stack as it found it.
#include <string>
#include <vector>

#include "harness.h"

namespace {

// clang-format off
const char *const k_keyed[] = {"getOverviewStatus", "getBondedInfo",    "getSpectrum", "getLongTimeStats",
                               "getEquipmentInfo",  "getDrDsl",         "getSmartDsl"};

// The per-line keyed queries and their status calls.
struct PerLine {
    const char *function;
    const char *call;
};
// clang-format on
const PerLine k_per_line[] = {
    {"getOverviewStatus", "libbb_get_dsl_overview_status"}, {"getSpectrum", "libbb_get_dsl_spectrum_info"},
    {"getLongTimeStats", "libbb_get_dsl_longtime_stats"},   {"getDrDsl", "libbb_get_dsl_dr_info"},
    {"getSmartDsl", "libbb_get_dsl_smart_status"},
};

const std::string kRc1 = "error: Error parsing arguments: rc=1!\n";

// A 1 MiB text of `c` as a Lua expression.
std::string mib(char c) { return "string.rep('" + std::string(1, c) + "', 1048576)"; }

std::string invalid_dir(const std::string &word)
{
    return "error: Invalid dir=" + word + " parameter! [valid: US,DS,NO] ";
}

// An error message as luautils_error cuts it: 254 characters at most.
std::string cut(const std::string &message) { return "error: " + message.substr(0, 254); }

struct Case {
    std::string args; // the Lua argument list
    std::string expected;
};

class BadInput : public ModuleTest {
protected:
    // Calls luadsl.<function>(<args>) and checks the outcome; a refused call
    // reaches neither the status library nor the program runner nor the log.
    void check(const std::string &function, const Case &c)
    {
        clear_trace();
        const std::string call = "luadsl." + function + "(" + c.args + ")";
        EXPECT_EQ(eval(call), c.expected) << call;
        EXPECT_EQ(lua_gettop(L), 0) << call;
        if (c.expected.compare(0, 7, "error: ") == 0) {
            EXPECT_TRUE(trace_of("libbb_get_").empty()) << call;
            EXPECT_TRUE(trace_of("dsl_utils_system_exec_program").empty()) << call;
        }
        EXPECT_EQ(log_text(), "") << call;
    }

    // How Lua writes NaN as text here ("nan" or "-nan", as the C library has it).
    std::string nan_text()
    {
        const std::string quoted = eval("tostring(0/0)");
        return quoted.substr(1, quoted.size() - 2);
    }
};

} // namespace

TEST_F(BadInput, KeyedQueriesRefuseWrongCountsAndTypes)
{
    const Case cases[] = {
        {"", kRc1},
        {"1", kRc1},
        {"nil", kRc1},
        {"1, 'US', 3", kRc1},
        {"1, 'US', nil", kRc1}, // a trailing nil still counts
        {"nil, 'US'", kRc1},
        {"true, 'US'", kRc1},
        {"{}, 'US'", kRc1},
        {"print, 'US'", kRc1},
        {"function() end, 'US'", kRc1},
        {"coroutine.create(function() end), 'US'", kRc1},
        {"io.stdout, 'US'", kRc1},
        {"'one', 'US'", kRc1},
        {"'', 'US'", kRc1},
        {"'1x', 'US'", kRc1},
        {"1, nil", kRc1},
        {"1, false", kRc1},
        {"1, {}", kRc1},
        {"1, print", kRc1},
        {"nil, nil", kRc1},
        {"{}, {}", kRc1},
        {mib('x') + ", 'US'", kRc1},
        // The word is a text or a number, but no direction.
        {"1, 12", invalid_dir("12")},
        {"1, 1.5", invalid_dir("1.5")},
        {"1, -0.5", invalid_dir("-0.5")},
        {"1, 0/0", invalid_dir(nan_text())},
        {"1, 1/0", invalid_dir("inf")},
        {"1, 'USB'", invalid_dir("USB")},
        {"1, ''", invalid_dir("")},
        {"1, 'U'", invalid_dir("U")},
        {"1, ' US'", invalid_dir(" US")},
        {"1, 'U S'", invalid_dir("U S")},
        {"1, 'UP'", invalid_dir("UP")},
        {"1, '%s%n%d'", invalid_dir("%s%n%d")},
        // The word's text ends at its first NUL, in the test and the message.
        {"1, 'U\\0S'", invalid_dir("U")},
        {"1, '\\0US'", invalid_dir("")},
        {"1, " + mib('D'), cut("Invalid dir=" + std::string(1048576, 'D'))},
        {mib('x') + ", " + mib('D'), kRc1},
    };
    for (const char *function : k_keyed)
        for (const Case &c : cases)
            check(function, c);
}

TEST_F(BadInput, KeyedQueriesTakeEveryNumberAsALineNumber)
{
    // A line number that is odd but a number is no error: it is narrowed to
    // int32 (toward zero, saturated, NaN as 0) and its index goes to the
    // status library. No record is there, so each call fails: one log line
    // and an empty table.
    struct Line {
        std::string expr;
        const char *index;
    } lines[] = {
        {"0/0", "-1"},
        {"1/0", "2147483646"},
        {"-1/0", "2147483647"}, // INT32_MIN - 1 wraps, without overflow
        {"-0", "-1"},
        {"1e300", "2147483646"},
        {"2^31", "2147483646"},
        {"-2^31", "2147483647"},
        {"-2^31 - 1", "2147483647"},
        {"1.9", "0"},
        {"-1.9", "-2"},
        {"'0x10'", "15"},
        {"' 2 '", "1"},
        {"'1e999'", "2147483646"},
        {"'nan'", "-1"},
        {"string.rep('1', 1048576)", "2147483646"},
    };
    for (const PerLine &q : k_per_line) {
        for (const Line &l : lines) {
            clear_trace();
            const std::string call = std::string("luadsl.") + q.function + "(" + l.expr + ", 'DS')";
            EXPECT_EQ(eval(call), "{}") << call;
            EXPECT_EQ(lua_gettop(L), 0) << call;
            EXPECT_EQ(trace_of(q.call), std::vector<std::string>{std::string(q.call) + "\th1\t3000\t5000\t" + l.index})
                << call;
        }
    }
    EXPECT_NE(log_text(), "");
}

TEST_F(BadInput, ValueListsWithArgumentsMakeNoStatusCallAndGiveOneEmptyTable)
{
    // clang-format off
    const Case cases[] = {
        {"1", "{}"},       {"nil", "{}"},       {"'DS'", "{}"},      {"1, 'US'", "{}"},
        {"{}, print", "{}"}, {"0/0", "{}"},     {mib('z'), "{}"},    {"nil, nil, nil, nil", "{}"},
    };
    // clang-format on
    for (const char *function : {"getNegotiatedValues", "getErrorCounters"}) {
        for (const Case &c : cases) {
            check(function, c);
            EXPECT_TRUE(trace_of("libbb_get_").empty()) << function << "(" << c.args << ")";
            EXPECT_EQ(eval(std::string("select('#', luadsl.") + function + "(" + c.args + "))"), "1");
        }
    }
}

TEST_F(BadInput, DpmStatusRefusesAnythingButOneSelector)
{
    // clang-format off
    const Case cases[] = {
        {"", kRc1},
        {"nil", kRc1},
        {"'CRNT', 'LAST'", kRc1},
        {"'CRNT', nil", kRc1},
        {"true", kRc1},
        {"{}", kRc1},
        {"print", kRc1},
        {"1", kRc1},
        {"0/0", kRc1},
        {"''", kRc1},
        {"'CRNT '", kRc1},
        {"' CRNT'", kRc1},
        {"'CRN'", kRc1},
        {"'CRNTX'", kRc1},
        {"'CRNT\\0'", kRc1},
        {"'UI_CTRL_STATE\\0x'", kRc1},
        {"'UI_ERR'", kRc1},
        {"'US'", kRc1},
        {mib('C'), kRc1},
    };
    // clang-format on
    for (const Case &c : cases)
        check("getDpmStatus", c);
}

TEST_F(BadInput, DpmCommandRefusesEveryFaultWithTheSameError)
{
    const Case cases[] = {
        {"", kRc1},
        {"'UI_CTRL_CMD'", kRc1},
        {"'UI_CTRL_CMD', 'start', 'stop'", kRc1},
        {"'UI_CTRL_CMD', 'start', nil", kRc1},
        {"nil, 'start'", kRc1},
        {"'UI_CTRL_CMD', nil", kRc1},
        {"'UI_CTRL_CMD', true", kRc1},
        {"true, 'start'", kRc1},
        {"{}, 'start'", kRc1},
        {"'UI_CTRL_CMD', {}", kRc1},
        {"'UI_CTRL_CMD', print", kRc1},
        {"1, 'start'", kRc1},
        {"'UI_CTRL_CMD', 1", kRc1},
        {"'UI_CTRL_CMD', 0/0", kRc1},
        {"'UI_CTRL_CMD', 'start\\0'", kRc1},
        {"'UI_CTRL_CMD\\0', 'start'", kRc1},
        {"'UI_CTRL_CMD ', 'start'", kRc1},
        {"'UI_CTRL_CMD', 'restart'", kRc1},
        {"'UI_CTRL_CMD', ''", kRc1},
        {"'UI_CTRL_STATE', 'start'", kRc1},
        {"'UI_CTRL_CMD', " + mib('s'), kRc1},
        {mib('U') + ", 'start'", kRc1},
        // What passes comes back as written.
        {"'ui_ctrl_cmd', 'Default'", "\"Default\""},
    };
    for (const Case &c : cases)
        check("setDpmStatus", c);
}

TEST_F(BadInput, PsdModeRefusesWithItsThreeTextsAndRunsNothing)
{
    const std::string wrong_count = "error: Wrong number of arguments!\n";
    const std::string not_string = "error: Argument must be a string!\n";
    const std::string prefix = "Error parsing arguments: invalid_mode=";
    auto invalid = [&](const std::string &text) { return "error: " + prefix + text + "!\n"; };
    const Case cases[] = {
        {"", wrong_count},
        {"'normal', 'normal'", wrong_count},
        {"'normal', nil", wrong_count},
        {"nil, 'normal'", wrong_count},
        {"nil", not_string},
        {"true", not_string},
        {"{}", not_string},
        {"print", not_string},
        {"coroutine.create(function() end)", not_string},
        {"io.stdout", not_string},
        // Numbers pass the string test and are no mode.
        {"1", invalid("1")},
        {"1.5", invalid("1.5")},
        {"0/0", invalid(nan_text())},
        {"-1/0", invalid("-inf")},
        {"''", invalid("")},
        {"'Normal'", invalid("Normal")},
        {"'normal '", invalid("normal ")},
        {"'freeze  showtime'", invalid("freeze  showtime")},
        {"'%s%n'", invalid("%s%n")},
        // The message shows the text up to its first NUL.
        {"'normal\\0'", invalid("normal")},
        {"'normal\\0x'", invalid("normal")},
        {mib('n'), cut(prefix + std::string(1048576, 'n'))},
    };
    for (const Case &c : cases)
        check("setPsdMode", c);
}
