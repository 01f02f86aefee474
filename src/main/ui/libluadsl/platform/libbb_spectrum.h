/* Record of the status call for this query: fixed layout, little-endian. */
#ifndef LIBBB_SPECTRUM_H
#define LIBBB_SPECTRUM_H

#include <stddef.h>
#include <stdint.h>

/* Field layout to be declared; until then the record is its bytes. */
typedef struct libbb_dsl_spectrum_info {
    uint8_t raw[6352];
} libbb_dsl_spectrum_info_t;

static_assert(sizeof(libbb_dsl_spectrum_info_t) == 6352, "libbb_dsl_spectrum_info_t size");

#endif
