/* Record of the status call for this query: fixed layout, little-endian. */
#ifndef LIBBB_LONGTIME_H
#define LIBBB_LONGTIME_H

#include <stddef.h>
#include <stdint.h>

/* Field layout to be declared; until then the record is its bytes. */
typedef struct libbb_dsl_longtime_stats {
    uint8_t raw[4040];
} libbb_dsl_longtime_stats_t;

static_assert(sizeof(libbb_dsl_longtime_stats_t) == 4040, "libbb_dsl_longtime_stats_t size");

#endif
