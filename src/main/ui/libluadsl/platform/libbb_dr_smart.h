/* Records of the line-diagnosis and expected-performance status calls. */
#ifndef LIBBB_DR_SMART_H
#define LIBBB_DR_SMART_H

#include <stddef.h>
#include <stdint.h>

/* Field layouts to be declared; until then the records are their bytes. */
typedef struct libbb_dsl_dr_info {
    uint8_t raw[12];
} libbb_dsl_dr_info_t;

typedef struct libbb_dsl_smart_status {
    uint8_t raw[24];
} libbb_dsl_smart_status_t;

static_assert(sizeof(libbb_dsl_dr_info_t) == 12, "libbb_dsl_dr_info_t size");
static_assert(sizeof(libbb_dsl_smart_status_t) == 24, "libbb_dsl_smart_status_t size");

#endif
