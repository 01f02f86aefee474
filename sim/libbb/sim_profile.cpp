/* The simulated line profiles, one row each. The first row is the default.
 *
 * A row gives the line as it is now (state, time in that state) and the line
 * as it trains: technology, rates, margins, loop and retransmission of
 * line 1. A line out of showtime reports no mode, rates or margins; its row
 * still says what it was before it dropped, for the records that keep
 * history (long-time statistics, DPM). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "libbb_sim.h"
#include "sim_line.h"

#define ANNEX_NONE 0
#define ANNEX_B 2
#define ANNEX_J 16
#define DS SIM_RTX_DS
#define US SIM_RTX_US

// clang-format off
static const sim_profile_t k_profiles[] = {
    /* name, state, seconds in it, mode, profile, annex, vectoring, US PSD mask,
     * rate DS, US, attainable DS, US (kbit/s), margin DS, US (0.1 dB), loop (m),
     * retransmission of line 1, line 2, lines, PLC devices */
    {"vdsl2-17a", 6, 5400, 7, 7, ANNEX_B, true, 0,
     109999, 39999, 116200, 42100, 64, 66, 420, {DS, 0}, 1, 3},
    {"vdsl2-35b", 6, 259200, 7, 9, ANNEX_B, true, 0,
     292000, 46720, 312800, 49900, 68, 66, 250, {DS | US, 0}, 1, 3},
    {"adsl2plus-annex-b", 6, 1209600, 6, 0, ANNEX_B, false, 0,
     13824, 1152, 14980, 1268, 78, 92, 1850, {0, 0}, 1, 1},
    {"adsl2plus-annex-j", 6, 604800, 6, 0, ANNEX_J, false, 56,
     16384, 2560, 18240, 2816, 71, 64, 960, {DS, 0}, 1, 1},
    {"gfast-212a", 6, 172800, 8, 33, ANNEX_NONE, true, 0,
     912400, 228100, 1043000, 262000, 61, 63, 80, {DS | US, 0}, 1, 3},
    /* a bonded pair: only line 1 retransmits (and has the optional counters) */
    {"two-lines", 6, 5400, 7, 7, ANNEX_B, true, 0,
     54800, 11200, 61400, 12900, 72, 75, 610, {DS, 0}, 2, 3},
    /* the default line back in handshake 12 s after it dropped */
    {"training", 4, 12, 7, 7, ANNEX_B, true, 0,
     109999, 39999, 116200, 42100, 64, 66, 420, {DS, 0}, 1, 3},
    /* the default line with the cable pulled two and a half hours ago */
    {"no-cable", 2, 9000, 7, 7, ANNEX_B, true, 0,
     109999, 39999, 116200, 42100, 64, 66, 420, {DS, 0}, 1, 3},
};
// clang-format on

#define SIM_PROFILE_COUNT (sizeof k_profiles / sizeof k_profiles[0])

/* The first unknown name is reported once per process; every status call
 * fails with it. */
static void report_unknown(const char *name)
{
    static bool reported;
    if (reported)
        return;
    reported = true;
    char known[256] = "";
    size_t used = 0;
    for (size_t i = 0; i < SIM_PROFILE_COUNT && used < sizeof known; ++i) {
        int n = snprintf(known + used, sizeof known - used, "%s%s", i == 0 ? "" : ", ", k_profiles[i].name);
        if (n < 0)
            break;
        used += static_cast<size_t>(n);
    }
    fprintf(stderr,
            "libbb (simulated line): unknown profile '%s' in LIBBB_SIM_PROFILE, every status call fails; "
            "known profiles: %s\n",
            name, known);
    fflush(stderr);
}

const sim_profile_t *sim_current_profile(void)
{
    const char *name = getenv("LIBBB_SIM_PROFILE");
    if (name == nullptr || *name == '\0')
        return &k_profiles[0];
    for (const sim_profile_t &profile : k_profiles)
        if (strcmp(profile.name, name) == 0)
            return &profile;
    report_unknown(name);
    return nullptr;
}

const char *libbb_sim_profile_name(int index)
{
    return index >= 0 && static_cast<size_t>(index) < SIM_PROFILE_COUNT ? k_profiles[index].name : nullptr;
}

int sim_line_count(const sim_profile_t *profile)
{
    return profile->lines < 1 ? 1 : profile->lines > SIM_MAX_LINES ? SIM_MAX_LINES : profile->lines;
}

/* A second line of a pair: 4 % less rate, half a dB less margin, 35 m more
 * cable, and a minute less in showtime. */
static uint32_t second_line_rate(uint32_t rate) { return rate - rate / 100 * 4; }

/* LIBBB_SIM_STATE_SINCE=T (seconds since the epoch): the line has been in
 * its state since T, so its time in it grows with the clock as a real line's
 * does (a T in the future counts as now). Otherwise the profile's fixed
 * seconds. */
static uint32_t sim_state_seconds(const sim_profile_t *p)
{
    const char *since = getenv("LIBBB_SIM_STATE_SINCE");
    if (since == nullptr || *since == '\0')
        return p->state_seconds;
    char *end = nullptr;
    const long long start = strtoll(since, &end, 10);
    const long long now = static_cast<long long>(time(nullptr));
    if (end == since || *end != '\0' || start >= now)
        return 0;
    /* compared before the subtraction: a start far in the past (strtoll
     * gives LLONG_MIN past its range) would overflow now - start */
    return start < now - INT32_MAX ? static_cast<uint32_t>(INT32_MAX) : static_cast<uint32_t>(now - start);
}

sim_line_t sim_line_of(const sim_profile_t *p, int line_index)
{
    sim_line_t line;
    memset(&line, 0, sizeof line);
    const bool second = line_index > 0;
    const uint8_t rtx = p->rtx[second ? 1 : 0];
    line.showtime = p->line_state == SIM_STATE_SHOWTIME;
    line.state_seconds = sim_state_seconds(p);
    if (second && line.showtime && line.state_seconds > 60)
        line.state_seconds -= 60;
    line.loop_m = static_cast<int16_t>(p->loop_m + (second ? 35 : 0));
    line.rtx_ds = (rtx & SIM_RTX_DS) != 0;
    line.rtx_us = (rtx & SIM_RTX_US) != 0;

    /* Retransmission leaves few CRC errors; ADSL without it has the most. A
     * second line of a pair has twice the errors. */
    const uint32_t factor = second ? 2 : 1;
    line.crc_ds = factor * (line.rtx_ds ? 8 : p->mode <= SIM_MODE_ADSL2PLUS ? 45 : 30);
    line.crc_us = factor * (line.rtx_us ? 2 : 10);
    line.rtx_corrected_ds = line.rtx_ds ? factor * 4250 : 0;
    line.rtx_corrected_us = line.rtx_us ? factor * 310 : 0;
    line.rtx_uncorrected_ds = line.rtx_ds ? factor * 2 : 0;
    line.rtx_uncorrected_us = line.rtx_us ? factor * 1 : 0;
    if (!line.showtime)
        return line;
    line.rate_ds = second ? second_line_rate(p->rate_ds) : p->rate_ds;
    line.rate_us = second ? second_line_rate(p->rate_us) : p->rate_us;
    line.attainable_ds = second ? second_line_rate(p->attainable_ds) : p->attainable_ds;
    line.attainable_us = second ? second_line_rate(p->attainable_us) : p->attainable_us;
    line.margin_ds = static_cast<int16_t>(p->margin_ds - (second ? 5 : 0));
    line.margin_us = static_cast<int16_t>(p->margin_us - (second ? 5 : 0));
    return line;
}
