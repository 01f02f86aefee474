// The luautils_ helpers and the Lua error channel, called through the module's
// exported C functions from Lua functions of the test.
#include "harness.h"
#include "luautils.h"

namespace {

struct Utils {
    decltype(&luautils_error) error;
    decltype(&luautils_push_field_string) push_field_string;
    decltype(&luautils_addIntEntryToTable) add_int;
    decltype(&luautils_removeEntryFromTable) remove_entry;
    decltype(&luautils_getStringFromTable) get_string;
    decltype(&luautils_getIntFromTable) get_int;
} g;

// Each test function returns what the helper left: its result (if any), then
// the stack height, so that the net stack effect is visible.

// push_field_string(t, name, value|nil)
int t_push_field_string(lua_State *L)
{
    const char *name = lua_tostring(L, 2);
    const char *value = lua_tostring(L, 3);
    lua_pushvalue(L, 1);
    int before = lua_gettop(L);
    g.push_field_string(L, name, value);
    lua_pushinteger(L, lua_gettop(L) - before);
    return 1;
}

// add_int(t, index, key, value, filler...): the table is at slot 1 and on top.
int t_add_int(lua_State *L)
{
    int index = static_cast<int>(lua_tointeger(L, 2));
    const char *key = lua_tostring(L, 3);
    int32_t value = static_cast<int32_t>(lua_tonumber(L, 4));
    lua_pushvalue(L, 1);
    int before = lua_gettop(L);
    g.add_int(L, index, key, value);
    lua_pushinteger(L, lua_gettop(L) - before);
    return 1;
}

// remove_entry(t, key, filler...): always the table in slot 1.
int t_remove_entry(lua_State *L)
{
    const char *key = lua_tostring(L, 2);
    lua_pushboolean(L, 1); /* values above the table */
    lua_pushboolean(L, 1);
    int before = lua_gettop(L);
    g.remove_entry(L, key);
    lua_pushinteger(L, lua_gettop(L) - before);
    return 1;
}

// get_string(t, key) -> text, type left on top, net stack
int t_get_string(lua_State *L)
{
    const char *key = lua_tostring(L, 2);
    lua_pushvalue(L, 1);
    int before = lua_gettop(L);
    const char *text = g.get_string(L, key);
    int net = lua_gettop(L) - before;
    const char *left = lua_typename(L, lua_type(L, -1));
    lua_pushstring(L, text);
    lua_pushstring(L, left);
    lua_pushinteger(L, net);
    return 3;
}

// get_int(t, key) -> value, net stack
int t_get_int(lua_State *L)
{
    const char *key = lua_tostring(L, 2);
    lua_pushvalue(L, 1);
    int before = lua_gettop(L);
    int32_t value = g.get_int(L, key);
    lua_pushinteger(L, value);
    lua_pushinteger(L, lua_gettop(L) - 1 - before);
    return 2;
}

// error(format-kind, argument)
int t_error(lua_State *L)
{
    const char *kind = lua_tostring(L, 1);
    if (strcmp(kind, "rc") == 0)
        return g.error(L, "Error parsing arguments: rc=%d!\n", static_cast<int>(lua_tointeger(L, 2)));
    return g.error(L, "%s", lua_tostring(L, 2));
}

} // namespace

class Luautils : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        g.error = sym<decltype(g.error)>("luautils_error");
        g.push_field_string = sym<decltype(g.push_field_string)>("luautils_push_field_string");
        g.add_int = sym<decltype(g.add_int)>("luautils_addIntEntryToTable");
        g.remove_entry = sym<decltype(g.remove_entry)>("luautils_removeEntryFromTable");
        g.get_string = sym<decltype(g.get_string)>("luautils_getStringFromTable");
        g.get_int = sym<decltype(g.get_int)>("luautils_getIntFromTable");
        lua_register(L, "push_field_string", t_push_field_string);
        lua_register(L, "add_int", t_add_int);
        lua_register(L, "remove_entry", t_remove_entry);
        lua_register(L, "get_string", t_get_string);
        lua_register(L, "get_int", t_get_int);
        lua_register(L, "raise", t_error);
    }
};

struct Case {
    const char *expr;
    const char *expected;
};

TEST_F(Luautils, TableHelpers)
{
    // clang-format off
    const Case cases[] = {
        // push_field_string: a NULL value leaves stack and table alone
        {"(function() local t = {} local n = push_field_string(t, 'k', nil) return t, n end)()", "{}, 0"},
        {"(function() local t = {} local n = push_field_string(t, 'k', 'v') return t, n end)()", "{k=\"v\"}, 0"},
        // addIntEntryToTable: -3 is the table that was on top; an absolute index works as is
        {"(function() local t = {} local n = add_int(t, -3, 'k', 7) return t, n end)()", "{k=7}, 0"},
        {"(function() local t = {} local n = add_int(t, 1, 'k', -2147483648) return t, n end)()",
         "{k=-2147483648}, 0"},
        // removeEntryFromTable works on slot 1 even with values above it
        {"(function() local t = {k = 1, j = 2} local n = remove_entry(t, 'k') return t, n end)()", "{j=2}, 0"},
        // getStringFromTable: a number turns into its text in place and stays on the stack
        {"get_string({k = 5}, 'k')", "\"5\", \"string\", 1"},
        {"get_string({k = 'text'}, 'k')", "\"text\", \"string\", 1"},
        {"get_string({}, 'k')", "error: Key k is not found in the table!"},
        {"get_string({k = {}}, 'k')", "error: Argument k is not a string"},
        {"get_string({k = true}, 'k')", "error: Argument k is not a string"},
        // getIntFromTable pops the value
        {"get_int({k = 7}, 'k')", "7, 0"},
        {"get_int({k = -2147483648}, 'k')", "-2147483648, 0"},
        {"get_int({}, 'k')", "error: Key k is not found in the table!"},
        {"get_int({k = 'seven'}, 'k')", "error: Argument k is not a integer"},
        {"get_int({k = '7'}, 'k')", "error: Argument k is not a integer"},
        {"get_int({k = 2.5}, 'k')", "error: Argument k is not a integer"},
        {"get_int({k = 2147483648}, 'k')", "error: Argument k is not a integer"},
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(eval(c.expr), c.expected) << c.expr;
}

TEST_F(Luautils, ErrorRaisesTheFormattedTextWithoutPositionCutTo254)
{
    EXPECT_EQ(eval("select(2, pcall(raise, 'rc', 1))"), "\"Error parsing arguments: rc=1!\\n\"");
    std::string long_text(300, 'x');
    for (size_t i = 0; i < long_text.size(); ++i)
        long_text[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(eval("select(2, pcall(raise, 's', '" + long_text + "'))"), "\"" + long_text.substr(0, 254) + "\"");
    EXPECT_EQ(eval("#select(2, pcall(raise, 's', string.rep('y', 254)))"), "254");
    EXPECT_EQ(eval("select(2, pcall(raise, 's', ''))"), "\"\"");
}
