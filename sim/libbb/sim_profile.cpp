/* The simulated line profiles. */
#include <stdlib.h>
#include <string.h>

#include "sim_line.h"

static const sim_profile_t k_profiles[] = {
    /* name, state, mode, profile, annex, vectoring, psd mask, ds, us, lines */
    {"vdsl2-17a", 6, 7, 7, 2, true, 0, 109999, 39999, 1},
};

const sim_profile_t *sim_current_profile(void)
{
    const char *name = getenv("LIBBB_SIM_PROFILE");
    if (name == nullptr || *name == '\0')
        return &k_profiles[0];
    for (const sim_profile_t &profile : k_profiles)
        if (strcmp(profile.name, name) == 0)
            return &profile;
    return nullptr;
}

int sim_line_count(const sim_profile_t *profile) { return profile->lines; }
