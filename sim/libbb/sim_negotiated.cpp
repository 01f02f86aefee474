/* Built-in simulated negotiated values: a line in showtime with the
 * parameters a DSLAM profile of the profile's mode typically negotiates.
 * VDSL2 with vectoring, retransmission active in both directions; the
 * G.fast-only fields are marked absent outside G.fast, the ADSL-only ones
 * left 0 outside ADSL. A second line (bonded pair) is a little longer. */
#include <string.h>

#include "sim_line.h"

enum { SIM_MODE_GLITE = 4, SIM_MODE_ADSL2PLUS = 6, SIM_MODE_VDSL2 = 7, SIM_MODE_GFAST = 8 };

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

static void fill_line(const sim_profile_t *p, libbb_dsl_negotiated_line_t *line, int line_index)
{
    /* Every line of a pair loses a little against the first one. */
    const uint32_t loss = static_cast<uint32_t>(line_index) * 4;
    const uint32_t rate_ds = p->rate_ds - p->rate_ds / 100 * loss;
    const uint32_t rate_us = p->rate_us - p->rate_us / 100 * loss;
    const bool adsl = p->mode <= SIM_MODE_ADSL2PLUS;
    const bool gfast = p->mode == SIM_MODE_GFAST;
    const bool retransmission = p->mode > SIM_MODE_GLITE;

    line->line_state = p->line_state;
    line->mode = p->mode;
    line->profile = p->profile;
    line->annex = p->annex;
    line->tone_set = sim_tone_set(p);

    /* Rates: the profile's minimum and minimum reserved rates, its maximum
     * and what the line could reach. */
    const uint16_t min_ds = static_cast<uint16_t>(rate_ds / 10 < 0xffffu ? rate_ds / 10 : 0xffffu);
    const uint16_t min_us = static_cast<uint16_t>(rate_us / 10 < 0xffffu ? rate_us / 10 : 0xffffu);
    const uint16_t reserved_ds = static_cast<uint16_t>(rate_ds / 4 < 0xffffu ? rate_ds / 4 : 0xffffu);
    const uint16_t reserved_us = static_cast<uint16_t>(rate_us / 4 < 0xffffu ? rate_us / 4 : 0xffffu);
    if (p->mode <= SIM_MODE_GLITE) {
        line->value_3701_alt_ds = min_ds;
        line->value_3701_alt_us = min_us;
        line->value_3702_alt_ds = reserved_ds;
        line->value_3702_alt_us = reserved_us;
    } else {
        line->value_3701_ds = min_ds;
        line->value_3701_us = min_us;
        line->value_3702_ds = reserved_ds;
        line->value_3702_us = reserved_us;
    }
    line->value_3703_ds = p->rate_ds + p->rate_ds / 16;
    line->value_3703_us = p->rate_us + p->rate_us / 6;
    line->value_3704_ds = rate_ds + rate_ds / 6;
    line->value_3704_us = rate_us + rate_us / 10;

    /* Retransmission and the expected throughput it gives. */
    line->active_ds = retransmission ? 1 : 0;
    line->active_us = retransmission ? 1 : 0;
    line->value_3705_ds = retransmission ? rate_ds - rate_ds / 30 : 0;
    line->value_3705_us = retransmission ? rate_us - rate_us / 30 : 0;
    line->value_3708_ds = retransmission ? 540 : 20; /* tenths of a symbol */
    line->value_3708_us = retransmission ? 410 : 10;

    line->value_3706_ds = p->mode > SIM_MODE_GLITE ? 1 : 0;
    line->value_3706_us = p->mode > SIM_MODE_GLITE ? 1 : 0;
    line->value_3711_ds = gfast ? 0 : 1;
    line->value_3711_us = gfast ? 0 : 1;

    /* Delay: below 1 ms upstream with retransmission. */
    line->value_3707_ds = retransmission ? 8 : 16;
    line->value_3707_ds_set = 1;
    line->value_3707_us = retransmission ? 0 : 4;
    line->value_3707_us_set = retransmission ? 0 : 1;

    /* Margin, attenuation and the loop. */
    const int32_t length_m = 430 + line_index * 55;
    line->value_3710_ds = 10 - line_index;
    line->value_3710_us = 9;
    line->value_3712_ds = static_cast<uint16_t>(length_m / 31 + 1);
    line->value_3712_us = static_cast<uint16_t>(length_m / 43 + 1);
    line->value_3713 = static_cast<int16_t>(length_m);
    line->length_class = length_m < 600 ? 1 : length_m < 1200 ? 2 : length_m < 2000 ? 3 : 4;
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
    const int lines = p->lines < 0 ? 0 : p->lines > 2 ? 2 : p->lines;
    record->line_count = static_cast<uint16_t>(lines);
    for (int i = 0; i < lines; ++i) {
        memset(&record->lines[i], 0, sizeof record->lines[i]);
        fill_line(p, &record->lines[i], i);
    }
    return 1;
}
