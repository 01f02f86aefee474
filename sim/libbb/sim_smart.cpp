/* Built-in expected performance: in showtime a twentieth above the line's
 * actual rates (below what it could attain), margins in tenths of a dB just
 * under the target, INP 2.5 at 8 ms delay. Out of showtime no expectation is
 * available and the record stays empty. */
#include "sim_line.h"

int sim_fill_smart(const sim_profile_t *p, libbb_dsl_smart_status_t *record, int line_index)
{
    const sim_line_t line = sim_line_of(p, line_index);
    if (!line.showtime)
        return LIBBB_SUCCESS;
    record->expected_available = 1;
    record->expected_analysis_us = 1;
    record->expected_analysis_ds = 2;
    record->expected_actual_dr_us = line.rate_us + line.rate_us / 20;
    record->expected_actual_dr_ds = line.rate_ds + line.rate_ds / 20;
    record->expected_margin_us = 60;
    record->expected_margin_ds = 58;
    record->expected_inp_ds = 25;
    record->expected_delay_ds = 8;
    record->inp_gate = 5;
    return LIBBB_SUCCESS;
}
