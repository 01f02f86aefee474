/* The built-in simulated line of the stand-in status library. Each filler
 * writes one record for the current profile and returns the status call's
 * result (1: filled; anything else: failure). Per-line fillers refuse line
 * indices the profile has no line for. */
#ifndef SIM_LINE_H
#define SIM_LINE_H

#include <stdint.h>

#include "libbb.h"

/* The simulated line as a few parameters; every record is derived from it. */
typedef struct sim_profile {
    const char *name;
    int32_t line_state;   /* 6 SHOWTIME, 4 HS, 2 NO_CABLE, ... */
    uint8_t mode;         /* 3 GDMT, 5 ADSL2, 6 ADSL2PLUS, 7 VDSL2, 8 GFAST */
    uint8_t profile;      /* VDSL2 7 = 17a, 9 = 35b; G.fast 33 = 212a */
    uint8_t annex;        /* single annex bit: 1 A, 2 B, 16 J, 64 M */
    bool vectoring;
    uint16_t psd_submode_mask; /* upstream mask number (ADSL2/2+ annex J, M) */
    uint32_t rate_ds;     /* actual data rates, kbit/s */
    uint32_t rate_us;
    int lines;            /* lines reported in the value lists (1 or 2) */
} sim_profile_t;

/* The profile chosen by LIBBB_SIM_PROFILE (default "vdsl2-17a"), or NULL for
 * an unknown name. */
const sim_profile_t *sim_current_profile(void);

/* Number of lines the profile answers per-line calls for. */
int sim_line_count(const sim_profile_t *profile);

int sim_fill_overview(const sim_profile_t *p, libbb_dsl_overview_status_t *record, int line_index);
int sim_fill_bonded(const sim_profile_t *p, libbb_dsl_bonded_info_t *record);
int sim_fill_negotiated(const sim_profile_t *p, libbb_dsl_negotiated_info_t *record);
int sim_fill_error_counter(const sim_profile_t *p, libbb_dsl_error_counter_info_t *record);
int sim_fill_spectrum(const sim_profile_t *p, libbb_dsl_spectrum_info_t *record, int line_index);
int sim_fill_longtime(const sim_profile_t *p, libbb_dsl_longtime_stats_t *record, int line_index);
int sim_fill_equipment(const sim_profile_t *p, libbb_dsl_equipment_info_t *record);
int sim_fill_dr(const sim_profile_t *p, libbb_dsl_dr_info_t *record, int line_index);
int sim_fill_smart(const sim_profile_t *p, libbb_dsl_smart_status_t *record, int line_index);
int sim_fill_dpm(const sim_profile_t *p, libbb_dpm_status_t *record);

#endif
