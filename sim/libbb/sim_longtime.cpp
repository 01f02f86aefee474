/* Built-in long-time statistics of the simulated line: a week of hourly
 * slots ending in the current hour of the local clock. The history is a
 * short list of events by age (hours before the current one) over a steady
 * line whose noise margin dips in the evening, when the neighbours' lines
 * are busy. The counters are the same at any time of day; only the slot
 * they land in moves with the clock. */
#include <string.h>
#include <time.h>

#include "sim_line.h"

#define SIM_SHOWTIME 6
#define SIM_WEEK_HOURS (LIBBB_LONGTIME_DAYS * LIBBB_LONGTIME_HOURS)

typedef struct sim_hour_event {
    int age; /* hours before the current one */
    uint16_t resyncs;
    uint16_t sw_retrains;
    int32_t crc_ds;
    int32_t crc_us;
    int32_t rtx_ds; /* uncorrected retransmissions, where the line has them */
    int32_t rtx_us;
    int16_t margin_drop; /* tenths of a dB below the steady margin */
} sim_hour_event_t;

static const sim_hour_event_t k_events[] = {
    {2, 0, 0, 37, 0, 4, 0, 8},        /* short CRC burst */
    {5, 1, 0, 214, 12, 19, 2, 25},    /* burst that ended in a resync */
    {19, 0, 0, 8, 1, 1, 0, 3},
    {52, 2, 1, 1520, 44, 160, 9, 41}, /* evening of impulse noise: two resyncs, one retrain */
    {53, 0, 0, 96, 3, 11, 0, 12},
    {101, 0, 0, 63, 0, 6, 0, 9},
    {130, 1, 0, 0, 0, 0, 0, 0}, /* power cut at the exchange */
};

/* Steady minimum margins in tenths of a dB, by mode: the vectored VDSL2 and
 * G.fast lines run close to their target, the ADSL family with more room. */
typedef struct sim_margin {
    int mode;
    int16_t ds;
    int16_t us;
    bool rtx_ds;
    bool rtx_us;
} sim_margin_t;

static const sim_margin_t k_margins[] = {
    {7, 63, 78, true, false},
    {8, 58, 61, true, true},
    {-1, 95, 112, false, false}, /* every other mode */
};

static const sim_margin_t *sim_margin_of(const sim_profile_t *p)
{
    const size_t rows = sizeof k_margins / sizeof k_margins[0];
    for (size_t i = 0; i + 1 < rows; ++i)
        if (k_margins[i].mode == p->mode)
            return &k_margins[i];
    return &k_margins[rows - 1];
}

/* The evening dip of the margin: up to 4 tenths between 18 and 23 h. */
static int16_t sim_evening_dip(int hour) { return hour >= 18 ? static_cast<int16_t>(4 - (hour - 18) * 4 / 6) : 0; }

int sim_fill_longtime(const sim_profile_t *p, libbb_dsl_longtime_stats_t *record, int line_index)
{
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr)
        memset(&local, 0, sizeof local);
    record->weekday = static_cast<uint16_t>(local.tm_wday);
    record->hour = static_cast<uint16_t>(local.tm_hour);

    const sim_margin_t *margin = sim_margin_of(p);
    record->rtx_available_ds = margin->rtx_ds ? 1 : 0;
    record->rtx_available_us = margin->rtx_us ? 1 : 0;
    const int32_t scale = 1 + line_index; /* a second line fares a little worse */

    int day = local.tm_wday;
    int hour = local.tm_hour;
    for (int age = 0; age < SIM_WEEK_HOURS; ++age) {
        libbb_dsl_longtime_hour_t *slot = &record->hours[day][hour];
        slot->noise_margin_min_ds = static_cast<int16_t>(margin->ds - sim_evening_dip(hour));
        slot->noise_margin_min_us = static_cast<int16_t>(margin->us - sim_evening_dip(hour) / 2);
        for (const sim_hour_event_t &event : k_events) {
            if (event.age != age)
                continue;
            slot->resync_count = event.resyncs;
            slot->sw_retrain_count = event.sw_retrains;
            slot->crc_count_ds = event.crc_ds * scale;
            slot->crc_count_us = event.crc_us * scale;
            if (margin->rtx_ds)
                slot->rtx_uncorrected_ds = event.rtx_ds * scale;
            if (margin->rtx_us)
                slot->rtx_uncorrected_us = event.rtx_us * scale;
            slot->noise_margin_min_ds = static_cast<int16_t>(slot->noise_margin_min_ds - event.margin_drop);
            slot->noise_margin_min_us = static_cast<int16_t>(slot->noise_margin_min_us - event.margin_drop / 2);
        }
        /* A line out of showtime has no margin for the current hour, and
         * dropped out of it with a resync. */
        if (age == 0 && p->line_state < SIM_SHOWTIME) {
            slot->noise_margin_min_ds = 0;
            slot->noise_margin_min_us = 0;
            slot->resync_count = static_cast<uint16_t>(slot->resync_count + 1);
        }
        if (hour == 0)
            day = (day + LIBBB_LONGTIME_DAYS - 1) % LIBBB_LONGTIME_DAYS;
        hour = (hour + LIBBB_LONGTIME_HOURS - 1) % LIBBB_LONGTIME_HOURS;
    }
    return LIBBB_SUCCESS;
}
