/* Record of the status call for this query: fixed layout, little-endian. */
#ifndef LIBBB_NEGOTIATED_H
#define LIBBB_NEGOTIATED_H

#include <stddef.h>
#include <stdint.h>

/* Field layout to be declared; until then the record is its bytes. */
typedef struct libbb_dsl_negotiated_info {
    uint8_t raw[340];
} libbb_dsl_negotiated_info_t;

static_assert(sizeof(libbb_dsl_negotiated_info_t) == 340, "libbb_dsl_negotiated_info_t size");

#endif
