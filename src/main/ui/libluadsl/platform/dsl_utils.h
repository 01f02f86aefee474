/* DSL utility library: vendor decoders and the program runner. */
#ifndef DSL_UTILS_H
#define DSL_UTILS_H

#include <stddef.h>
#include <stdint.h>

#include "platform_api.h"

PLATFORM_EXTERN_C_BEGIN

/* Both decoders write a NUL-terminated text into `buffer` (cut to size - 1)
 * and return the length of the full text; a result of size or more means the
 * text was cut. */
PLATFORM_API int dsl_utils_decode_vendor_id(char *buffer, size_t size, uint8_t vendor_selector, uint32_t vendor_code);
PLATFORM_API int dsl_utils_decode_vendor_version(char *buffer, size_t size, uint8_t vendor_selector,
                                                 uint32_t vendor_code, const uint8_t *vendor_version_raw);

/* Runs argv[0] with the NULL-terminated argument vector `argv`. */
PLATFORM_API int dsl_utils_system_exec_program(char *const argv[], int timeout_seconds);

PLATFORM_EXTERN_C_END

#endif
