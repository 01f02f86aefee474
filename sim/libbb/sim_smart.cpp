/* Built-in simulated record: not written yet, the call fails. */
#include "sim_line.h"

int sim_fill_smart(const sim_profile_t *p, libbb_dsl_smart_status_t *record, int line_index)
{
    (void)p;
    (void)record;
    (void)line_index;
    return 0;
}
