/* Record of the status call for this query: fixed layout, little-endian. */
#ifndef LIBBB_OVERVIEW_H
#define LIBBB_OVERVIEW_H

#include <stddef.h>
#include <stdint.h>

/* Field layout to be declared; until then the record is its bytes. */
typedef struct libbb_dsl_overview_status {
    uint8_t raw[60];
} libbb_dsl_overview_status_t;

static_assert(sizeof(libbb_dsl_overview_status_t) == 60, "libbb_dsl_overview_status_t size");

#endif
