/* Record of the status call for this query: fixed layout, little-endian. */
#ifndef LIBBB_ERROR_COUNTER_H
#define LIBBB_ERROR_COUNTER_H

#include <stddef.h>
#include <stdint.h>

/* Field layout to be declared; until then the record is its bytes. */
typedef struct libbb_dsl_error_counter_info {
    uint8_t raw[236];
} libbb_dsl_error_counter_info_t;

static_assert(sizeof(libbb_dsl_error_counter_info_t) == 236, "libbb_dsl_error_counter_info_t size");

#endif
