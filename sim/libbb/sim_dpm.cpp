/* Built-in simulated DPM status: a finished measurement in slot 0 (the last
 * one) and a running one in slot 1 (the current one), with three PLC devices
 * seen. Slots 2 and 3 are empty. */
#include <stdio.h>
#include <string.h>

#include "sim_line.h"

/* Device flags of one slot, at most one row per device. */
typedef struct sim_plc_device {
    int index;
    bool interfering;
    bool configurable;       /* by its own flag */
    uint8_t candidate_level; /* 0: no candidate; else candidate at this level */
    uint32_t configured_value;
    bool lost;
} sim_plc_device_t;

typedef struct sim_dpm_slot {
    int slot;
    uint32_t meas_time;       /* seconds measured so far */
    uint32_t syncloss;
    uint32_t crc_ds;
    uint32_t rate_loss_kbit;  /* below the line's actual rate */
    int16_t margin_delta;     /* tenths of a dB against 6.0 dB */
    uint8_t snr;
    sim_plc_device_t devices[3];
} sim_dpm_slot_t;

static const sim_dpm_slot_t k_dpm_slots[] = {
    /* last: a device lost half way through, one interfering */
    {0, 3600, 1, 214, 2100, -14, 38,
     {{0, false, true, 0, 0x00010001u, false}, {1, true, false, 4, 0, false}, {2, false, false, 0, 0, true}}},
    /* current: the interferer is configured away, margin back to normal */
    {1, 900, 0, 12, 150, 3, 41,
     {{0, false, true, 0, 0x00010001u, false}, {1, false, false, 4, 0x00000002u, false}, {2, false, false, 12, 0, false}}},
};

static void fill_slot(const sim_profile_t *p, const sim_dpm_slot_t *row, libbb_dpm_measurement_t *slot)
{
    slot->meas_enabled = 1;
    slot->meas_time = row->meas_time;
    slot->dsl_syncloss = row->syncloss;
    slot->dsl_crc_ds = row->crc_ds;
    slot->dsl_datarate_ds = p->rate_ds > row->rate_loss_kbit ? p->rate_ds - row->rate_loss_kbit : 0;
    slot->dsl_snr_margin_ds = static_cast<int16_t>(60 + row->margin_delta);
    slot->dsl_snr = row->snr;
    for (const sim_plc_device_t &d : row->devices) {
        libbb_dpm_plc_device_t *device = &slot->plc_devices[d.index];
        device->configurable = d.configurable ? 1 : 0;
        device->configurable_candidate = d.candidate_level != 0 ? 1 : 0;
        device->configurable_level = d.candidate_level;
        device->configured_value = d.configured_value;
        device->configured = d.configured_value != 0 ? 1 : 0;
        device->lost = d.lost ? 1 : 0;
        if (d.interfering) {
            libbb_dpm_interference_t *entry = &slot->interference[d.index];
            entry->device_mask = 1u << (d.index + 16);
            entry->entry_value = 27; /* CRC errors seen while the device sent */
        }
    }
}

int sim_fill_dpm(const sim_profile_t *p, libbb_dpm_status_t *record)
{
    memset(record, 0, sizeof *record);
    record->last_slot = 0;
    record->current_slot = 1;
    /* Both texts fit their fields with their NUL. */
    snprintf(record->ui_ctrl_state, sizeof record->ui_ctrl_state, "%s", "RUNNING");
    snprintf(record->ui_error, sizeof record->ui_error, "%s", "NO_ERROR");
    for (const sim_dpm_slot_t &row : k_dpm_slots)
        fill_slot(p, &row, &record->slots[row.slot]);
    return 1;
}
