/* Test and benchmark hooks of the stand-in status library (not part of the
 * device's interface): serve a status call from memory. */
#ifndef LIBBB_SIM_H
#define LIBBB_SIM_H

#include <stddef.h>

#include "platform_api.h"

PLATFORM_EXTERN_C_BEGIN

/* From now on, status call `call` (the name without "libbb_get_", e.g.
 * "dsl_spectrum_info") copies `bytes` (at most the record's size) over the
 * start of the record and returns `rc`, for every line index. The bytes are
 * copied. This takes precedence over LIBBB_SIM_DIR and the built-in line; a
 * NULL handle still fails. Returns 0, or -1 for an unknown call name. */
PLATFORM_API int libbb_sim_inject(const char *call, const void *bytes, size_t size, int rc);
/* Drops every injected record. */
PLATFORM_API void libbb_sim_clear(void);
/* The name of built-in line profile `index` (0 is the default), or NULL
 * past the last one. */
PLATFORM_API const char *libbb_sim_profile_name(int index);

PLATFORM_EXTERN_C_END

#endif
