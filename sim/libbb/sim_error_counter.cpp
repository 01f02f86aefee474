/* Built-in simulated error counters of a line that has been in showtime for
 * a while: a few errored seconds, CRC errors at a low rate and, with
 * retransmission (ADSL2 and later), the retransmission counters of both
 * directions. A second line (bonded pair) has somewhat more errors. */
#include <string.h>

#include "sim_line.h"

enum { SIM_MODE_GLITE = 4 };

static void fill_line(const sim_profile_t *p, libbb_dsl_error_counter_line_t *line, int line_index)
{
    const uint32_t factor = static_cast<uint32_t>(line_index) + 1;
    const bool retransmission = p->mode > SIM_MODE_GLITE;
    const bool showtime = p->line_state == 6;

    line->status_word = p->line_state;
    line->valid = showtime ? 1 : 0;
    if (!showtime)
        return;

    line->count_3728_ds = 12 * factor;   /* errored seconds */
    line->count_3728_us = 3 * factor;
    line->count_3729_ds = factor - 1;  /* severely errored seconds */
    line->count_3729_us = 0;

    line->hundredths_3730_ds = 12 * factor; /* CRC errors per minute */
    line->hundredths_3730_us = 0;
    line->count_3730_ds = 1840 * factor;
    line->count_3730_us = 27 * factor;

    line->optional_ds = retransmission ? 1 : 0;
    line->optional_us = retransmission ? 1 : 0;
    if (!retransmission)
        return;
    line->hundredths_3731_ds = 4250 * factor; /* corrected by retransmission */
    line->hundredths_3731_us = 310 * factor;
    line->count_3731_ds = 2891034 * factor;
    line->count_3731_us = 187220 * factor;
    line->hundredths_3732_ds = 2 * factor;    /* not corrected */
    line->hundredths_3732_us = 0;
    line->count_3732_ds = 143 * factor;
    line->count_3732_us = 0;
}

int sim_fill_error_counter(const sim_profile_t *p, libbb_dsl_error_counter_info_t *record)
{
    const int lines = p->lines < 0 ? 0 : p->lines > 2 ? 2 : p->lines;
    record->line_count = static_cast<uint16_t>(lines);
    for (int i = 0; i < lines; ++i) {
        memset(&record->lines[i], 0, sizeof record->lines[i]);
        fill_line(p, &record->lines[i], i);
    }
    return 1;
}
