/* Record of the overview status call: fixed layout, little-endian, 60 bytes. */
#ifndef LIBBB_OVERVIEW_H
#define LIBBB_OVERVIEW_H

#include <stddef.h>
#include <stdint.h>

typedef struct libbb_dsl_overview_status {
    int32_t line_state; /* 0 IDLE .. 5 RTDL, 6 SHOWTIME */
    uint8_t mode;       /* transmission mode code (7 VDSL2, 8 G.fast, ...) */
    uint8_t profile;    /* VDSL2 / G.fast profile code */
    uint8_t reserved_6[10];
    uint32_t act_data_rate_ds; /* actual data rates */
    uint32_t act_data_rate_us;
    uint16_t vectoring_status; /* 0x0202: vectoring (G.993.5) */
    uint8_t reserved_26[14];
    int32_t reach_mode;        /* 4: long reach */
    uint16_t psd_submode_mask; /* upstream PSD mask number of ADSL2/2+ annex J and M */
    uint8_t reserved_46[2];
    uint8_t annex; /* single annex bit: 1 A, 2 B, 4 C, 16 J, 32 L, 64 M */
    uint8_t reserved_49[3];
    int32_t time_in_state;
    int32_t showtime;
} libbb_dsl_overview_status_t;

static_assert(sizeof(libbb_dsl_overview_status_t) == 60, "libbb_dsl_overview_status_t size");
static_assert(offsetof(libbb_dsl_overview_status_t, line_state) == 0, "line_state");
static_assert(offsetof(libbb_dsl_overview_status_t, mode) == 4, "mode");
static_assert(offsetof(libbb_dsl_overview_status_t, profile) == 5, "profile");
static_assert(offsetof(libbb_dsl_overview_status_t, reserved_6) == 6, "reserved_6");
static_assert(offsetof(libbb_dsl_overview_status_t, act_data_rate_ds) == 16, "act_data_rate_ds");
static_assert(offsetof(libbb_dsl_overview_status_t, act_data_rate_us) == 20, "act_data_rate_us");
static_assert(offsetof(libbb_dsl_overview_status_t, vectoring_status) == 24, "vectoring_status");
static_assert(offsetof(libbb_dsl_overview_status_t, reserved_26) == 26, "reserved_26");
static_assert(offsetof(libbb_dsl_overview_status_t, reach_mode) == 40, "reach_mode");
static_assert(offsetof(libbb_dsl_overview_status_t, psd_submode_mask) == 44, "psd_submode_mask");
static_assert(offsetof(libbb_dsl_overview_status_t, reserved_46) == 46, "reserved_46");
static_assert(offsetof(libbb_dsl_overview_status_t, annex) == 48, "annex");
static_assert(offsetof(libbb_dsl_overview_status_t, reserved_49) == 49, "reserved_49");
static_assert(offsetof(libbb_dsl_overview_status_t, time_in_state) == 52, "time_in_state");
static_assert(offsetof(libbb_dsl_overview_status_t, showtime) == 56, "showtime");

#endif
