/* Built-in equipment record: the exchange identified itself in the handshake
 * (selector 1) with the vendor letters "SIMU" and version 1.8; the letters
 * are the code's bytes as they lie in the record. The DSLAM identifier comes
 * over the overhead channel, so only in showtime; before the handshake
 * (no cable) nothing is known of the exchange. The modem's own DP version is
 * always there. */
#include <string.h>

#include "sim_line.h"

int sim_fill_equipment(const sim_profile_t *p, libbb_dsl_equipment_info_t *record)
{
    strncpy(record->dp_version, "DP 2.3.1", sizeof record->dp_version);
    if (p->line_state < SIM_STATE_HS)
        return LIBBB_SUCCESS; /* selector 0: no identification received */
    record->vendor_selector = 1;
    memcpy(&record->vendor_code, "SIMU", sizeof record->vendor_code);
    record->vendor_version_raw[0] = 1;
    record->vendor_version_raw[1] = 8;
    if (p->line_state == SIM_STATE_SHOWTIME)
        strncpy(record->dslam_id, "DSLAM-17", sizeof record->dslam_id);
    return LIBBB_SUCCESS;
}
