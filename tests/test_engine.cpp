// The keyed-query engine: argument parsing, the argument check, the standard
// converters, and the frame every keyed query runs through.
#include <dlfcn.h>

#include <regex>

#include "harness.h"
#include "luadsl.h"

namespace {

void *g_module = nullptr;

// convert(name, bytes, param) -> rc, number of values pushed, the value
int t_convert(lua_State *L)
{
    auto fn = reinterpret_cast<luadsl_push_fn>(dlsym(g_module, lua_tostring(L, 1)));
    if (fn == nullptr)
        return luaL_error(L, "no converter %s", lua_tostring(L, 1));
    size_t len = 0;
    const char *bytes = lua_tolstring(L, 2, &len);
    uint32_t param = static_cast<uint32_t>(static_cast<int64_t>(lua_tonumber(L, 3)));
    lua_settop(L, 3);
    int rc = fn(L, bytes, param);
    int pushed = lua_gettop(L) - 3;
    lua_pushinteger(L, rc);
    lua_pushinteger(L, pushed);
    if (pushed > 0)
        lua_pushvalue(L, 4);
    return pushed > 0 ? 3 : 2;
}

// parse(...) -> rc, direction, line, stack height left (three-value stacks too)
int t_parse(lua_State *L)
{
    auto fn = reinterpret_cast<decltype(&luadsl_parseArguments)>(dlsym(g_module, "luadsl_parseArguments"));
    int32_t out[2] = {77, 77};
    int rc = fn(L, out);
    int left = lua_gettop(L);
    lua_pushinteger(L, rc);
    lua_pushinteger(L, out[0]);
    lua_pushinteger(L, out[1]);
    lua_pushinteger(L, left);
    return 4;
}

// check(...) -> rc, line, stack height, type on top
int t_check(lua_State *L)
{
    auto fn = reinterpret_cast<decltype(&luadsl_checkArguments)>(dlsym(g_module, "luadsl_checkArguments"));
    luadsl_request_t req = {L, 0, 0, nullptr};
    int rc = fn(&req);
    int left = lua_gettop(L);
    const char *top = left > 0 ? lua_typename(L, lua_type(L, -1)) : "none";
    lua_pushinteger(L, rc);
    lua_pushinteger(L, req.line);
    lua_pushinteger(L, left);
    lua_pushstring(L, top);
    return 4;
}

} // namespace

class Engine : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        g_module = module_symbol("luaopen_libluadsl") != nullptr ? dlopen(module_path().c_str(), RTLD_NOW) : nullptr;
        lua_register(L, "convert", t_convert);
        lua_register(L, "parse", t_parse);
        lua_register(L, "check", t_check);
    }
    void TearDown() override
    {
        if (g_module != nullptr)
            dlclose(g_module);
        ModuleTest::TearDown();
    }
};

struct Case {
    const char *expr;
    const char *expected;
};

TEST_F(Engine, ParseArguments)
{
    // The line clamped to INT32_MAX, which a single-precision Lua number holds as 2^31.
    const char *const clamped = k_single ? "2, 0, 2147483648, 0" : "2, 0, 2147483647, 0";
    const Case cases[] = {
        // rc, direction, line, values left on the stack
        {"parse(1, 'US')", "0, 0, 1, 0"},
        {"parse(1, 'ds')", "0, 1, 1, 0"},
        {"parse(1, 'No')", "0, 0, 1, 0"},
        {"parse('1', 'DS')", "0, 1, 1, 0"},
        {"parse(2, 'DS')", "2, 1, 2, 0"},
        {"parse(0, 'DS')", "0, 1, 0, 0"},
        {"parse(-5, 'DS')", "0, 1, -5, 0"},
        {"parse(2.9, 'DS')", "2, 1, 2, 0"},
        // malformed stacks: nothing written, nothing popped
        {"parse(1, 'DS', 3)", "1, 77, 77, 3"},
        {"parse(1)", "1, 77, 77, 1"},
        {"parse()", "1, 77, 77, 0"},
        {"parse({}, 'DS')", "1, 77, 77, 2"},
        {"parse('one', 'DS')", "1, 77, 77, 2"},
        {"parse(1, {})", "1, 77, 77, 2"},
        {"parse(1, nil)", "1, 77, 77, 2"},
        // direction words
        {"parse(1, 12)", "error: Invalid dir=12 parameter! [valid: US,DS,NO] "},
        {"parse(1, 'USB')", "error: Invalid dir=USB parameter! [valid: US,DS,NO] "},
        {"parse(1, '')", "error: Invalid dir= parameter! [valid: US,DS,NO] "},
        {"parse(1, 'up')", "error: Invalid dir=up parameter! [valid: US,DS,NO] "},
        // lines beyond int32, NaN and infinities have defined values
        {"parse(4294967297, 'US')", clamped},
        {"parse(-1e300, 'US')", "0, 0, -2147483648, 0"},
        {"parse(1/0, 'US')", clamped},
        {"parse(0/0, 'US')", "0, 0, 0, 0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval(c.expr), c.expected) << c.expr;
}

TEST_F(Engine, CheckArguments)
{
    const Case cases[] = {
        // rc, line, stack height, type on top
        {"check(1, 'DS')", "0, 1, 0, \"none\""},
        {"check(5, 'DS')", "1, 5, 1, \"table\""},
        {"check(1)", "error: Error parsing arguments: rc=1!\n"},
        {"check(1, 'US', 1)", "error: Error parsing arguments: rc=1!\n"},
        {"check(1, 'XX')", "error: Invalid dir=XX parameter! [valid: US,DS,NO] "},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval(c.expr), c.expected) << c.expr;
    EXPECT_EQ(eval("select(4, check(5, 'DS'))"), "\"table\"");
}

TEST_F(Engine, StandardConverters)
{
    const Case cases[] = {
        // rc, values pushed, value
        {"convert('luadsl_push_int_to_lua', '\\255', 1)", "0, 1, 255"},
        {"convert('luadsl_push_int_to_lua', '\\255\\255', 2)", "0, 1, 65535"},
        {"convert('luadsl_push_int_to_lua', '\\255\\255\\255\\255', 4)", "0, 1, -1"},
        {"convert('luadsl_push_int_to_lua', '\\0\\0\\0\\128', 4)", "0, 1, -2147483648"},
        {"convert('luadsl_push_int_to_lua', '\\1\\2\\3\\4', 3)", "3, 0"},
        {"convert('luadsl_push_int_to_lua', '\\1\\2\\3\\4', 0)", "3, 0"},
        {"convert('luadsl_push_u8_to_lua', '\\255', 1)", "0, 1, 255"},
        {"convert('luadsl_push_u8_to_lua', '\\255', 0)", "3, 0"},
        {"convert('luadsl_push_s8_to_lua', '\\255', 1)", "0, 1, -1"},
        {"convert('luadsl_push_s8_to_lua', '\\128', -1)", "0, 1, -128"},
        {"convert('luadsl_push_u16_to_lua', '\\255\\255', 2)", "0, 1, 65535"},
        {"convert('luadsl_push_u16_to_lua', '\\255\\255', 1)", "3, 0"},
        {"convert('luadsl_push_u16_to_lua', '\\255\\255', -1)", "3, 0"},
        {"convert('luadsl_push_s16_to_lua', '\\255\\255', 2)", "0, 1, -1"},
        {"convert('luadsl_push_s16_to_lua', '\\0\\128', 8)", "0, 1, -32768"},
        {"convert('luadsl_push_s16_to_lua', '\\255\\255', -2)", "3, 0"},
        {"convert('luadsl_push_u32_to_lua', '\\255\\255\\255\\255', 4)", "0, 1, -1"},
        {"convert('luadsl_push_u32_to_lua', '\\0\\0\\0\\128', 4)", "0, 1, -2147483648"},
        {"convert('luadsl_push_u32_to_lua', '\\1\\0\\0\\0', 2)", "3, 0"},
        {"convert('luadsl_push_u32_to_lua', '\\1\\0\\0\\0', -1)", "3, 0"},
        {"convert('luadsl_push_string_to_lua', 'ab\\0cd', 1)", "0, 1, \"ab\""},
        {"convert('luadsl_push_string_to_lua', 'ab\\0', 0)", "3, 0"},
        {"convert('luadsl_push_bool_to_lua', '\\2', 1)", "0, 1, true"},
        {"convert('luadsl_push_bool_to_lua', '\\0', 1)", "0, 1, false"},
        {"convert('luadsl_push_bool_to_lua', '\\1', 0)", "3, 0"},
        {"convert('luadsl_bondedInfo_convert_state_to_string', '\\6', 1)", "0, 1, \"SHOWTIME\""},
        {"convert('luadsl_bondedInfo_convert_state_to_string', '\\0', 1)", "0, 1, \"IDLE\""},
        {"convert('luadsl_bondedInfo_convert_state_to_string', '\\7', 1)", "0, 1, \"NONE\""},
        {"convert('luadsl_bondedInfo_convert_state_to_string', '\\200', 1)", "0, 1, \"NONE\""},
        {"convert('luadsl_bondedInfo_convert_state_to_string', '\\6', 4)", "0, 1, \"NONE\""},
        {"convert('luadsl_bondedInfo_convert_state_to_string', '\\6', 0)", "0, 1, \"NONE\""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval(c.expr), c.expected) << c.expr;
}

// ---- the frame, through a keyed query ----------------------------------------

class KeyedFrame : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        put_record("dsl_overview_status", Record(60).i32(0, 6));
    }
    // A filled table has keys; the empty one of a failed call has none.
    std::string shape(const std::string &args)
    {
        return eval("(function() local t = luadsl.getOverviewStatus(" + args +
                    ") return type(t), next(t) ~= nil end)()");
    }
};

TEST_F(KeyedFrame, ArgumentsAndTheLineIndexPassedOn)
{
    const struct {
        const char *args;
        const char *result;
        const char *index; /* line index in the status call, or "" for no call */
    } cases[] = {
        {"1, 'DS'", "\"table\", true", "0"},
        {"1, 'ds'", "\"table\", true", "0"},
        {"'1', 'No'", "\"table\", true", "0"},
        {"2, 'US'", "\"table\", true", "1"},
        {"3, 'US'", "\"table\", true", "2"},
        {"0, 'US'", "\"table\", true", "-1"},
        {"-2147483648, 'US'", "\"table\", true", "2147483647"},
        {"1e300, 'US'", "\"table\", true", "2147483646"},
        {"1, 12", "error: Invalid dir=12 parameter! [valid: US,DS,NO] ", ""},
        {"1, 'USB'", "error: Invalid dir=USB parameter! [valid: US,DS,NO] ", ""},
        {"1, ''", "error: Invalid dir= parameter! [valid: US,DS,NO] ", ""},
        {"1", "error: Error parsing arguments: rc=1!\n", ""},
        {"1, 'US', 3", "error: Error parsing arguments: rc=1!\n", ""},
        {"", "error: Error parsing arguments: rc=1!\n", ""},
    };
    for (const auto &c : cases) {
        clear_trace();
        EXPECT_EQ(shape(c.args), c.result) << c.args;
        std::vector<std::string> calls = trace_of("libbb_get_dsl_overview_status");
        if (*c.index == '\0') {
            EXPECT_TRUE(calls.empty()) << c.args;
        } else {
            ASSERT_EQ(calls.size(), 1u) << c.args;
            EXPECT_TRUE(std::regex_match(
                calls[0], std::regex(std::string("libbb_get_dsl_overview_status\th\\d+\t3000\t5000\t") + c.index)))
                << calls[0];
        }
    }
}

TEST_F(KeyedFrame, FailedCallLogsAndReturnsAnEmptyTable)
{
    use_fixed_clock();
    for (int rc : {0, 2, -1}) {
        put_rc("dsl_overview_status", rc);
        EXPECT_EQ(eval("luadsl.getOverviewStatus(1, 'DS')"), "{}") << rc;
    }
    EXPECT_EQ(log_text(),
              "[2024-03-05T07:08:09] [MAIN][ERR]overview status failed\n"
              "[2024-03-05T07:08:09] [MAIN][ERR]overview status failed\n"
              "[2024-03-05T07:08:09] [MAIN][ERR]overview status failed\n");
    clock_seam_fail();
    EXPECT_EQ(eval("luadsl.getOverviewStatus(1, 'DS')"), "{}");
    std::string log = log_text();
    EXPECT_EQ(log.substr(log.rfind("[lib_lua_dsl")), "[lib_lua_dsl MAIN][ERR]overview status failed\n");
}

TEST_F(KeyedFrame, ResultIsTheOneValueReturned)
{
    // Line 2 or more leaves an empty table below the result; the caller
    // still gets exactly one value, the filled table.
    EXPECT_EQ(eval("select('#', luadsl.getOverviewStatus(5, 'DS'))"), "1");
    EXPECT_EQ(eval("next(luadsl.getOverviewStatus(5, 'DS')) ~= nil"), "true");
}
