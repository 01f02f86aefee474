/* Built-in overview record: the line's state and the time in it. In
 * SHOWTIME also the mode, profile code, vectoring, PSD mask and the line's
 * rates; a line out of showtime has trained no mode yet and reports only the
 * annex it is set up for. */
#include "sim_line.h"

#define SIM_VECTORING_G9935 0x0202

int sim_fill_overview(const sim_profile_t *p, libbb_dsl_overview_status_t *record, int line_index)
{
    const sim_line_t line = sim_line_of(p, line_index);
    record->line_state = p->line_state;
    record->annex = p->annex;
    record->time_in_state = static_cast<int32_t>(line.state_seconds);
    if (!line.showtime)
        return LIBBB_SUCCESS;
    record->mode = p->mode;
    record->profile = p->profile;
    record->act_data_rate_ds = line.rate_ds;
    record->act_data_rate_us = line.rate_us;
    record->vectoring_status = p->vectoring ? SIM_VECTORING_G9935 : 0;
    record->reach_mode = 0;
    record->psd_submode_mask = p->psd_submode_mask;
    record->showtime = static_cast<int32_t>(line.state_seconds);
    return LIBBB_SUCCESS;
}
