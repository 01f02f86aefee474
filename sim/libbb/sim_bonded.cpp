/* Built-in bonding record: one port in the profile's line state. With two
 * lines bonding is active and the rates are those of the bonded group, the
 * sum of both lines; the length estimate is line 1's loop. */
#include "sim_line.h"

int sim_fill_bonded(const sim_profile_t *p, libbb_dsl_bonded_info_t *record)
{
    const int lines = sim_line_count(p);
    const sim_line_t first = sim_line_of(p, 0);
    record->line_state = static_cast<uint8_t>(p->line_state);
    record->bonding_active = lines > 1 ? 1 : 0;
    record->port_state = p->line_state;
    uint32_t rate_ds = 0;
    uint32_t rate_us = 0;
    for (int i = 0; i < lines; ++i) {
        const sim_line_t line = sim_line_of(p, i);
        rate_ds += line.rate_ds;
        rate_us += line.rate_us;
    }
    record->act_data_rate_ds = rate_ds;
    record->act_data_rate_us = rate_us;
    record->line_length_estimate = first.showtime ? first.loop_m : 0;
    return LIBBB_SUCCESS;
}
