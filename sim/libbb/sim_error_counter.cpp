/* Built-in simulated error counters: per line, the totals since the showtime
 * began, from the line's error rates (sim_line_t) and the time in showtime.
 * Lines with retransmission have the optional counters in the directions
 * they retransmit. A line out of showtime has no valid counters. */
#include <string.h>

#include "sim_line.h"

/* A per-minute rate in hundredths over `seconds`. */
static uint32_t sim_total(uint32_t hundredths_per_minute, uint32_t seconds)
{
    const uint64_t total = static_cast<uint64_t>(hundredths_per_minute) * (seconds / 60u) / 100u;
    return total > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(total);
}

static void fill_line(const sim_profile_t *p, libbb_dsl_error_counter_line_t *line, int line_index)
{
    const sim_line_t l = sim_line_of(p, line_index);
    line->status_word = p->line_state;
    line->valid = l.showtime ? 1 : 0;
    if (!l.showtime)
        return;
    const uint32_t seconds = l.state_seconds;

    /* CRC errors, and the seconds they fell in: most errored seconds hold
     * one error, one in fifty is severely errored. */
    line->hundredths_3730_ds = l.crc_ds;
    line->hundredths_3730_us = l.crc_us;
    line->count_3730_ds = sim_total(l.crc_ds, seconds);
    line->count_3730_us = sim_total(l.crc_us, seconds);
    line->count_3728_ds = line->count_3730_ds * 7 / 10;
    line->count_3728_us = line->count_3730_us * 7 / 10;
    line->count_3729_ds = line->count_3728_ds / 50;
    line->count_3729_us = line->count_3728_us / 50;

    line->optional_ds = l.rtx_ds ? 1 : 0;
    line->optional_us = l.rtx_us ? 1 : 0;
    line->hundredths_3731_ds = l.rtx_corrected_ds;
    line->hundredths_3731_us = l.rtx_corrected_us;
    line->count_3731_ds = sim_total(l.rtx_corrected_ds, seconds);
    line->count_3731_us = sim_total(l.rtx_corrected_us, seconds);
    line->hundredths_3732_ds = l.rtx_uncorrected_ds;
    line->hundredths_3732_us = l.rtx_uncorrected_us;
    line->count_3732_ds = sim_total(l.rtx_uncorrected_ds, seconds);
    line->count_3732_us = sim_total(l.rtx_uncorrected_us, seconds);
}

int sim_fill_error_counter(const sim_profile_t *p, libbb_dsl_error_counter_info_t *record)
{
    return sim_fill_lines(p, record, fill_line);
}
