// Fuzz target: each of the twelve functions with arbitrary argument lists
// (nil, booleans, numbers including NaN, infinities, -0 and huge values,
// strings with NULs and of 1 MiB, tables, functions, userdata, threads). The
// status calls are answered by the stand-in's built-in line profiles.
//
// Input: byte 0 the function (of the twelve), byte 1 the argument count (0
// to 6: byte % 7) and the line profile (byte / 7), then per argument a kind
// byte and the kind's bytes:
//   0 nil, 1 false, 2 true, 3 an int32 (4 bytes) as an integer, 4 a double
//   (8 bytes, any bit pattern), 5 a special number (1 byte), 6 a string (a
//   length byte, then the bytes), 7 a known word (1 byte), 8 a 1 MiB string
//   (fill byte, variant byte), 9 a table (variant byte), 10 a function
//   (variant byte), 11 a full userdata, 12 a thread, 13 a light userdata.
#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz_common.h"
#include "libbb_sim.h"

namespace {

// clang-format off
const double k_numbers[] = {
    NAN, -NAN, INFINITY, -INFINITY, -0.0, 0.0, DBL_MAX, -DBL_MAX, DBL_MIN, 4.9e-324,
    2147483648.0, 2147483647.0, -2147483648.0, -2147483649.0, 4294967296.0, 4294967297.0,
    9007199254740992.0, 9223372036854775808.0, 1e300, 0.5, 1.5, -0.5, 1.9999999, 2.0000001, 3.0,
};
// clang-format on

struct word {
    const char *text;
    size_t len;
};
// clang-format off
#define W(s) {s, sizeof(s) - 1}
// clang-format on
// clang-format off
const word k_words[] = {
    W("US"), W("DS"), W("NO"), W("us"), W("ds"), W("No"), W("USB"), W(""), W("U"), W("US\0"), W("DS\0x"),
    W("CRNT"), W("LAST"), W("UI_CTRL_STATE"), W("UI_ERROR"), W("crnt"), W("Last"), W("CRNT "), W("CRNT\0"),
    W("UI_CTRL_CMD"), W("ui_ctrl_cmd"), W("UI_CTRL_CMD\0"), W("start"), W("stop"), W("default"), W("Default"),
    W("STOP"), W("restart"), W("start\0"), W("normal"), W("freeze showtime"), W("force quiet"), W("Normal"),
    W("normal "), W("normal\0"), W("freeze\0showtime"), W("1"), W("2"), W("0"), W("-1"), W(" 1 "), W("0x10"),
    W("1e999"), W("-1e999"), W("nan"), W("inf"), W("-inf"), W("-0"), W("2147483648"), W("-2147483649"),
    W("1.5"), W("%s%s%s%n"), W("%d"),
};
// clang-format on
#undef W
constexpr size_t k_word_count = sizeof k_words / sizeof k_words[0];

constexpr size_t k_huge = 1 << 20;
std::vector<char> g_huge(k_huge);

int lua_word(lua_State *L)
{
    lua_pushstring(L, "US");
    return 1;
}

void push_huge(lua_State *L, fuzz_input &in)
{
    const uint8_t fill = in.u8();
    const uint8_t variant = in.u8();
    memset(g_huge.data(), fill, k_huge);
    // A known word in front, alone or ended by a NUL, then the fill.
    if (variant % 3 != 0) {
        const word &w = k_words[(variant / 3) % k_word_count];
        memcpy(g_huge.data(), w.text, w.len);
        if (variant % 3 == 2)
            g_huge[w.len] = '\0';
    }
    lua_pushlstring(L, g_huge.data(), k_huge);
}

void push_table(lua_State *L, uint8_t variant)
{
    lua_createtable(L, 0, 0);
    switch (variant % 4) {
    case 1: // a list
        lua_pushinteger(L, 1);
        lua_rawseti(L, -2, 1);
        lua_pushstring(L, "US");
        lua_rawseti(L, -2, 2);
        break;
    case 2: // text and number conversions that a script could define
        lua_createtable(L, 0, 2);
        lua_pushcfunction(L, lua_word);
        lua_setfield(L, -2, "__tostring");
        lua_pushcfunction(L, lua_word);
        lua_setfield(L, -2, "__index");
        lua_setmetatable(L, -2);
        break;
    case 3: // keys that look like the module's
        lua_pushstring(L, "DS");
        lua_setfield(L, -2, "dir");
        lua_pushinteger(L, 1);
        lua_setfield(L, -2, "line");
        break;
    default: break;
    }
}

void push_argument(lua_State *L, fuzz_input &in)
{
    const uint8_t kind = in.u8() % 14;
    if (fuzz_push_plain(L, in, kind, k_numbers, sizeof k_numbers / sizeof k_numbers[0]))
        return;
    switch (kind) {
    case 6: {
        size_t got = 0;
        const uint8_t *bytes = in.take(in.u8(), &got);
        lua_pushlstring(L, reinterpret_cast<const char *>(bytes), got);
        break;
    }
    case 7: {
        const word &w = k_words[in.u8() % k_word_count];
        lua_pushlstring(L, w.text, w.len);
        break;
    }
    case 8: push_huge(L, in); break;
    case 9: push_table(L, in.u8()); break;
    case 10:
        if (in.u8() % 2 == 0)
            luaL_loadstring(L, "return 'US'");
        else
            lua_pushcfunction(L, lua_word);
        break;
    case 11: memset(lua_newuserdata(L, 16), 0, 16); break;
    case 12: lua_newthread(L); break;
    default: lua_pushlightuserdata(L, &g_huge); break;
    }
}

// The stand-in reads its profile from the environment at every call.
void select_profile(int choice)
{
    static int profiles = -1;
    static int current = -1;
    if (profiles < 0)
        for (profiles = 0; libbb_sim_profile_name(profiles) != nullptr;)
            ++profiles;
    const int index = choice % profiles;
    if (index != current) {
        setenv("LIBBB_SIM_PROFILE", libbb_sim_profile_name(index), 1);
        current = index;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_state();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    lua_State *L = fuzz_state();
    fuzz_input in = {data, size, 0};
    const int index = in.u8() % 12;
    const uint8_t counts = in.u8();
    const int nargs = counts % 7;
    select_profile(counts / 7);
    for (int i = 0; i < nargs; ++i)
        push_argument(L, in);
    fuzz_call(L, index, nargs, nullptr);
    return 0;
}
