/* Record of the equipment information call: fixed layout, little-endian, 128
 * bytes. The vendor fields are raw values for the DSL utility decoders. */
#ifndef LIBBB_EQUIPMENT_H
#define LIBBB_EQUIPMENT_H

#include <stddef.h>
#include <stdint.h>

#define LIBBB_DP_VERSION_SIZE 64
#define LIBBB_DSLAM_ID_SIZE 10

typedef struct libbb_dsl_equipment_info {
    int32_t reserved_0;      /* preset -1 by the caller */
    uint8_t vendor_selector; /* third argument of both vendor decoders */
    uint8_t reserved_5[43];
    uint32_t vendor_code;                   /* raw vendor code */
    uint8_t vendor_version_raw[2];          /* raw vendor version bytes */
    char dp_version[LIBBB_DP_VERSION_SIZE]; /* NUL-terminated unless it fills the field */
    char dslam_id[LIBBB_DSLAM_ID_SIZE];     /* likewise; empty when unknown */
} libbb_dsl_equipment_info_t;

static_assert(sizeof(libbb_dsl_equipment_info_t) == 128, "libbb_dsl_equipment_info_t size");
static_assert(offsetof(libbb_dsl_equipment_info_t, reserved_0) == 0, "reserved_0");
static_assert(offsetof(libbb_dsl_equipment_info_t, vendor_selector) == 4, "vendor_selector");
static_assert(offsetof(libbb_dsl_equipment_info_t, reserved_5) == 5, "reserved_5");
static_assert(offsetof(libbb_dsl_equipment_info_t, vendor_code) == 48, "vendor_code");
static_assert(offsetof(libbb_dsl_equipment_info_t, vendor_version_raw) == 52, "vendor_version_raw");
static_assert(offsetof(libbb_dsl_equipment_info_t, dp_version) == 54, "dp_version");
static_assert(offsetof(libbb_dsl_equipment_info_t, dslam_id) == 118, "dslam_id");

#endif
