/* Built-in simulated record: not written yet, the call fails. */
#include "sim_line.h"

int sim_fill_longtime(const sim_profile_t *p, libbb_dsl_longtime_stats_t *record, int line_index)
{
    (void)p;
    (void)record;
    (void)line_index;
    return 0;
}
