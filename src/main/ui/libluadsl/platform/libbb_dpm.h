/* Record of the status call for this query: fixed layout, little-endian. */
#ifndef LIBBB_DPM_H
#define LIBBB_DPM_H

#include <stddef.h>
#include <stdint.h>

/* Field layout to be declared; until then the record is its bytes. */
typedef struct libbb_dpm_status {
    uint8_t raw[14256];
} libbb_dpm_status_t;

static_assert(sizeof(libbb_dpm_status_t) == 14256, "libbb_dpm_status_t size");

#endif
