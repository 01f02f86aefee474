/* Built-in spectrum of the simulated line. The picture is computed from the
 * band plan of the profile's mode, profile and annex: SNR falls with the
 * square root of the frequency (the line's loss), a bridge tap cuts notches
 * at the odd multiples of its fundamental, and an RFI source cuts one more.
 * The curve is then raised or lowered as a whole until the bits it carries
 * at the 6 dB target margin give the line's attainable rate; the actual bit
 * loading is that at the line's own margin. A new line type needs one row
 * in k_plans. */
#include <math.h>
#include <string.h>

#include "sim_line.h"

#define SIM_ANY (-1)

typedef struct sim_band {
    uint16_t first_tone;
    uint16_t last_tone;
} sim_band_t;

typedef struct sim_band_plan {
    int mode;                 /* SIM_ANY: every mode */
    int profile;              /* SIM_ANY: every profile */
    int annex;                /* SIM_ANY: every annex */
    uint16_t tones_per_group; /* group size of both series */
    uint16_t groups;          /* values per series, at most 512 */
    uint8_t max_bits;         /* bit cap per tone */
    uint8_t band_count;       /* bands per direction */
    sim_band_t ds[LIBBB_SPECTRUM_BANDS];
    sim_band_t us[LIBBB_SPECTRUM_BANDS];
    float snr_low_db;  /* SNR at the lowest tone */
    float snr_high_db; /* SNR at the highest tone */
    uint16_t pilots[2];
    uint16_t rfi_tone;
    uint16_t tap_tone;   /* fundamental of the bridge tap */
    uint16_t symbols_ds; /* data symbols per second of each direction */
    uint16_t symbols_us;
} sim_band_plan_t;

/* The first matching row is the line's band plan; the last row matches
 * every line. */
// clang-format off
static const sim_band_plan_t k_plans[] = {
    /* VDSL2 17a, band plan 998ADE17: US0, DS1, US1, DS2, US2, DS3 */
    {7, 7, SIM_ANY, 8, 512, 15, 3,
     {{33, 859}, {1206, 1971}, {2783, 4095}},
     {{6, 32}, {870, 1205}, {1972, 2782}},
     62.0f, 32.0f, {96, 1536}, 1646 /* 7.1 MHz amateur band */, 760, 4000, 4000},
    /* VDSL2 35b: the 17a plan with DS3 up to 35.3 MHz */
    {7, 9, SIM_ANY, 16, 512, 15, 3,
     {{33, 859}, {1206, 1971}, {2783, 8191}},
     {{6, 32}, {870, 1205}, {1972, 2782}},
     62.0f, 22.0f, {96, 1536}, 1646, 760, 4000, 4000},
    /* G.fast 212a: time division, both directions on the same tones */
    {8, 33, SIM_ANY, 8, 512, 12, 1,
     {{43, 4095}},
     {{43, 4095}},
     44.0f, 14.0f, {0, 0}, 1894 /* FM broadcast at 98 MHz */, 400,
     37333, 9333 /* 28 and 7 of every 36 symbols of 48000 per second */},
    /* ADSL2+ annex B: upstream above the ISDN band */
    {6, SIM_ANY, 2, 1, 512, 15, 1,
     {{64, 511}},
     {{33, 56}},
     47.0f, 14.0f, {96, 0}, 232 /* AM broadcast at 999 kHz */, 150, 4000, 4000},
    /* ADSL2+ annex J: all-digital, upstream from tone 1 up to the PSD mask's
     * edge (ADLU-n: below tone n) */
    {6, SIM_ANY, 16, 1, 512, 15, 1,
     {{64, 511}},
     {{1, 59}},
     47.0f, 14.0f, {96, 0}, 232, 150, 4000, 4000},
    /* ADSL2+ annex A */
    {6, SIM_ANY, SIM_ANY, 1, 512, 15, 1,
     {{33, 511}},
     {{6, 31}},
     47.0f, 14.0f, {64, 0}, 232, 150, 4000, 4000},
    /* ADSL and ADSL2 annex A, and every other line */
    {SIM_ANY, SIM_ANY, SIM_ANY, 1, 256, 15, 1,
     {{33, 255}},
     {{6, 31}},
     50.0f, 24.0f, {64, 0}, 232, 75, 4000, 4000},
};
// clang-format on

static bool sim_matches(int wanted, int actual) { return wanted == SIM_ANY || wanted == actual; }

static const sim_band_plan_t *sim_plan_of(const sim_profile_t *p)
{
    const size_t rows = sizeof k_plans / sizeof k_plans[0];
    for (size_t i = 0; i + 1 < rows; ++i)
        if (sim_matches(k_plans[i].mode, p->mode) && sim_matches(k_plans[i].profile, p->profile) &&
            sim_matches(k_plans[i].annex, p->annex))
            return &k_plans[i];
    return &k_plans[rows - 1];
}

static bool sim_in_bands(const sim_band_t *bands, int count, uint32_t tone)
{
    for (int i = 0; i < count; ++i)
        if (tone >= bands[i].first_tone && tone <= bands[i].last_tone)
            return true;
    return false;
}

/* A notch of `depth` dB centred on group `centre`, a few groups wide. */
static float sim_notch(int group, int centre, float depth)
{
    const float distance = static_cast<float>(group - centre);
    return depth / (1.0f + distance * distance / 2.0f);
}

/* The SNR shape of one group in dB, before the level is set: the line's
 * loss, the tap's notches, the RFI. */
static float sim_snr_shape(const sim_band_plan_t *plan, int group, bool upstream)
{
    const float top_tone = static_cast<float>(plan->groups) * plan->tones_per_group;
    const float tone = (static_cast<float>(group) + 0.5f) * plan->tones_per_group;
    float snr = plan->snr_low_db - (plan->snr_low_db - plan->snr_high_db) * sqrtf(tone / top_tone);

    const int tap = plan->tap_tone / plan->tones_per_group;
    for (int k = 1; tap > 0 && k * tap < plan->groups; k += 2)
        snr -= sim_notch(group, k * tap, 9.0f / static_cast<float>(k));
    snr -= sim_notch(group, plan->rfi_tone / plan->tones_per_group, 14.0f);
    if (upstream)
        snr -= 3.0f; /* less transmit power at the modem's end */
    return snr;
}

static int8_t sim_snr_byte(float snr) { return static_cast<int8_t>(snr < 1.0f ? 1.0f : snr > 100.0f ? 100.0f : snr); }

/* Bits per tone at a 9.75 dB gap and `margin` dB, 3 dB per bit. */
static uint8_t sim_bits(float snr, float margin, uint8_t max_bits)
{
    const float bits = floorf((snr - 9.75f - margin) / 3.01f);
    if (bits < 1.0f)
        return 0;
    return bits > max_bits ? max_bits : static_cast<uint8_t>(bits);
}

#define SIM_TARGET_MARGIN_DB 6.0f

/* One direction of the line: its bands, SNR shape and level. */
typedef struct sim_direction {
    const sim_band_t *bands;
    int band_count;
    bool upstream;
    float shape[LIBBB_SPECTRUM_GROUPS]; /* 0 outside the bands */
    bool used[LIBBB_SPECTRUM_GROUPS];
} sim_direction_t;

/* kbit/s that the direction carries with its SNR raised by `level` dB. */
static float sim_rate_at(const sim_band_plan_t *plan, const sim_direction_t *d, float level, uint16_t symbols)
{
    float bits = 0.0f;
    for (int g = 0; g < plan->groups; ++g)
        if (d->used[g])
            bits += sim_bits(d->shape[g] + level, SIM_TARGET_MARGIN_DB, plan->max_bits);
    return bits * plan->tones_per_group * symbols / 1000.0f;
}

/* The level at which the direction attains `rate` kbit/s (bisection: the
 * rate grows with the level). */
static float sim_level_for(const sim_band_plan_t *plan, const sim_direction_t *d, uint32_t rate, uint16_t symbols)
{
    float low = -60.0f;
    float high = 60.0f;
    for (int i = 0; i < 24; ++i) {
        const float mid = (low + high) / 2.0f;
        if (sim_rate_at(plan, d, mid, symbols) < static_cast<float>(rate))
            low = mid;
        else
            high = mid;
    }
    return high;
}

static void sim_fill_direction(const sim_band_plan_t *plan, sim_direction_t *d, uint32_t attainable, float margin_db,
                               uint16_t symbols, libbb_dsl_spectrum_info_t *r)
{
    for (int g = 0; g < plan->groups; ++g) {
        const uint32_t tone = static_cast<uint32_t>(g) * plan->tones_per_group + plan->tones_per_group / 2;
        d->used[g] = sim_in_bands(d->bands, d->band_count, tone);
        d->shape[g] = d->used[g] ? sim_snr_shape(plan, g, d->upstream) : 0.0f;
    }
    const float level = sim_level_for(plan, d, attainable, symbols);
    int8_t *act_snr = d->upstream ? r->act_snr_us : r->act_snr_ds;
    int8_t *min_snr = d->upstream ? r->min_snr_us : r->min_snr_ds;
    int8_t *max_snr = d->upstream ? r->max_snr_us : r->max_snr_ds;
    uint8_t *act_bits = d->upstream ? r->act_bits_us : r->act_bits_ds;
    uint8_t *min_bits = d->upstream ? r->min_bits_us : r->min_bits_ds;
    uint8_t *max_bits = d->upstream ? r->max_bits_us : r->max_bits_ds;
    for (int g = 0; g < plan->groups; ++g) {
        if (!d->used[g])
            continue;
        const float snr = d->shape[g] + level;
        const float spread = 0.5f + static_cast<float>((g * 7) % 4) / 2.0f; /* steady jitter of the minimum */
        act_snr[g] = sim_snr_byte(snr);
        min_snr[g] = sim_snr_byte(snr - spread - 1.0f);
        max_snr[g] = sim_snr_byte(snr + spread);
        act_bits[g] = sim_bits(snr, margin_db, plan->max_bits);
        min_bits[g] = sim_bits(snr - spread - 1.0f, margin_db, plan->max_bits);
        max_bits[g] = sim_bits(snr + spread, margin_db, plan->max_bits);
    }
}

int sim_fill_spectrum(const sim_profile_t *p, libbb_dsl_spectrum_info_t *record, int line_index)
{
    const sim_line_t line = sim_line_of(p, line_index);
    record->line_state = p->line_state;
    if (!line.showtime)
        return LIBBB_SUCCESS; /* no tone picture before showtime */
    const sim_band_plan_t *plan = sim_plan_of(p);
    record->mode = p->mode;
    record->profile = p->profile;

    /* The upstream PSD mask of annex J ends the upstream band below its
     * number. */
    sim_band_t us_bands[LIBBB_SPECTRUM_BANDS];
    memcpy(us_bands, plan->us, sizeof us_bands);
    if (p->annex == 16 && p->psd_submode_mask > us_bands[0].first_tone && p->psd_submode_mask <= us_bands[0].last_tone)
        us_bands[0].last_tone = static_cast<uint16_t>(p->psd_submode_mask - 1);

    record->tones_per_bat_value = plan->tones_per_group;
    record->tones_per_snr_value = plan->tones_per_group;
    record->bat_value_count = plan->groups;
    record->snr_value_count = plan->groups;
    sim_direction_t direction;
    direction = {plan->ds, plan->band_count, false, {}, {}};
    sim_fill_direction(plan, &direction, line.attainable_ds, line.margin_ds / 10.0f, plan->symbols_ds, record);
    direction = {us_bands, plan->band_count, true, {}, {}};
    sim_fill_direction(plan, &direction, line.attainable_us, line.margin_us / 10.0f, plan->symbols_us, record);

    record->band_count = plan->band_count;
    for (int i = 0; i < plan->band_count; ++i) {
        record->bands_ds[i] = {plan->ds[i].first_tone, plan->ds[i].last_tone};
        record->bands_us[i] = {us_bands[i].first_tone, us_bands[i].last_tone};
    }
    for (uint16_t pilot : plan->pilots)
        if (pilot != 0)
            record->pilot_tones[record->pilot_count++] = pilot;
    record->rfi_tones[0] = plan->rfi_tone;

    /* Slot 1: the tap behind the notches, 8.6 % of the downstream reference.
     * Slot 2: a weak echo the analysis does not trust. */
    record->loss_ref_ds = 10000;
    record->loss_ref_us = 3500;
    record->bridge_taps[0] = {plan->tap_tone, 74, 860, 140};
    record->bridge_taps[1] = {static_cast<uint32_t>(plan->tap_tone) * 2u + plan->tones_per_group, 31, 620, 90};
    return LIBBB_SUCCESS;
}
