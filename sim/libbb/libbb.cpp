/* Stand-in broadband status library (libbb.so.1).
 *
 * LIBBB_SIM_OPEN=fail   libbb_open returns NULL.
 * LIBBB_SIM_DIR=D       status call X (libbb_get_X) copies D/X.I.bin, else
 *                       D/X.bin, over the start of the record (per-line
 *                       calls with index I; "-1" for -1; the others only
 *                       X.bin) and returns the integer in X.I.rc / X.rc, or
 *                       1 without one. Without a .bin the record is left
 *                       alone and the call returns the .rc value, or 0.
 * otherwise             the built-in simulated line (sim_line.h) answers,
 *                       profile chosen by LIBBB_SIM_PROFILE; with
 *                       LIBBB_SIM_STATE_SINCE=T (seconds since the epoch)
 *                       its time in its state is the time since T.
 * LIBBB_SIM_TRACE=F     every call appends a TAB-separated line to F.
 * A NULL handle makes every status call return 0 without reading anything.
 * libbb_sim_inject (libbb_sim.h) serves a call from memory, before all else. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libbb_sim.h"
#include "sim_line.h"
#include "sim_trace.h"

struct libbb_handle {
    unsigned id;
};

static unsigned g_open_count;

static void handle_name(const libbb_handle_t *handle, char (&name)[16])
{
    if (handle == nullptr)
        snprintf(name, sizeof name, "null");
    else
        snprintf(name, sizeof name, "h%u", handle->id);
}

libbb_handle_t *libbb_open(const char *client_name)
{
    ++g_open_count;
    const char *mode = getenv("LIBBB_SIM_OPEN");
    libbb_handle_t *handle = nullptr;
    if (mode == nullptr || strcmp(mode, "fail") != 0) {
        handle = static_cast<libbb_handle_t *>(malloc(sizeof *handle));
        if (handle != nullptr)
            handle->id = g_open_count;
    }
    char name[16];
    handle_name(handle, name);
    sim_trace("libbb_open\t%s\t%s", client_name != nullptr ? client_name : "(null)", name);
    return handle;
}

void libbb_close(libbb_handle_t *handle)
{
    char name[16];
    handle_name(handle, name);
    sim_trace("libbb_close\t%s", name);
    free(handle);
}

/* Reads the integer of an .rc file; false when there is none. */
static bool read_rc(const char *path, int *rc)
{
    char text[32];
    long got = sim_read_file(path, text, sizeof text - 1);
    if (got < 0)
        return false;
    text[got] = '\0';
    *rc = static_cast<int>(strtol(text, nullptr, 10));
    return true;
}

/* Serves a call from LIBBB_SIM_DIR. `line_index` is used when `per_line`. */
static int serve_from_dir(const char *dir, const char *call, void *record, size_t size, bool per_line, int line_index)
{
    char bin[PATH_MAX];
    char rc_path[PATH_MAX];
    long got = -1;
    int rc = 0;
    bool have_rc = false;

    if (per_line) {
        snprintf(bin, sizeof bin, "%s/%s.%d.bin", dir, call, line_index);
        got = sim_read_file(bin, record, size);
        snprintf(rc_path, sizeof rc_path, "%s/%s.%d.rc", dir, call, line_index);
        have_rc = read_rc(rc_path, &rc);
    }
    if (got < 0) {
        snprintf(bin, sizeof bin, "%s/%s.bin", dir, call);
        got = sim_read_file(bin, record, size);
    }
    if (!have_rc) {
        snprintf(rc_path, sizeof rc_path, "%s/%s.rc", dir, call);
        have_rc = read_rc(rc_path, &rc);
    }
    if (have_rc)
        return rc;
    return got >= 0 ? LIBBB_SUCCESS : 0;
}

/* Records injected from memory, by call name. */
struct injected_record {
    const char *call;
    unsigned char *bytes;
    size_t size;
    int rc;
    bool set;
};

// clang-format off
static injected_record g_injected[] = {
    {"dsl_overview_status", nullptr, 0, 0, false},    {"dsl_bonded_info", nullptr, 0, 0, false},
    {"dsl_negotiated_info", nullptr, 0, 0, false},    {"dsl_error_counter_info", nullptr, 0, 0, false},
    {"dsl_spectrum_info", nullptr, 0, 0, false},      {"dsl_longtime_stats", nullptr, 0, 0, false},
    {"dsl_equipment_info", nullptr, 0, 0, false},     {"dsl_dr_info", nullptr, 0, 0, false},
    {"dsl_smart_status", nullptr, 0, 0, false},       {"dpm_status", nullptr, 0, 0, false},
};
// clang-format on

static injected_record *find_injected(const char *call)
{
    for (injected_record &entry : g_injected)
        if (strcmp(entry.call, call) == 0)
            return &entry;
    return nullptr;
}

int libbb_sim_inject(const char *call, const void *bytes, size_t size, int rc)
{
    injected_record *entry = call != nullptr ? find_injected(call) : nullptr;
    if (entry == nullptr)
        return -1;
    unsigned char *copy = static_cast<unsigned char *>(malloc(size > 0 ? size : 1));
    if (copy == nullptr)
        return -1;
    if (size > 0)
        memcpy(copy, bytes, size);
    free(entry->bytes);
    entry->bytes = copy;
    entry->size = size;
    entry->rc = rc;
    entry->set = true;
    return 0;
}

void libbb_sim_clear(void)
{
    for (injected_record &entry : g_injected) {
        free(entry.bytes);
        entry.bytes = nullptr;
        entry.size = 0;
        entry.set = false;
    }
}

/* Common path of every status call: trace, NULL handle, file override. Returns
 * true with *rc set when the call is answered here; false leaves it to the
 * built-in simulated line. */
static bool serve_common(const char *call, libbb_handle_t *handle, void *record, size_t size, int a, int b,
                         bool per_line, int line_index, int *rc)
{
    if (sim_tracing()) {
        char name[16];
        handle_name(handle, name);
        if (per_line)
            sim_trace("libbb_get_%s\t%s\t%d\t%d\t%d", call, name, a, b, line_index);
        else
            sim_trace("libbb_get_%s\t%s\t%d\t%d", call, name, a, b);
    }

    if (handle == nullptr || record == nullptr) {
        *rc = 0;
        return true;
    }
    const injected_record *injected = find_injected(call);
    if (injected != nullptr && injected->set) {
        memcpy(record, injected->bytes, injected->size < size ? injected->size : size);
        *rc = injected->rc;
        return true;
    }
    const char *dir = getenv("LIBBB_SIM_DIR");
    if (dir != nullptr && *dir != '\0') {
        *rc = serve_from_dir(dir, call, record, size, per_line, line_index);
        return true;
    }
    return false;
}

/* The built-in line: no profile (unknown name) fails every call; a per-line
 * call for a line the profile does not have fails too. The macros take a
 * record type, which cannot stand in parentheses. */
// NOLINTBEGIN(bugprone-macro-parentheses)
#define SIM_PER_LINE_CALL(call, type, filler)                                                 \
    int libbb_get_##call(libbb_handle_t *handle, type *record, int a, int b, int line_index)  \
    {                                                                                         \
        int rc = 0;                                                                           \
        if (serve_common(#call, handle, record, sizeof *record, a, b, true, line_index, &rc)) \
            return rc;                                                                        \
        const sim_profile_t *profile = sim_current_profile();                                 \
        if (profile == nullptr || line_index < 0 || line_index >= sim_line_count(profile))    \
            return 0;                                                                         \
        return filler(profile, record, line_index);                                           \
    }

#define SIM_CALL(call, type, filler)                                                  \
    int libbb_get_##call(libbb_handle_t *handle, type *record, int a, int b)          \
    {                                                                                 \
        int rc = 0;                                                                   \
        if (serve_common(#call, handle, record, sizeof *record, a, b, false, 0, &rc)) \
            return rc;                                                                \
        const sim_profile_t *profile = sim_current_profile();                         \
        return profile == nullptr ? 0 : filler(profile, record);                      \
    }
// NOLINTEND(bugprone-macro-parentheses)

SIM_PER_LINE_CALL(dsl_overview_status, libbb_dsl_overview_status_t, sim_fill_overview)
SIM_CALL(dsl_bonded_info, libbb_dsl_bonded_info_t, sim_fill_bonded)
SIM_CALL(dsl_negotiated_info, libbb_dsl_negotiated_info_t, sim_fill_negotiated)
SIM_CALL(dsl_error_counter_info, libbb_dsl_error_counter_info_t, sim_fill_error_counter)
SIM_PER_LINE_CALL(dsl_spectrum_info, libbb_dsl_spectrum_info_t, sim_fill_spectrum)
SIM_PER_LINE_CALL(dsl_longtime_stats, libbb_dsl_longtime_stats_t, sim_fill_longtime)
SIM_CALL(dsl_equipment_info, libbb_dsl_equipment_info_t, sim_fill_equipment)
SIM_PER_LINE_CALL(dsl_dr_info, libbb_dsl_dr_info_t, sim_fill_dr)
SIM_PER_LINE_CALL(dsl_smart_status, libbb_dsl_smart_status_t, sim_fill_smart)
SIM_CALL(dpm_status, libbb_dpm_status_t, sim_fill_dpm)
