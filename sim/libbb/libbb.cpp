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
 *                       profile chosen by LIBBB_SIM_PROFILE.
 * LIBBB_SIM_TRACE=F     every call appends a TAB-separated line to F.
 * A NULL handle makes every status call return 0 without reading anything. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
static int serve_from_dir(const char *dir, const char *call, void *record, size_t size, bool per_line,
                          int line_index)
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

/* Common path of every status call: trace, NULL handle, file override. Returns
 * true with *rc set when the call is answered here; false leaves it to the
 * built-in simulated line. */
static bool serve_common(const char *call, libbb_handle_t *handle, void *record, size_t size, int a, int b,
                         bool per_line, int line_index, int *rc)
{
    char name[16];
    handle_name(handle, name);
    if (per_line)
        sim_trace("libbb_get_%s\t%s\t%d\t%d\t%d", call, name, a, b, line_index);
    else
        sim_trace("libbb_get_%s\t%s\t%d\t%d", call, name, a, b);

    if (handle == nullptr || record == nullptr) {
        *rc = 0;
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
 * call for a line the profile does not have fails too. */
#define SIM_PER_LINE_CALL(call, type, filler)                                                            \
    int libbb_get_##call(libbb_handle_t *handle, type *record, int a, int b, int line_index)             \
    {                                                                                                    \
        int rc = 0;                                                                                      \
        if (serve_common(#call, handle, record, sizeof *record, a, b, true, line_index, &rc))           \
            return rc;                                                                                   \
        const sim_profile_t *profile = sim_current_profile();                                            \
        if (profile == nullptr || line_index < 0 || line_index >= sim_line_count(profile))               \
            return 0;                                                                                    \
        return filler(profile, record, line_index);                                                      \
    }

#define SIM_CALL(call, type, filler)                                                                     \
    int libbb_get_##call(libbb_handle_t *handle, type *record, int a, int b)                             \
    {                                                                                                    \
        int rc = 0;                                                                                      \
        if (serve_common(#call, handle, record, sizeof *record, a, b, false, 0, &rc))                   \
            return rc;                                                                                   \
        const sim_profile_t *profile = sim_current_profile();                                            \
        return profile == nullptr ? 0 : filler(profile, record);                                         \
    }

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
