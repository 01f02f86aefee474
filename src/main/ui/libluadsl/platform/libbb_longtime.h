/* Record of the status call for this query: fixed layout, little-endian. */
#ifndef LIBBB_LONGTIME_H
#define LIBBB_LONGTIME_H

#include <stddef.h>
#include <stdint.h>

#define LIBBB_LONGTIME_DAYS 7
#define LIBBB_LONGTIME_HOURS 24

/* The statistics of one hour. The directions are not in the same order in
 * every pair of fields. */
typedef struct libbb_dsl_longtime_hour {
    uint16_t resync_count;
    uint16_t sw_retrain_count;
    int16_t noise_margin_min_ds;
    int16_t noise_margin_min_us;
    int32_t crc_count_ds;
    int32_t crc_count_us;
    int32_t rtx_uncorrected_us;
    int32_t rtx_uncorrected_ds;
} libbb_dsl_longtime_hour_t;

/* One slot per hour of the week; (weekday, hour) names the current one. */
typedef struct libbb_dsl_longtime_stats {
    uint16_t hour;            /* 0 to 23 */
    uint16_t weekday;         /* 0 Sunday to 6 Saturday */
    uint8_t rtx_available_us; /* 1: upstream retransmission counters present */
    uint8_t rtx_available_ds; /* 1: downstream retransmission counters present */
    uint8_t reserved_6[2];
    libbb_dsl_longtime_hour_t hours[LIBBB_LONGTIME_DAYS][LIBBB_LONGTIME_HOURS];
} libbb_dsl_longtime_stats_t;

static_assert(sizeof(libbb_dsl_longtime_hour_t) == 24, "libbb_dsl_longtime_hour_t size");
static_assert(offsetof(libbb_dsl_longtime_hour_t, resync_count) == 0, "hour.resync_count");
static_assert(offsetof(libbb_dsl_longtime_hour_t, sw_retrain_count) == 2, "hour.sw_retrain_count");
static_assert(offsetof(libbb_dsl_longtime_hour_t, noise_margin_min_ds) == 4, "hour.noise_margin_min_ds");
static_assert(offsetof(libbb_dsl_longtime_hour_t, noise_margin_min_us) == 6, "hour.noise_margin_min_us");
static_assert(offsetof(libbb_dsl_longtime_hour_t, crc_count_ds) == 8, "hour.crc_count_ds");
static_assert(offsetof(libbb_dsl_longtime_hour_t, crc_count_us) == 12, "hour.crc_count_us");
static_assert(offsetof(libbb_dsl_longtime_hour_t, rtx_uncorrected_us) == 16, "hour.rtx_uncorrected_us");
static_assert(offsetof(libbb_dsl_longtime_hour_t, rtx_uncorrected_ds) == 20, "hour.rtx_uncorrected_ds");

static_assert(sizeof(libbb_dsl_longtime_stats_t) == 4040, "libbb_dsl_longtime_stats_t size");
static_assert(offsetof(libbb_dsl_longtime_stats_t, hour) == 0, "longtime.hour");
static_assert(offsetof(libbb_dsl_longtime_stats_t, weekday) == 2, "longtime.weekday");
static_assert(offsetof(libbb_dsl_longtime_stats_t, rtx_available_us) == 4, "longtime.rtx_available_us");
static_assert(offsetof(libbb_dsl_longtime_stats_t, rtx_available_ds) == 5, "longtime.rtx_available_ds");
static_assert(offsetof(libbb_dsl_longtime_stats_t, hours) == 8, "longtime.hours");
static_assert(sizeof(libbb_dsl_longtime_hour_t[LIBBB_LONGTIME_HOURS]) == 576, "longtime.hours: one day");

#endif
