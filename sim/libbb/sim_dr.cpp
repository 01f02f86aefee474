/* Built-in line diagnosis: the echo measurement finished (status 1) and
 * found the cable in order (distance 0), an hour ago. */
#include "sim_line.h"

int sim_fill_dr(const sim_profile_t *p, libbb_dsl_dr_info_t *record, int line_index)
{
    (void)p;
    record->echo_status = 1;
    record->cable_nok_distance = 0;
    record->time_since_measurement = 3600 + 60 * line_index;
    return LIBBB_SUCCESS;
}
