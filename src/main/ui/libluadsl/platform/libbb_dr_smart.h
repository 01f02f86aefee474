/* Records of the line-diagnosis (12 bytes) and expected-performance (24
 * bytes) status calls: fixed layouts, little-endian. */
#ifndef LIBBB_DR_SMART_H
#define LIBBB_DR_SMART_H

#include <stddef.h>
#include <stdint.h>

/* Gives the memory layout that two per-line status calls of libbb.h fill: one record for
   libbb_get_dsl_dr_info, one for libbb_get_dsl_smart_status. The caller passes its own record
   together with a zero-based line index, and the fields count only when the call returned 1. The
   asserts below the types pin both sizes and each offset, so an edit that moves a field stops the
   build instead of making readers pick up the wrong bytes. */
typedef struct libbb_dsl_dr_info {
    uint8_t echo_status;
    uint8_t reserved_1[3];
    int32_t cable_nok_distance;
    int32_t time_since_measurement;
} libbb_dsl_dr_info_t;

/* Test expected_available before using the rest. Upstream comes before downstream in each pair,
   but INP and delay exist for downstream only. */
typedef struct libbb_dsl_smart_status {
    uint8_t expected_available; /* nonzero: an expectation is available */
    uint8_t expected_analysis_us;
    uint8_t expected_analysis_ds;
    uint8_t reserved_3;
    uint32_t expected_actual_dr_us;
    uint32_t expected_actual_dr_ds;
    int16_t expected_margin_us;
    int16_t expected_margin_ds;
    /* A raw 25 means 2.5. Whether it is reported depends on inp_gate: 4 hides it, 5 lets it
       through. */
    uint16_t expected_inp_ds; /* tenths */
    uint16_t expected_delay_ds;
    uint8_t inp_gate; /* INP is reported only above 4 */
    /* Fills bytes 21 to 23, so the size is a multiple of the four-byte alignment. */
    uint8_t reserved_21[3];
} libbb_dsl_smart_status_t;

static_assert(sizeof(libbb_dsl_dr_info_t) == 12, "libbb_dsl_dr_info_t size");
static_assert(offsetof(libbb_dsl_dr_info_t, echo_status) == 0, "echo_status");
static_assert(offsetof(libbb_dsl_dr_info_t, reserved_1) == 1, "reserved_1");
static_assert(offsetof(libbb_dsl_dr_info_t, cable_nok_distance) == 4, "cable_nok_distance");
static_assert(offsetof(libbb_dsl_dr_info_t, time_since_measurement) == 8, "time_since_measurement");

static_assert(sizeof(libbb_dsl_smart_status_t) == 24, "libbb_dsl_smart_status_t size");
static_assert(offsetof(libbb_dsl_smart_status_t, expected_available) == 0, "expected_available");
static_assert(offsetof(libbb_dsl_smart_status_t, expected_analysis_us) == 1, "expected_analysis_us");
static_assert(offsetof(libbb_dsl_smart_status_t, expected_analysis_ds) == 2, "expected_analysis_ds");
static_assert(offsetof(libbb_dsl_smart_status_t, reserved_3) == 3, "reserved_3");
static_assert(offsetof(libbb_dsl_smart_status_t, expected_actual_dr_us) == 4, "expected_actual_dr_us");
static_assert(offsetof(libbb_dsl_smart_status_t, expected_actual_dr_ds) == 8, "expected_actual_dr_ds");
static_assert(offsetof(libbb_dsl_smart_status_t, expected_margin_us) == 12, "expected_margin_us");
static_assert(offsetof(libbb_dsl_smart_status_t, expected_margin_ds) == 14, "expected_margin_ds");
static_assert(offsetof(libbb_dsl_smart_status_t, expected_inp_ds) == 16, "expected_inp_ds");
static_assert(offsetof(libbb_dsl_smart_status_t, expected_delay_ds) == 18, "expected_delay_ds");
static_assert(offsetof(libbb_dsl_smart_status_t, inp_gate) == 20, "inp_gate");
static_assert(offsetof(libbb_dsl_smart_status_t, reserved_21) == 21, "reserved_21");

#endif
