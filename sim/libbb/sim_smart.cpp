/* Built-in expected performance: available in SHOWTIME, a twentieth above
 * the actual rates, margins in tenths of a dB, INP 2.5 at 8 ms delay. */
#include "sim_line.h"

#define SIM_STATE_SHOWTIME 6

int sim_fill_smart(const sim_profile_t *p, libbb_dsl_smart_status_t *record, int line_index)
{
    (void)line_index;
    const bool up = p->line_state == SIM_STATE_SHOWTIME;
    record->expected_available = up ? 1 : 0;
    record->expected_analysis_us = 1;
    record->expected_analysis_ds = 2;
    record->expected_actual_dr_us = p->rate_us + p->rate_us / 20;
    record->expected_actual_dr_ds = p->rate_ds + p->rate_ds / 20;
    record->expected_margin_us = 60;
    record->expected_margin_ds = 58;
    record->expected_inp_ds = 25;
    record->expected_delay_ds = 8;
    record->inp_gate = 5;
    return LIBBB_SUCCESS;
}
