// Module frame: loading, registration, unload, the log and its two line forms.
#include <stdlib.h>

#include <regex>

#include "harness.h"

using Frame = ModuleTest;

// clang-format off
static const char *const k_functions[] = {
    "getErrorCounters", "getNegotiatedValues", "getOverviewStatus", "getEquipmentInfo",
    "getSpectrum",      "getSmartDsl",         "getDrDsl",          "getLongTimeStats",
    "getBondedInfo",    "getDpmStatus",        "setDpmStatus",      "setPsdMode",
};
// clang-format on

static std::string function_list()
{
    std::string expr = "(function() local t = {} for _, n in ipairs{";
    for (const char *name : k_functions)
        expr += std::string("'") + name + "',";
    return expr + "} do t[#t + 1] = type(luadsl[n]) end return t end)()";
}

TEST_F(Frame, LoadRegistersTheTwelveFunctionsAndReturnsTheTable)
{
    EXPECT_EQ(require_results_, 1);
    EXPECT_EQ(eval("package.loaded.luadsl == luadsl"), "true");
    EXPECT_EQ(eval(function_list()),
              "{\"function\",\"function\",\"function\",\"function\",\"function\",\"function\","
              "\"function\",\"function\",\"function\",\"function\",\"function\",\"function\"}");
    EXPECT_EQ(eval("(function() local n = 0 for _ in pairs(luadsl) do n = n + 1 end return n end)()"), "12");
    EXPECT_EQ(trace_of("libbb_open").size(), 0u) << "the trace starts after the load";
    EXPECT_EQ(log_text(), "");
}

TEST_F(Frame, FailedOpenKeepsTheTableReturnsNothingAndLogs)
{
    clock_seam_fixed(1700000000);
    setenv("LIBBB_SIM_OPEN", "fail", 1);
    restart();
    EXPECT_EQ(require_results_, 0);
    EXPECT_EQ(eval("type(luadsl.getOverviewStatus)"), "\"function\"");
    EXPECT_EQ(eval("(function() local n = 0 for _ in pairs(luadsl) do n = n + 1 end return n end)()"), "12");
    std::string log = log_text();
    EXPECT_TRUE(std::regex_match(
        log, std::regex("\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\] \\[MAIN\\]\\[ERR\\]luaopen_libluadsl: "
                        "Initializing libbb failed\n")))
        << log;
    // The entry itself gives the loader no value.
    EXPECT_EQ(eval("select('#', package.loadlib('" + module_path() + "', 'luaopen_libluadsl')())"), "0");
    // Every status call then meets the NULL handle.
    EXPECT_EQ(trace_of("libbb_open"),
              (std::vector<std::string>{"libbb_open\tluadsl\tnull", "libbb_open\tluadsl\tnull"}));
}

TEST_F(Frame, LogLineCarriesTheLocalTimeToTheSecond)
{
    use_fixed_clock();
    setenv("LIBBB_SIM_OPEN", "fail", 1);
    restart();
    EXPECT_EQ(log_text(), "[2024-03-05T07:08:09] [MAIN][ERR]luaopen_libluadsl: Initializing libbb failed\n");

    setenv("TZ", "CET-1", 1);
    tzset();
    restart();
    EXPECT_EQ(log_text().substr(log_text().find('\n') + 1, 22), "[2024-03-05T08:08:09] ");
}

TEST_F(Frame, LogLineWithoutAClockHasNoTime)
{
    clock_seam_fail();
    setenv("LIBBB_SIM_OPEN", "fail", 1);
    restart();
    EXPECT_EQ(log_text(), "[lib_lua_dsl MAIN][ERR]luaopen_libluadsl: Initializing libbb failed\n");
}

TEST_F(Frame, NothingIsWrittenWhileTheLogStreamIsNull)
{
    FILE **fd = sym<FILE **>("g_lib_lua_dsl_LoggingFD");
    FILE *saved = *fd;
    *fd = nullptr;
    EXPECT_EQ(eval("luadsl.getOverviewStatus(1, 'DS')"), "{}") << "the status call fails: no record file";
    *fd = saved;
    EXPECT_EQ(log_text(), "");
}

TEST_F(Frame, SecondLoadAdoptsTheStreamAndClosesTheEarlierHandle)
{
    FILE *before = *sym<FILE **>("g_lib_lua_dsl_LoggingFD");
    restart();
    restart();
    EXPECT_EQ(*sym<FILE **>("g_lib_lua_dsl_LoggingFD"), before);
    std::vector<std::string> lines = trace();
    ASSERT_EQ(lines.size(), 4u);
    // close(previous), open(new), close(that one), open(newest)
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[1], m, std::regex("libbb_open\tluadsl\t(h\\d+)")));
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("libbb_close\th\\d+")));
    EXPECT_EQ(lines[2], "libbb_close\t" + m[1].str());
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("libbb_open\tluadsl\th\\d+")));
    EXPECT_NE(lines[3], lines[1]);
}

// ---- the fixed log path, exit status 5 and the destructor, in a child -------

static const char *const k_load = "lua5.1 -e 'require \"libluadsl\" print(type(luadsl))'";

TEST(FrameProcess, LoadAppendsToTheFixedLogPath)
{
    SKIP_WITHOUT_NAMESPACES();
    std::string out;
    int status = run_isolated(std::string("echo earlier > /var/log/lib_lua_dsl.log\n") + "LIBBB_SIM_OPEN=fail " +
                                  k_load + " || exit $?\ncat /var/log/lib_lua_dsl.log\n",
                              false, &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(std::regex_match(out, std::regex("table\nearlier\n\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\] "
                                                 "\\[MAIN\\]\\[ERR\\]luaopen_libluadsl: Initializing libbb failed\n")))
        << out;
}

TEST(FrameProcess, UnwritableLogEndsTheProcessWithStatus5BeforeRegistering)
{
    SKIP_WITHOUT_NAMESPACES();
    std::string out;
    int status = run_isolated(k_load, true, &out);
    EXPECT_EQ(status, 5);
    EXPECT_EQ(out, "") << "nothing is written anywhere";
}

TEST(FrameProcess, NewLogIsMode0640AndNotInheritedByChildren)
{
    SKIP_WITHOUT_NAMESPACES();
    std::string out;
    int status = run_isolated(
        "umask 022\nlua5.1 -e 'require \"libluadsl\" "
        "os.execute(\"ls -l /proc/$$/fd | grep -c lib_lua_dsl\")'\n"
        "stat -c %a /var/log/lib_lua_dsl.log\n",
        false, &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "0\n640\n");
}

// Something other than a regular file of its own planted at the log's path:
// the module loads, follows no link, writes no line anywhere, and answers as
// before. A load that logs (the status library cannot be opened) and a
// query of the built-in line run in each; the FIFO has no reader, so that
// an open that waited for one would hang (bounded by timeout).
TEST(FrameProcess, PlantedLinkOrOtherFileAtTheLogPathGetsNoLineAndTheQueryStillAnswers)
{
    SKIP_WITHOUT_NAMESPACES();
    const std::string queries =
        "LIBBB_SIM_OPEN=fail timeout 20 lua5.1 -e 'require \"libluadsl\" print(type(luadsl), "
        "next(luadsl.getNegotiatedValues()))' || echo \"exit $?\"\n"
        "timeout 20 lua5.1 -e 'require \"libluadsl\" print(luadsl.getNegotiatedValues()[1].title)' || "
        "echo \"exit $?\"\n";
    const struct {
        const char *what;
        const char *plant;
        const char *after; // what the script shows afterwards
    } cases[] = {
        {"a link to a file", "echo kept > /var/log/target && ln -s target /var/log/lib_lua_dsl.log",
         "test -L /var/log/lib_lua_dsl.log && cat /var/log/target"},
        {"a link to an absolute path", "echo kept > /var/log/target && ln -s /var/log/target /var/log/lib_lua_dsl.log",
         "cat /var/log/target"},
        {"a dangling link", "ln -s /var/log/made /var/log/lib_lua_dsl.log",
         "test -e /var/log/made && echo made || echo kept"},
        {"a second name of a file", "echo kept > /var/log/target && ln /var/log/target /var/log/lib_lua_dsl.log",
         "cat /var/log/target"},
        {"a FIFO", "mkfifo /var/log/lib_lua_dsl.log", "test -p /var/log/lib_lua_dsl.log && echo kept"},
        {"a directory", "mkdir /var/log/lib_lua_dsl.log",
         "test -d /var/log/lib_lua_dsl.log && ls -A /var/log/lib_lua_dsl.log && echo kept"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        int status = run_isolated(std::string(c.plant) + " || exit 98\n" + queries + c.after + "\n", false, &out);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out, "table\tnil\nMinimum data rate\nkept\n");
    }
}

TEST(FrameProcess, UnloadClosesTheHandleOnceThenTheLog)
{
    SKIP_WITHOUT_NAMESPACES();
    std::string out;
    int status = run_isolated(std::string("export LIBBB_SIM_TRACE=/var/log/trace\n") + k_load +
                                  " >/dev/null || exit $?\n"
                                  "LIBBB_SIM_OPEN=fail " +
                                  k_load + " >/dev/null || exit $?\ncat /var/log/trace\n",
                              false, &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "libbb_open\tluadsl\th1\nlibbb_close\th1\nlibbb_open\tluadsl\tnull\nlibbb_close\tnull\n");
}
