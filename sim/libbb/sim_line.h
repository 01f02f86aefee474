/* The built-in simulated line of the stand-in status library. Each filler
 * writes one record for the current profile and returns the status call's
 * result (1: filled; anything else: failure). Per-line fillers refuse line
 * indices the profile has no line for. */
#ifndef SIM_LINE_H
#define SIM_LINE_H

#include <stdint.h>
#include <string.h>

#include "libbb.h"

/* Line states and modes as the records code them. */
enum {
    SIM_STATE_NO_CABLE = 2,
    SIM_STATE_HS = 4,
    SIM_STATE_SHOWTIME = 6,
};
enum {
    SIM_MODE_NONE = 0,
    SIM_MODE_GLITE = 4,
    SIM_MODE_ADSL2 = 5,
    SIM_MODE_ADSL2PLUS = 6,
    SIM_MODE_VDSL2 = 7,
    SIM_MODE_GFAST = 8,
};

/* Retransmission (G.INP, or G.fast's own) per direction: bits of
 * sim_profile_t.rtx. The lines that retransmit also have the optional error
 * counters. */
enum { SIM_RTX_DS = 1, SIM_RTX_US = 2 };

/* The maximum number of lines of a profile (the value lists hold two). */
#define SIM_MAX_LINES 2

/* The simulated line as a few parameters; every record is derived from it
 * (sim_profile.cpp has one row per profile). Rates, margins and the loop
 * are those of line 1; a second line of a pair is a little worse. */
typedef struct sim_profile {
    const char *name;
    int32_t line_state;     /* 6 SHOWTIME, 4 HS, 2 NO_CABLE, ... */
    uint32_t state_seconds; /* time in that state (the showtime in SHOWTIME) */
    uint8_t mode;           /* 0 none (not trained), 6 ADSL2PLUS, 7 VDSL2, 8 GFAST */
    uint8_t profile;        /* VDSL2 7 = 17a, 9 = 35b; G.fast 33 = 212a */
    uint8_t annex;          /* single annex bit: 1 A, 2 B, 16 J, 64 M; 0 none */
    bool vectoring;
    uint16_t psd_submode_mask; /* upstream mask number (ADSL2/2+ annex J, M) */
    uint32_t rate_ds;          /* actual data rates in showtime, kbit/s */
    uint32_t rate_us;
    uint32_t attainable_ds; /* what the line could reach at the target margin */
    uint32_t attainable_us;
    int16_t margin_ds; /* SNR margin in showtime, tenths of a dB */
    int16_t margin_us;
    int16_t loop_m;             /* loop length, m */
    uint8_t rtx[SIM_MAX_LINES]; /* SIM_RTX_* of line 1 and line 2 */
    int lines;                  /* lines of the pair (1 or 2) */
    int plc_devices;            /* PLC devices the DPM measurement sees (0 to 3) */
} sim_profile_t;

/* One line of the profile as the records see it: zero rates and margins out
 * of showtime. */
typedef struct sim_line {
    bool showtime;
    uint32_t state_seconds; /* time in the line state; a second line came up a minute later */
    uint32_t rate_ds;
    uint32_t rate_us;
    uint32_t attainable_ds;
    uint32_t attainable_us;
    int16_t margin_ds; /* tenths of a dB */
    int16_t margin_us;
    int16_t loop_m;
    bool rtx_ds;
    bool rtx_us;
    /* Error rates in showtime, hundredths per minute: CRC errors (not
     * corrected), and with retransmission the errors it corrected and those
     * it could not. Every counter of the records follows from them. */
    uint32_t crc_ds;
    uint32_t crc_us;
    uint32_t rtx_corrected_ds;
    uint32_t rtx_corrected_us;
    uint32_t rtx_uncorrected_ds;
    uint32_t rtx_uncorrected_us;
} sim_line_t;

/* The profile chosen by LIBBB_SIM_PROFILE (default "vdsl2-17a"), or NULL for
 * an unknown name; the first unknown name is reported once on stderr. */
const sim_profile_t *sim_current_profile(void);

/* Number of lines the profile answers per-line calls for. */
int sim_line_count(const sim_profile_t *profile);

/* Line `line_index` (0 or 1) of the profile. */
sim_line_t sim_line_of(const sim_profile_t *profile, int line_index);

/* Fills a value-list record (a line count and its line records) with
 * fill(profile, line record, line index) for each line of the profile. */
template <typename Record, typename Line>
static inline int sim_fill_lines(const sim_profile_t *p, Record *record,
                                 void (*fill)(const sim_profile_t *, Line *, int))
{
    const int lines = sim_line_count(p);
    record->line_count = static_cast<uint16_t>(lines);
    for (int i = 0; i < lines; ++i) {
        memset(&record->lines[i], 0, sizeof record->lines[i]);
        fill(p, &record->lines[i], i);
    }
    return 1;
}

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
