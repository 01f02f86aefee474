/* Built-in simulated record: not written yet, the call fails. */
#include "sim_line.h"

int sim_fill_equipment(const sim_profile_t *p, libbb_dsl_equipment_info_t *record)
{
    (void)p;
    (void)record;

    return 0;
}
