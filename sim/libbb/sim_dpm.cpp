/* Built-in simulated DPM status: measurements of the line while PLC devices
 * in the home send.
 *
 * In showtime slot 0 holds the last, finished measurement and slot 1 the
 * running one; slots 2 and 3 are empty. The last one saw a device interfere
 * (margin and rate down); the current one runs after it was configured away.
 * Retransmission corrects what the device destroys, so the CRC errors stay
 * at the line's rate. Out of showtime nothing is measured: the last
 * measurement is the one that ended with the loss of sync. The profile says
 * how many of the three devices are there; ADSL bands lie below the PLC
 * band, so there a single device does not interfere. */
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
    uint32_t meas_time;   /* seconds measured so far */
    uint32_t rate_loss;   /* per mille of the rate lost to an interfering device */
    int16_t margin_delta; /* tenths of a dB against the line's margin */
    uint8_t snr;
    sim_plc_device_t devices[3];
} sim_dpm_slot_t;

// clang-format off
static const sim_dpm_slot_t k_dpm_slots[] = {
    /* last: a device lost half way through, one interfering */
    {0, 3600, 19, -14, 38,
     {{0, false, true, 0, 0x00010001u, false}, {1, true, false, 4, 0, false}, {2, false, false, 0, 0, true}}},
    /* current: the interferer is configured away, margin back to normal */
    {1, 900, 0, 3, 41,
     {{0, false, true, 0, 0x00010001u, false}, {1, false, false, 4, 0x00000002u, false}, {2, false, false, 12, 0, false}}},
};
// clang-format on

static void fill_slot(const sim_profile_t *p, const sim_dpm_slot_t *row, bool ends_with_sync_loss,
                      libbb_dpm_measurement_t *slot)
{
    /* The line as it was measured: rates and margin of showtime. */
    const uint32_t rate = p->rate_ds;
    bool interfered = false;
    for (int i = 0; i < p->plc_devices && i < 3; ++i)
        interfered = interfered || row->devices[i].interfering;

    slot->meas_enabled = 1;
    slot->meas_time = row->meas_time;
    slot->dsl_syncloss = ends_with_sync_loss ? 1 : 0;
    const sim_line_t line = sim_line_of(p, 0);
    slot->dsl_crc_ds = line.crc_ds * (row->meas_time / 60u) / 100u;
    slot->dsl_datarate_ds = interfered ? rate - rate / 1000u * row->rate_loss : rate;
    slot->dsl_snr_margin_ds =
        static_cast<int16_t>(p->margin_ds + (interfered || row->margin_delta > 0 ? row->margin_delta : 0));
    slot->dsl_snr = row->snr;
    for (int i = 0; i < p->plc_devices && i < 3; ++i) {
        const sim_plc_device_t &d = row->devices[i];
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
            entry->entry_value = 27; /* retransmissions while the device sent */
        }
    }
}

int sim_fill_dpm(const sim_profile_t *p, libbb_dpm_status_t *record)
{
    memset(record, 0, sizeof *record);
    const bool showtime = p->line_state == SIM_STATE_SHOWTIME;
    record->last_slot = 0;
    record->current_slot = 1;
    /* Both texts fit their fields with their NUL. */
    snprintf(record->ui_ctrl_state, sizeof record->ui_ctrl_state, "%s", showtime ? "RUNNING" : "WAITING_FOR_SHOWTIME");
    snprintf(record->ui_error, sizeof record->ui_error, "%s", "NO_ERROR");
    fill_slot(p, &k_dpm_slots[0], !showtime, &record->slots[k_dpm_slots[0].slot]);
    if (showtime)
        fill_slot(p, &k_dpm_slots[1], false, &record->slots[k_dpm_slots[1].slot]);
    return 1;
}
