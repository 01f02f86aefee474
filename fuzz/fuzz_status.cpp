// Fuzz target: arbitrary record bytes and return codes for each of the ten
// status calls (served from memory by the stand-in status library), and the
// matching query with arbitrary line numbers and direction or selector words.
//
// Input: byte 0 the query (of the ten), byte 1 flags, bytes 2-5 the return
// code, bytes 6-13 the line number, byte 14 the word, then the record bytes
// (copied over the start of the record; the rest keeps the getter's presets).
//   flags bit 0: the return code is bytes 2-5 (else 1, success)
//   flags bits 1-2: the line number is 0 the int32 in bytes 6-9, 1 that
//     int32 as a numeric string, 2 the double in bytes 6-13, 3 that double
//     as text
//   flags bit 3: a value-list query gets the line number as an argument
//   flags bit 4: with success (bit 0 clear), Lua runs out of memory at
//     allocation (bytes 2-5 % 4096) of the call
//   word byte: below 0xC0 one of the known words; else (byte - 0xC0) bytes
//     of its own follow
#include <stdio.h>
#include <string.h>

#include "fuzz_common.h"
#include "libbb_sim.h"

namespace {

const char *const k_directions[] = {"US", "DS", "NO", "us", "ds", "no", "Us", "dS"};
const char *const k_selectors[] = {"CRNT", "LAST", "UI_CTRL_STATE", "UI_ERROR",
                                   "crnt", "Last", "ui_ctrl_state", "Ui_Error"};

void push_line(lua_State *L, uint8_t flags, uint64_t raw)
{
    const int32_t line = static_cast<int32_t>(static_cast<uint32_t>(raw));
    double number;
    memcpy(&number, &raw, sizeof number);
    char text[64];
    switch ((flags >> 1) & 3) {
    case 0: lua_pushinteger(L, line); break;
    case 1:
        snprintf(text, sizeof text, "%d", line);
        lua_pushstring(L, text);
        break;
    case 2: lua_pushnumber(L, number); break;
    default:
        snprintf(text, sizeof text, "%.17g", number);
        lua_pushstring(L, text);
        break;
    }
}

void push_word(lua_State *L, fuzz_input &in, bool selector)
{
    const uint8_t b = in.u8();
    if (b < 0xC0) {
        const char *word = selector ? k_selectors[b % 8] : k_directions[b % 8];
        lua_pushstring(L, word);
        return;
    }
    size_t got = 0;
    const uint8_t *bytes = in.take(b - 0xC0u, &got);
    lua_pushlstring(L, reinterpret_cast<const char *>(bytes), got);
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
    const int index = in.u8() % k_fuzz_status_functions;
    const uint8_t flags = in.u8();
    const uint32_t rc_word = in.u32();
    const uint64_t line = in.u64();
    const fuzz_function &f = k_fuzz_functions[index];

    int nargs = 0;
    switch (f.kind) {
    case FUZZ_KEYED:
        push_line(L, flags, line);
        push_word(L, in, false);
        nargs = 2;
        break;
    case FUZZ_DPM_STATUS:
        push_word(L, in, true);
        nargs = 1;
        break;
    default:
        in.u8(); // the word byte is not used
        if (flags & 8) {
            push_line(L, flags, line);
            nargs = 1;
        }
        break;
    }

    fuzz_status_answer answer;
    answer.bytes = in.take(in.left(), &answer.size);
    answer.rc = (flags & 1) ? static_cast<int>(rc_word) : 1;
    answer.fail_allocation = (flags & 0x11) == 0x10 ? static_cast<long>(rc_word % 4096) : -1;
    if (libbb_sim_inject(f.call, answer.bytes, answer.size, answer.rc) != 0) {
        fprintf(stderr, "the stand-in status library does not know the call %s\n", f.call);
        __builtin_trap();
    }
    fuzz_call(L, index, nargs, &answer);
    libbb_sim_clear();
    return 0;
}
