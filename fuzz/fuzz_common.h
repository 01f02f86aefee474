// Shared frame of the fuzz targets: the module loaded by require into one Lua
// state that lives for the whole run, the stand-in status library beside it,
// and the checks made after every call; and, for every target, the reads of
// the input, the plain values and the countdown of Lua's allocator.
#ifndef LUADSL_FUZZ_COMMON_H
#define LUADSL_FUZZ_COMMON_H

#include <stddef.h>
#include <stdint.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

enum fuzz_kind {
    FUZZ_KEYED,      // (line, direction word) -> table
    FUZZ_VALUE_LIST, // () -> table; with arguments: no status call, an empty table
    FUZZ_DPM_STATUS, // (selector) -> table or text
    FUZZ_SET_DPM,    // (control name, command word) -> the command word
    FUZZ_SET_PSD,    // (mode word) -> nothing; runs the DSL monitor
};

struct fuzz_function {
    const char *name; // in the module table luadsl
    fuzz_kind kind;
    const char *call;     // status call without "libbb_get_", or NULL
    size_t record_size;   // bytes of its record
    const char *log_text; // the MAIN line of a failed status call
};

// The twelve functions; the first ten make one status call each, in the
// order of k_fuzz_status_functions.
extern const fuzz_function k_fuzz_functions[12];
constexpr int k_fuzz_status_functions = 10;

// What the status library answers for the call under test, when the fuzz
// target decides it (libbb_sim_inject); NULL bytes: the built-in line.
struct fuzz_status_answer {
    const uint8_t *bytes;
    size_t size;
    int rc;
    long fail_allocation; // Lua runs out of memory at this allocation of the call; -1: never
};

// Loads the module once (log on an in-memory stream) and returns the state.
lua_State *fuzz_state();

// Calls k_fuzz_functions[index] with the `nargs` values on top of the stack
// (which it pops), and checks the outcome against what the function must do
// for these arguments and this status answer: exactly the results it
// reports, each of its documented type and value, the exact error text of a
// refused argument list, an empty table and one log line for a failed status
// call, the argument vector of the DSL monitor; when Lua runs out of memory
// (answer->fail_allocation), its memory error and nothing else. A failed
// check aborts, and LeakSanitizer finds what such a call left behind.
void fuzz_call(lua_State *L, int index, int nargs, const fuzz_status_answer *answer);

// Little-endian reads from a fuzz input, 0 past its end.
struct fuzz_input {
    const uint8_t *data;
    size_t size;
    size_t pos;
    uint8_t u8();
    uint32_t u32();
    uint64_t u64();
    size_t left() const { return pos < size ? size - pos : 0; }
    const uint8_t *take(size_t n, size_t *got); // n bytes, fewer at the end
};

// Pushes the value of a plain kind, reading its bytes from `in`: 0 nil, 1
// false, 2 true, 3 an int32 (4 bytes) as an integer, 4 a double (8 bytes, any
// bit pattern), 5 numbers[byte % count]. Returns false, pushing nothing and
// reading nothing, for any other kind.
bool fuzz_push_plain(lua_State *L, fuzz_input &in, int kind, const double *numbers, size_t count);

// Lua's allocator of L behind a countdown: once fuzz_fail_allocations_from
// arms it, every request for more memory from that allocation on fails.
void fuzz_count_allocations(lua_State *L);
// Arms the countdown: allocation `n` (0: the next) fails, and every later
// one; -1: none fails.
void fuzz_fail_allocations_from(long n);
// Disarms the countdown; returns whether an allocation failed since it was armed.
bool fuzz_allocations_failed();

#endif
