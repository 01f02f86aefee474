/* The built-in English catalog: the texts a UI shows for the module's ids. */
#include <stddef.h>

#include "catalog.h"

struct catalog_entry {
    int id;
    const char *text;
};

static constexpr catalog_entry k_catalog[] = {
    /* negotiated values: titles */
    {3701, "Minimum data rate"},
    {3702, "Minimum reserved data rate"},
    {3703, "Maximum data rate"},
    {3704, "Attainable data rate"},
    {3705, "Expected throughput"},
    {3706, "Seamless rate adaptation"},
    {3707, "Latency"},
    {3708, "Impulse noise protection (INP)"},
    {3709, "Retransmission (G.INP)"},
    {3710, "Signal-to-noise margin"},
    {3711, "Trellis coding"},
    {3712, "Line attenuation"},
    {3713, "Approximate line length"},
    {3714, "Signal attenuation"},
    {3715, "Profile"},
    {3716, "Line length class"},
    {3717, "Vectoring"},
    {3718, "Upstream PSD mask"},
    {3719, "G.994.1 tone set"},
    {3721, "Transmit power (dBm)"},
    {3722, "Fast rate adaptation (FRA)"},
    {3723, "Robust management channel (RMC)"},
    {3724, "Dynamic time assignment (DTA)"},
    {3725, "Low power mode"},
    {3726, "Bit swap"},
    /* error counters: block headings and rows */
    {3727, "Seconds with errors"},
    {3728, "Errored seconds (ES)"},
    {3729, "Severely errored seconds (SES)"},
    {3730, "Uncorrectable errors (CRC)"},
    {3731, "Errors corrected by retransmission"},
    {3732, "Errors not corrected by retransmission"},
    {3733, "Per minute"},
    {3734, "Total"},
    /* negotiated values: units */
    {3801, "kbit/s"},
    {3802, "m"},
    {3803, "dB"},
    {3804, "ms"},
    /* negotiated values: words */
    {3851, "yes"},
    {3852, "no"},
    {3853, "friendly"},
    {3854, "full"},
};

/* Looked up by direct index: every id lies within [k_first_id, k_last_id]. */
enum { k_first_id = 3701, k_last_id = 3854 };

struct catalog_index {
    const char *text[k_last_id - k_first_id + 1];
};

static constexpr catalog_index make_index()
{
    catalog_index index{};
    for (const catalog_entry &entry : k_catalog)
        index.text[entry.id - k_first_id] = entry.text; /* an id out of range does not compile */
    return index;
}

static constexpr catalog_index k_index = make_index();

const char *localize_catalog_text(int id)
{
    if (id < k_first_id || id > k_last_id)
        return nullptr;
    return k_index.text[id - k_first_id];
}
