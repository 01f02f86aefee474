/* Built-in long-time statistics of the simulated line: a week of hourly
 * slots ending in the current hour of the local clock.
 *
 * The hours fall into three spans, newest first:
 * - while the line is in its current state: in showtime the line's steady
 *   error rates (sim_line_t), its margin with an evening dip when the
 *   neighbours' lines are busy; out of showtime nothing and no margin;
 * - the hour the state began: the resync that started the showtime, or the
 *   one in which the line dropped;
 * - before that, the same line with a short list of events by age (hours
 *   before the current one): bursts of noise, resyncs, a retrain.
 * The counters are the same at any time of day; only the slot they land in
 * moves with the clock. */
#include <string.h>
#include <time.h>

#include "sim_line.h"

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

/* Events of the earlier showtimes; those younger than the current state's
 * start are dropped. */
// clang-format off
static const sim_hour_event_t k_events[] = {
    {2, 0, 0, 37, 0, 4, 0, 8},        /* short CRC burst */
    {5, 0, 0, 214, 12, 19, 2, 25},    /* longer burst */
    {19, 0, 0, 8, 1, 1, 0, 3},
    {52, 2, 1, 1520, 44, 160, 9, 41}, /* evening of impulse noise: two resyncs, one retrain */
    {53, 0, 0, 96, 3, 11, 0, 12},
    {101, 0, 0, 63, 0, 6, 0, 9},
    {130, 1, 0, 0, 0, 0, 0, 0}, /* power cut at the exchange */
};
// clang-format on

/* The evening dip of the margin: up to 4 tenths between 18 and 23 h. */
static int16_t sim_evening_dip(int hour) { return hour >= 18 ? static_cast<int16_t>(4 - (hour - 18) * 4 / 6) : 0; }

/* Errors of `minutes` at a rate in hundredths per minute. */
static int32_t sim_errors(uint32_t hundredths_per_minute, int minutes)
{
    return static_cast<int32_t>(hundredths_per_minute * static_cast<uint32_t>(minutes) / 100u);
}

int sim_fill_longtime(const sim_profile_t *p, libbb_dsl_longtime_stats_t *record, int line_index)
{
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr)
        memset(&local, 0, sizeof local);
    record->weekday = static_cast<uint16_t>(local.tm_wday);
    record->hour = static_cast<uint16_t>(local.tm_hour);

    const sim_line_t line = sim_line_of(p, line_index);
    record->rtx_available_ds = line.rtx_ds ? 1 : 0;
    record->rtx_available_us = line.rtx_us ? 1 : 0;
    /* The margins the line has in showtime, also for the history of a line
     * that is down now. */
    const int16_t steady_ds = static_cast<int16_t>(p->margin_ds - 1 - (line_index > 0 ? 5 : 0));
    const int16_t steady_us = static_cast<int16_t>(p->margin_us - 1 - (line_index > 0 ? 5 : 0));
    const int32_t scale = 1 + line_index; /* a second line fares a little worse */

    /* The age of the hour in which the current state began, counted back
     * from now: a state younger than the current hour began in it (age 0);
     * otherwise each further hour started before the beginning counts one.
     * At 08:59 with 5400 s in the state it began at 07:29, one hour back. */
    const uint32_t into_hour = static_cast<uint32_t>(local.tm_min) * 60u + static_cast<uint32_t>(local.tm_sec);
    const uint32_t start = line.state_seconds <= into_hour ? 0u : (line.state_seconds - into_hour + 3599u) / 3600u;
    const int start_age = start < SIM_WEEK_HOURS ? static_cast<int>(start) : SIM_WEEK_HOURS;

    int day = local.tm_wday;
    int hour = local.tm_hour;
    for (int age = 0; age < SIM_WEEK_HOURS; ++age) {
        libbb_dsl_longtime_hour_t *slot = &record->hours[day][hour];
        memset(slot, 0, sizeof *slot);
        const bool down_now = age <= start_age && !line.showtime;
        if (!down_now) {
            /* Up: the steady rates over the hour (the current one so far). */
            const int minutes = age == 0 ? local.tm_min : 60;
            slot->noise_margin_min_ds = static_cast<int16_t>(steady_ds - sim_evening_dip(hour));
            slot->noise_margin_min_us = static_cast<int16_t>(steady_us - sim_evening_dip(hour) / 2);
            slot->crc_count_ds = sim_errors(line.crc_ds, minutes);
            slot->crc_count_us = sim_errors(line.crc_us, minutes);
            slot->rtx_uncorrected_ds = sim_errors(line.rtx_uncorrected_ds, minutes);
            slot->rtx_uncorrected_us = sim_errors(line.rtx_uncorrected_us, minutes);
        }
        if (age == start_age)
            slot->resync_count = 1; /* showtime began, or the line dropped */
        for (const sim_hour_event_t &event : k_events) {
            if (event.age != age || age <= start_age)
                continue;
            slot->resync_count = static_cast<uint16_t>(slot->resync_count + event.resyncs);
            slot->sw_retrain_count = event.sw_retrains;
            slot->crc_count_ds += event.crc_ds * scale;
            slot->crc_count_us += event.crc_us * scale;
            if (line.rtx_ds)
                slot->rtx_uncorrected_ds += event.rtx_ds * scale;
            if (line.rtx_us)
                slot->rtx_uncorrected_us += event.rtx_us * scale;
            slot->noise_margin_min_ds = static_cast<int16_t>(slot->noise_margin_min_ds - event.margin_drop);
            slot->noise_margin_min_us = static_cast<int16_t>(slot->noise_margin_min_us - event.margin_drop / 2);
        }
        if (hour == 0)
            day = (day + LIBBB_LONGTIME_DAYS - 1) % LIBBB_LONGTIME_DAYS;
        hour = (hour + LIBBB_LONGTIME_HOURS - 1) % LIBBB_LONGTIME_HOURS;
    }
    return LIBBB_SUCCESS;
}
