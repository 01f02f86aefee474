/* Built-in bonding record: one port in the profile's line state; bonding is
 * active when the profile has two lines. */
#include "sim_line.h"

#define SIM_STATE_SHOWTIME 6
#define SIM_LINE_LENGTH_M 420

int sim_fill_bonded(const sim_profile_t *p, libbb_dsl_bonded_info_t *record)
{
    const bool up = p->line_state == SIM_STATE_SHOWTIME;
    record->line_state = static_cast<uint8_t>(p->line_state);
    record->bonding_active = p->lines > 1 ? 1 : 0;
    record->act_data_rate_ds = up ? p->rate_ds : 0;
    record->act_data_rate_us = up ? p->rate_us : 0;
    record->port_state = p->line_state;
    record->line_length_estimate = up ? SIM_LINE_LENGTH_M : 0;
    return LIBBB_SUCCESS;
}
