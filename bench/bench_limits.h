// The limits: for each Lua function of the module, a C function that builds
// the same result from the same status record with nothing but a direct
// walk over the record and the Lua C API (exact sizes for every table,
// lua_rawseti and lua_setfield). It asks the same stand-ins for the same
// record (and the same texts), so a module function and its limit differ
// only in how the table is made.
#ifndef LUADSL_BENCH_LIMITS_H
#define LUADSL_BENCH_LIMITS_H

extern "C" {
#include <lua.h>
}

#include "libbb.h"

struct bench_limit {
    const char *name; // the module function it stands beside
    lua_CFunction fn;
};

// The status handle the limits use (opened by the benchmark).
void bench_limits_set_handle(libbb_handle_t *handle);
// The limit of `name`, or nullptr.
lua_CFunction bench_limit_of(const char *name);
// For the value lists: the limit with every text fetched once beforehand (a
// localization that costs nothing per call), or nullptr.
lua_CFunction bench_free_text_limit_of(const char *name);

#endif
