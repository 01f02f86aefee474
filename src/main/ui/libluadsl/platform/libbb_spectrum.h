/* Record of the status call for this query: fixed layout, little-endian. */
#ifndef LIBBB_SPECTRUM_H
#define LIBBB_SPECTRUM_H

#include <stddef.h>
#include <stdint.h>

/* All twelve SNR and bit arrays share this length, so it accounts for 12 * 512 = 6144 bytes of the
   record. A change here moves every field after act_snr_ds and stops the build at the offset
   assertions. */
#define LIBBB_SPECTRUM_GROUPS 512 /* values per SNR or bit array */
#define LIBBB_SPECTRUM_PILOTS 16
#define LIBBB_SPECTRUM_BANDS 5 /* per direction */
#define LIBBB_SPECTRUM_RFI_TONES 4
#define LIBBB_SPECTRUM_BRIDGE_TAPS 2

/* One bridge-tap candidate; tone 0 marks an empty slot. */
typedef struct libbb_dsl_bridge_tap {
    uint32_t tone;    /* tone of the fundamental */
    uint32_t score;   /* reported above 49 */
    uint32_t loss_ds; /* in the unit of loss_ref_ds */
    /* The four 32-bit words make a slot 16 bytes, so slot 2 of bridge_taps starts at offset 76. */
    uint32_t loss_us; /* in the unit of loss_ref_us */
} libbb_dsl_bridge_tap_t;

/* Two 16-bit halves need only 2-byte alignment. That lets bands_ds start at 6302, directly behind
   band_count, with no padding between them. */
typedef struct libbb_dsl_band {
    uint16_t first_tone;
    uint16_t last_tone;
} libbb_dsl_band_t;

/* The members are ordered and filled up with reserved arrays so that each lands on its natural
   alignment and the compiler inserts no padding of its own. A new value has to take its bytes from
   a reserved array, or all later offsets shift. */
typedef struct libbb_dsl_spectrum_info {
    /* Signed, so that the preset -1 stays distinct from the state codes, which start at 0. */
    int32_t line_state; /* 6 SHOWTIME; the caller presets -1 */
    uint8_t mode;
    uint8_t profile;
    uint8_t reserved_6[2];
    /* Kept per direction: loss_ds of a slot shares the unit of this word, loss_us that of
       loss_ref_us, so the two directions cannot be mixed in a comparison. */
    uint32_t loss_ref_ds; /* references of the bridge-tap loss test */
    uint32_t loss_ref_us;
    uint8_t reserved_16[32];
    /* Each array element stands for this many tones: with a group size of 8, the 512 elements span
       4096 tones. */
    uint16_t tones_per_bat_value; /* group size of the bit arrays */
    /* The type can hold up to 65535 while the arrays have 512 elements, so an index is valid only
       below both this count and LIBBB_SPECTRUM_GROUPS. */
    uint16_t bat_value_count;
    /* Counts entries of pilot_tones, which has room for LIBBB_SPECTRUM_PILOTS; a loop over it has
       to respect both limits. */
    uint16_t pilot_count;
    uint16_t snr_value_count;
    /* Independent of tones_per_bat_value, so the same index can mean different tones: with groups
       of 4 here and 8 there, a step of 10 elements covers 40 tones in an SNR array but 80 in a bit
       array. */
    uint16_t tones_per_snr_value; /* group size of the SNR arrays */
    uint8_t reserved_58[2];
    libbb_dsl_bridge_tap_t bridge_taps[LIBBB_SPECTRUM_BRIDGE_TAPS]; /* slot 1 first */
    uint8_t reserved_92[32];
    uint16_t pilot_tones[LIBBB_SPECTRUM_PILOTS];
    /* SNR values are signed bytes, -128 to 127. The arrays follow each other without gaps,
       downstream before upstream, at steps of 512: 156, 668, 1180 and so on. */
    int8_t act_snr_ds[LIBBB_SPECTRUM_GROUPS];
    int8_t act_snr_us[LIBBB_SPECTRUM_GROUPS];
    int8_t min_snr_ds[LIBBB_SPECTRUM_GROUPS];
    int8_t min_snr_us[LIBBB_SPECTRUM_GROUPS];
    int8_t max_snr_ds[LIBBB_SPECTRUM_GROUPS];
    int8_t max_snr_us[LIBBB_SPECTRUM_GROUPS];
    /* From here on the elements are unsigned. They are still one byte wide, so the 512-byte steps
       continue: 156 + 6 * 512 = 3228. */
    uint8_t act_bits_ds[LIBBB_SPECTRUM_GROUPS];
    uint8_t act_bits_us[LIBBB_SPECTRUM_GROUPS];
    uint8_t min_bits_ds[LIBBB_SPECTRUM_GROUPS];
    uint8_t min_bits_us[LIBBB_SPECTRUM_GROUPS];
    uint8_t max_bits_ds[LIBBB_SPECTRUM_GROUPS];
    uint8_t max_bits_us[LIBBB_SPECTRUM_GROUPS];
    /* Applies to bands_ds and bands_us alike, each with LIBBB_SPECTRUM_BANDS entries. Index 5 of
       bands_ds would already lie at 6322, in the reserved bytes before bands_us. */
    uint16_t band_count; /* one count for both directions */
    libbb_dsl_band_t bands_ds[LIBBB_SPECTRUM_BANDS];
    /* Alignment alone would not create this gap: without these two bytes bands_us would start at
       6322 instead of 6324. */
    uint8_t reserved_6322[2];
    libbb_dsl_band_t bands_us[LIBBB_SPECTRUM_BANDS];
    /* Unlike the pilots and bands, these entries come without a count field in the record. */
    uint16_t rfi_tones[LIBBB_SPECTRUM_RFI_TONES];
} libbb_dsl_spectrum_info_t;

static_assert(sizeof(libbb_dsl_bridge_tap_t) == 16, "libbb_dsl_bridge_tap_t size");
static_assert(offsetof(libbb_dsl_bridge_tap_t, tone) == 0, "bridge_tap.tone");
static_assert(offsetof(libbb_dsl_bridge_tap_t, score) == 4, "bridge_tap.score");
static_assert(offsetof(libbb_dsl_bridge_tap_t, loss_ds) == 8, "bridge_tap.loss_ds");
static_assert(offsetof(libbb_dsl_bridge_tap_t, loss_us) == 12, "bridge_tap.loss_us");

static_assert(sizeof(libbb_dsl_band_t) == 4, "libbb_dsl_band_t size");
static_assert(offsetof(libbb_dsl_band_t, first_tone) == 0, "band.first_tone");
static_assert(offsetof(libbb_dsl_band_t, last_tone) == 2, "band.last_tone");

/* The last field ends at 6344 + 4 * 2 = 6352, a multiple of 4, so there is no tail padding either.
   A layout mismatch thus fails the build instead of showing up as shifted values at run time. */
static_assert(sizeof(libbb_dsl_spectrum_info_t) == 6352, "libbb_dsl_spectrum_info_t size");
static_assert(offsetof(libbb_dsl_spectrum_info_t, line_state) == 0, "spectrum.line_state");
static_assert(offsetof(libbb_dsl_spectrum_info_t, mode) == 4, "spectrum.mode");
static_assert(offsetof(libbb_dsl_spectrum_info_t, profile) == 5, "spectrum.profile");
static_assert(offsetof(libbb_dsl_spectrum_info_t, loss_ref_ds) == 8, "spectrum.loss_ref_ds");
static_assert(offsetof(libbb_dsl_spectrum_info_t, loss_ref_us) == 12, "spectrum.loss_ref_us");
/* Also guards reserved_16: without those 32 bytes this field would sit at 16. */
static_assert(offsetof(libbb_dsl_spectrum_info_t, tones_per_bat_value) == 48, "spectrum.tones_per_bat_value");
static_assert(offsetof(libbb_dsl_spectrum_info_t, bat_value_count) == 50, "spectrum.bat_value_count");
static_assert(offsetof(libbb_dsl_spectrum_info_t, pilot_count) == 52, "spectrum.pilot_count");
static_assert(offsetof(libbb_dsl_spectrum_info_t, snr_value_count) == 54, "spectrum.snr_value_count");
static_assert(offsetof(libbb_dsl_spectrum_info_t, tones_per_snr_value) == 56, "spectrum.tones_per_snr_value");
static_assert(offsetof(libbb_dsl_spectrum_info_t, bridge_taps) == 60, "spectrum.bridge_taps");
static_assert(offsetof(libbb_dsl_spectrum_info_t, pilot_tones) == 124, "spectrum.pilot_tones");
static_assert(offsetof(libbb_dsl_spectrum_info_t, act_snr_ds) == 156, "spectrum.act_snr_ds");
static_assert(offsetof(libbb_dsl_spectrum_info_t, act_snr_us) == 668, "spectrum.act_snr_us");
static_assert(offsetof(libbb_dsl_spectrum_info_t, min_snr_ds) == 1180, "spectrum.min_snr_ds");
static_assert(offsetof(libbb_dsl_spectrum_info_t, min_snr_us) == 1692, "spectrum.min_snr_us");
static_assert(offsetof(libbb_dsl_spectrum_info_t, max_snr_ds) == 2204, "spectrum.max_snr_ds");
static_assert(offsetof(libbb_dsl_spectrum_info_t, max_snr_us) == 2716, "spectrum.max_snr_us");
static_assert(offsetof(libbb_dsl_spectrum_info_t, act_bits_ds) == 3228, "spectrum.act_bits_ds");
static_assert(offsetof(libbb_dsl_spectrum_info_t, act_bits_us) == 3740, "spectrum.act_bits_us");
static_assert(offsetof(libbb_dsl_spectrum_info_t, min_bits_ds) == 4252, "spectrum.min_bits_ds");
static_assert(offsetof(libbb_dsl_spectrum_info_t, min_bits_us) == 4764, "spectrum.min_bits_us");
static_assert(offsetof(libbb_dsl_spectrum_info_t, max_bits_ds) == 5276, "spectrum.max_bits_ds");
static_assert(offsetof(libbb_dsl_spectrum_info_t, max_bits_us) == 5788, "spectrum.max_bits_us");
static_assert(offsetof(libbb_dsl_spectrum_info_t, band_count) == 6300, "spectrum.band_count");
static_assert(offsetof(libbb_dsl_spectrum_info_t, bands_ds) == 6302, "spectrum.bands_ds");
static_assert(offsetof(libbb_dsl_spectrum_info_t, bands_us) == 6324, "spectrum.bands_us");
static_assert(offsetof(libbb_dsl_spectrum_info_t, rfi_tones) == 6344, "spectrum.rfi_tones");

#endif
