/* Record of the bonding information call: fixed layout, little-endian, 68
 * bytes. The caller zeroes bytes 0-63 and presets the three words
 * port_state, reserved_word_36 and reserved_word_64 to -1. */
#ifndef LIBBB_BONDED_H
#define LIBBB_BONDED_H

#include <stddef.h>
#include <stdint.h>

typedef struct libbb_dsl_bonded_info {
    uint8_t line_state; /* 0 IDLE .. 6 SHOWTIME */
    uint8_t reserved_1;
    uint8_t bonding_active; /* nonzero: bonding active */
    uint8_t reserved_3;
    uint32_t act_data_rate_ds;
    uint32_t act_data_rate_us;
    uint8_t reserved_12[20];
    int32_t port_state; /* state of the listed port; -1: not set */
    int32_t reserved_word_36;
    int16_t line_length_estimate;
    uint8_t reserved_42[22];
    int32_t reserved_word_64;
} libbb_dsl_bonded_info_t;

static_assert(sizeof(libbb_dsl_bonded_info_t) == 68, "libbb_dsl_bonded_info_t size");
static_assert(offsetof(libbb_dsl_bonded_info_t, line_state) == 0, "line_state");
static_assert(offsetof(libbb_dsl_bonded_info_t, reserved_1) == 1, "reserved_1");
static_assert(offsetof(libbb_dsl_bonded_info_t, bonding_active) == 2, "bonding_active");
static_assert(offsetof(libbb_dsl_bonded_info_t, reserved_3) == 3, "reserved_3");
static_assert(offsetof(libbb_dsl_bonded_info_t, act_data_rate_ds) == 4, "act_data_rate_ds");
static_assert(offsetof(libbb_dsl_bonded_info_t, act_data_rate_us) == 8, "act_data_rate_us");
static_assert(offsetof(libbb_dsl_bonded_info_t, reserved_12) == 12, "reserved_12");
static_assert(offsetof(libbb_dsl_bonded_info_t, port_state) == 32, "port_state");
static_assert(offsetof(libbb_dsl_bonded_info_t, reserved_word_36) == 36, "reserved_word_36");
static_assert(offsetof(libbb_dsl_bonded_info_t, line_length_estimate) == 40, "line_length_estimate");
static_assert(offsetof(libbb_dsl_bonded_info_t, reserved_42) == 42, "reserved_42");
static_assert(offsetof(libbb_dsl_bonded_info_t, reserved_word_64) == 64, "reserved_word_64");

#endif
