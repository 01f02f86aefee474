/* Record of the DPM status call: fixed layout, little-endian.
 *
 * A 112-byte header (slot indices and two texts of the measurement control)
 * followed by four measurement slots. Bytes without a name are reserved:
 * the module does not read them. */
#ifndef LIBBB_DPM_H
#define LIBBB_DPM_H

#include <stddef.h>
#include <stdint.h>

#define LUADSL_DPM_SLOTS 4
#define LUADSL_DPM_PLC_DEVICES 16
#define LIBBB_DPM_TEXT_SIZE 32

/* One interference entry per PLC device. Entry k tests bits k and k + 16 of
 * its mask. */
typedef struct libbb_dpm_interference {
    uint32_t device_mask;
    uint32_t entry_value; /* nonzero: the entry counts */
} libbb_dpm_interference_t;

static_assert(sizeof(libbb_dpm_interference_t) == 8, "libbb_dpm_interference_t size");
static_assert(offsetof(libbb_dpm_interference_t, device_mask) == 0, "device_mask offset");
static_assert(offsetof(libbb_dpm_interference_t, entry_value) == 4, "entry_value offset");

/* One PLC device as the measurement saw it. */
typedef struct libbb_dpm_plc_device {
    uint8_t reserved_0[34];
    uint8_t configurable_level; /* a candidate is configurable at 9 or less */
    uint8_t reserved_35[37];
    uint8_t configurable_candidate;
    uint8_t configured;
    uint8_t configurable;
    uint8_t reserved_75[1];
    uint32_t configured_value; /* nonzero counts as configured */
    uint8_t reserved_80[32];
    uint8_t lost;
    uint8_t reserved_113[83];
} libbb_dpm_plc_device_t;

static_assert(sizeof(libbb_dpm_plc_device_t) == 196, "libbb_dpm_plc_device_t size");
static_assert(offsetof(libbb_dpm_plc_device_t, configurable_level) == 34, "configurable_level offset");
static_assert(offsetof(libbb_dpm_plc_device_t, configurable_candidate) == 72, "configurable_candidate offset");
static_assert(offsetof(libbb_dpm_plc_device_t, configured) == 73, "configured offset");
static_assert(offsetof(libbb_dpm_plc_device_t, configurable) == 74, "configurable offset");
static_assert(offsetof(libbb_dpm_plc_device_t, configured_value) == 76, "configured_value offset");
static_assert(offsetof(libbb_dpm_plc_device_t, lost) == 112, "lost offset");

/* One measurement slot. */
typedef struct libbb_dpm_measurement {
    uint8_t reserved_0[240];
    uint8_t meas_enabled;
    uint8_t reserved_241[3];
    uint32_t meas_time;
    uint8_t reserved_248[8];
    uint32_t dsl_syncloss;
    uint32_t dsl_crc_ds;
    uint32_t dsl_datarate_ds;
    int16_t dsl_snr_margin_ds;
    uint8_t dsl_snr;
    uint8_t reserved_271[1];
    libbb_dpm_interference_t interference[LUADSL_DPM_PLC_DEVICES];
    libbb_dpm_plc_device_t plc_devices[LUADSL_DPM_PLC_DEVICES];
} libbb_dpm_measurement_t;

static_assert(sizeof(libbb_dpm_measurement_t) == 3536, "libbb_dpm_measurement_t size");
static_assert(offsetof(libbb_dpm_measurement_t, meas_enabled) == 240, "meas_enabled offset");
static_assert(offsetof(libbb_dpm_measurement_t, meas_time) == 244, "meas_time offset");
static_assert(offsetof(libbb_dpm_measurement_t, dsl_syncloss) == 256, "dsl_syncloss offset");
static_assert(offsetof(libbb_dpm_measurement_t, dsl_crc_ds) == 260, "dsl_crc_ds offset");
static_assert(offsetof(libbb_dpm_measurement_t, dsl_datarate_ds) == 264, "dsl_datarate_ds offset");
static_assert(offsetof(libbb_dpm_measurement_t, dsl_snr_margin_ds) == 268, "dsl_snr_margin_ds offset");
static_assert(offsetof(libbb_dpm_measurement_t, dsl_snr) == 270, "dsl_snr offset");
static_assert(offsetof(libbb_dpm_measurement_t, interference) == 272, "interference offset");
static_assert(offsetof(libbb_dpm_measurement_t, plc_devices) == 400, "plc_devices offset");

typedef struct libbb_dpm_status {
    uint8_t reserved_0[40];
    uint32_t current_slot;                   /* slot of the current measurement, 0 to 3 */
    uint32_t last_slot;                      /* slot of the last measurement, 0 to 3 */
    char ui_ctrl_state[LIBBB_DPM_TEXT_SIZE]; /* NUL-terminated within the field, or full */
    char ui_error[LIBBB_DPM_TEXT_SIZE];
    libbb_dpm_measurement_t slots[LUADSL_DPM_SLOTS];
} libbb_dpm_status_t;

static_assert(sizeof(libbb_dpm_status_t) == 14256, "libbb_dpm_status_t size");
static_assert(offsetof(libbb_dpm_status_t, current_slot) == 40, "current_slot offset");
static_assert(offsetof(libbb_dpm_status_t, last_slot) == 44, "last_slot offset");
static_assert(offsetof(libbb_dpm_status_t, ui_ctrl_state) == 48, "ui_ctrl_state offset");
static_assert(offsetof(libbb_dpm_status_t, ui_error) == 80, "ui_error offset");
static_assert(offsetof(libbb_dpm_status_t, slots) == 112, "slots offset");

#endif
