/* Built-in line diagnosis: the echo measurement of the last time the line
 * was down. It found the cable in order (status 1, distance 0) an hour ago;
 * with the cable pulled it ran when the line dropped and found the cable
 * open 3 m from the modem (status 2). */
#include "sim_line.h"

int sim_fill_dr(const sim_profile_t *p, libbb_dsl_dr_info_t *record, int line_index)
{
    if (p->line_state == SIM_STATE_NO_CABLE) {
        record->echo_status = 2;
        record->cable_nok_distance = 3;
        record->time_since_measurement = static_cast<int32_t>(p->state_seconds);
        return LIBBB_SUCCESS;
    }
    record->echo_status = 1;
    record->cable_nok_distance = 0;
    record->time_since_measurement = 3600 + 60 * line_index;
    return LIBBB_SUCCESS;
}
