/* Broadband status library (libbb.so.1): handle and status calls.
 *
 * Every status call takes the handle, the caller's record, the two constants
 * LIBBB_ARG_A and LIBBB_ARG_B and, for per-line calls, the zero-based line
 * index. It returns 1 when it filled the record; anything else is a failure.
 * The caller owns, clears and presets the record. A NULL handle makes every
 * call fail. */
#ifndef LIBBB_H
#define LIBBB_H

#include "libbb_bonded.h"
#include "libbb_dpm.h"
#include "libbb_dr_smart.h"
#include "libbb_equipment.h"
#include "libbb_error_counter.h"
#include "libbb_longtime.h"
#include "libbb_negotiated.h"
#include "libbb_overview.h"
#include "libbb_spectrum.h"
#include "platform_api.h"

#define LIBBB_ARG_A 3000
#define LIBBB_ARG_B 5000
#define LIBBB_SUCCESS 1

PLATFORM_EXTERN_C_BEGIN

typedef struct libbb_handle libbb_handle_t;

PLATFORM_API libbb_handle_t *libbb_open(const char *client_name);
PLATFORM_API void libbb_close(libbb_handle_t *handle);

PLATFORM_API int libbb_get_dsl_overview_status(libbb_handle_t *handle, libbb_dsl_overview_status_t *record, int a,
                                               int b, int line_index);
PLATFORM_API int libbb_get_dsl_bonded_info(libbb_handle_t *handle, libbb_dsl_bonded_info_t *record, int a, int b);
PLATFORM_API int libbb_get_dsl_negotiated_info(libbb_handle_t *handle, libbb_dsl_negotiated_info_t *record, int a,
                                               int b);
PLATFORM_API int libbb_get_dsl_error_counter_info(libbb_handle_t *handle, libbb_dsl_error_counter_info_t *record, int a,
                                                  int b);
PLATFORM_API int libbb_get_dsl_spectrum_info(libbb_handle_t *handle, libbb_dsl_spectrum_info_t *record, int a, int b,
                                             int line_index);
PLATFORM_API int libbb_get_dsl_longtime_stats(libbb_handle_t *handle, libbb_dsl_longtime_stats_t *record, int a, int b,
                                              int line_index);
PLATFORM_API int libbb_get_dsl_equipment_info(libbb_handle_t *handle, libbb_dsl_equipment_info_t *record, int a, int b);
PLATFORM_API int libbb_get_dsl_dr_info(libbb_handle_t *handle, libbb_dsl_dr_info_t *record, int a, int b,
                                       int line_index);
PLATFORM_API int libbb_get_dsl_smart_status(libbb_handle_t *handle, libbb_dsl_smart_status_t *record, int a, int b,
                                            int line_index);
PLATFORM_API int libbb_get_dpm_status(libbb_handle_t *handle, libbb_dpm_status_t *record, int a, int b);

PLATFORM_EXTERN_C_END

#endif
