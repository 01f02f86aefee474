/* Built-in overview record: the profile's state, mode, profile code, annex
 * and PSD mask; rates and showtime only while the line is in SHOWTIME. */
#include "sim_line.h"

#define SIM_STATE_SHOWTIME 6
#define SIM_VECTORING_G9935 0x0202
#define SIM_SHOWTIME_SECONDS 5400 /* an hour and a half in showtime */

int sim_fill_overview(const sim_profile_t *p, libbb_dsl_overview_status_t *record, int line_index)
{
    const bool up = p->line_state == SIM_STATE_SHOWTIME;
    record->line_state = p->line_state;
    record->mode = p->mode;
    record->profile = p->profile;
    record->act_data_rate_ds = up ? p->rate_ds : 0;
    record->act_data_rate_us = up ? p->rate_us : 0;
    record->vectoring_status = p->vectoring ? SIM_VECTORING_G9935 : 0;
    record->reach_mode = 0;
    record->psd_submode_mask = p->psd_submode_mask;
    record->annex = p->annex;
    /* A second line came up a minute later. */
    record->showtime = up ? SIM_SHOWTIME_SECONDS - 60 * line_index : 0;
    record->time_in_state = up ? record->showtime : 12;
    return LIBBB_SUCCESS;
}
