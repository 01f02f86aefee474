/* Built-in simulated negotiated values: per line, the parameters a DSLAM
 * profile of the line's technology negotiates, around the profile's rates,
 * margins and loop. Retransmission per direction as the line has it; the
 * G.fast-only fields are marked absent outside G.fast, the ADSL-only ones
 * left 0 outside ADSL. A line out of showtime has negotiated nothing yet:
 * mode 0 and no values, so its list holds no value rows. */
#include <string.h>

#include "sim_line.h"

/* G.994.1 tone set code of the annex the line trains in. */
static uint16_t sim_tone_set(const sim_profile_t *p)
{
    struct annex_tone_set {
        uint8_t annex;
        uint16_t tone_set;
    };
    static const annex_tone_set k_tone_sets[] = {
        {1, 1},  /* Annex A: A43 */
        {2, 3},  /* Annex B: B43 */
        {16, 6}, /* Annex J: J43 */
        {64, 1}, /* Annex M: A43 */
    };
    if (p->mode >= SIM_MODE_GFAST)
        return 7; /* V43 */
    for (const annex_tone_set &entry : k_tone_sets)
        if (entry.annex == p->annex)
            return entry.tone_set;
    return 3;
}

/* Loop attenuation in dB per km, downstream, by mode: the higher the band,
 * the more a metre of cable costs. Upstream is three quarters of it. */
static int sim_attenuation_per_km(const sim_profile_t *p)
{
    struct mode_attenuation {
        uint8_t mode;
        int db_per_km;
    };
    static const mode_attenuation k_attenuation[] = {
        {SIM_MODE_ADSL2, 14},
        {SIM_MODE_ADSL2PLUS, 16},
        {SIM_MODE_VDSL2, 32},
        {SIM_MODE_GFAST, 95},
    };
    for (const mode_attenuation &entry : k_attenuation)
        if (entry.mode == p->mode)
            return entry.db_per_km;
    return 14;
}

/* A rate for a 16-bit field, at most `cap`. */
static uint16_t sim_u16(uint32_t value, uint16_t cap) { return static_cast<uint16_t>(value < cap ? value : cap); }

static void fill_line(const sim_profile_t *p, libbb_dsl_negotiated_line_t *line, int line_index)
{
    const sim_line_t l = sim_line_of(p, line_index);
    line->line_state = p->line_state;
    line->annex = p->annex;
    if (!l.showtime)
        return; /* mode 0: nothing negotiated */

    const bool adsl = p->mode <= SIM_MODE_ADSL2PLUS;
    const bool gfast = p->mode == SIM_MODE_GFAST;
    line->mode = p->mode;
    line->profile = p->profile;
    line->tone_set = sim_tone_set(p);

    /* Rates: the DSLAM profile's minimum and minimum reserved rates (at most
     * 32 and 64 Mbit/s in their 16-bit fields), its maximum, and what the
     * line could reach. */
    if (p->mode <= SIM_MODE_GLITE) {
        line->value_3701_alt_ds = sim_u16(l.rate_ds / 10, 32000);
        line->value_3701_alt_us = sim_u16(l.rate_us / 10, 32000);
        line->value_3702_alt_ds = sim_u16(l.rate_ds / 4, 64000);
        line->value_3702_alt_us = sim_u16(l.rate_us / 4, 64000);
    } else {
        line->value_3701_ds = sim_u16(l.rate_ds / 10, 32000);
        line->value_3701_us = sim_u16(l.rate_us / 10, 32000);
        line->value_3702_ds = sim_u16(l.rate_ds / 4, 64000);
        line->value_3702_us = sim_u16(l.rate_us / 4, 64000);
    }
    line->value_3703_ds = l.rate_ds + l.rate_ds / 16;
    line->value_3703_us = l.rate_us + l.rate_us / 6;
    line->value_3704_ds = l.attainable_ds;
    line->value_3704_us = l.attainable_us;

    /* Retransmission and the expected throughput it gives. */
    line->active_ds = l.rtx_ds ? 1 : 0;
    line->active_us = l.rtx_us ? 1 : 0;
    line->value_3705_ds = l.rtx_ds ? l.rate_ds - l.rate_ds / 30 : 0;
    line->value_3705_us = l.rtx_us ? l.rate_us - l.rate_us / 30 : 0;
    line->value_3708_ds = l.rtx_ds ? 540 : 20; /* tenths of a symbol */
    line->value_3708_us = l.rtx_us ? 410 : 10;

    /* Seamless rate adaptation from ADSL2 on; trellis coding everywhere. */
    line->value_3706_ds = p->mode > SIM_MODE_GLITE ? 1 : 0;
    line->value_3706_us = p->mode > SIM_MODE_GLITE ? 1 : 0;
    line->value_3711_ds = 1;
    line->value_3711_us = 1;

    /* Delay: 8 ms downstream with retransmission, 16 ms interleaved without;
     * below 1 ms upstream with retransmission, else 4 ms. */
    line->value_3707_ds = l.rtx_ds ? 8 : 16;
    line->value_3707_ds_set = 1;
    line->value_3707_us = l.rtx_us ? 0 : 4;
    line->value_3707_us_set = l.rtx_us ? 0 : 1;

    /* Margin in whole dB, attenuation and the loop. */
    line->value_3710_ds = (l.margin_ds + 5) / 10;
    line->value_3710_us = (l.margin_us + 5) / 10;
    const int attenuation = l.loop_m * sim_attenuation_per_km(p) / 1000 + 1;
    line->value_3712_ds = static_cast<uint16_t>(attenuation);
    line->value_3712_us = static_cast<uint16_t>(attenuation * 3 / 4 + 1);
    line->value_3713 = l.loop_m;
    line->length_class = l.loop_m < 600 ? 1 : l.loop_m < 1200 ? 2 : l.loop_m < 2000 ? 3 : 4;
    if (adsl) {
        line->value_3714_ds = static_cast<int32_t>(line->value_3712_ds) + 2;
        line->value_3714_us = static_cast<int32_t>(line->value_3712_us) + 1;
        line->us_mask_number = p->psd_submode_mask;
    }

    /* Vectoring: 2 full, 0 none. */
    line->value_3717_ds = p->vectoring ? 2 : 0;
    line->value_3717_us = p->vectoring ? 2 : 0;

    /* G.fast only: transmit power in dBm and the per-direction features. */
    line->value_3721_ds = gfast ? 4 : -1;
    line->value_3721_us = gfast ? 3 : -1;
    line->value_3722_ds = gfast ? 1 : -1;
    line->value_3722_us = gfast ? 1 : -1;
    line->value_3723_ds = gfast ? 1 : -1;
    line->value_3723_us = gfast ? 1 : -1;
    line->value_3724_ds = gfast ? 1 : -1;
    line->value_3724_us = gfast ? 0 : -1;
    line->value_3725_ds = gfast ? 0 : -1;
    line->value_3725_us = gfast ? 0 : -1;
    line->value_3726_ds = gfast ? 1 : -1;
    line->value_3726_us = gfast ? 1 : -1;
}

int sim_fill_negotiated(const sim_profile_t *p, libbb_dsl_negotiated_info_t *record)
{
    return sim_fill_lines(p, record, fill_line);
}
