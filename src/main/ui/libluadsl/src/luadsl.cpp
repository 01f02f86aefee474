/* Module entry, registration, unload and the diagnostic log. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include "luadsl_internal.h"
#include "luadsl_queries.h"

extern "C" {
// Stays null until luaopen_libluadsl opens the log; while it is null, luadsl_log_err drops its
// messages.
LUADSL_API FILE *g_lib_lua_dsl_LoggingFD = nullptr;
LUADSL_API int luaopen_libluadsl(lua_State *L);
}

// One handle for the whole process, replaced on each load and null after a failed open.
libbb_handle_t *g_libbb_handle = nullptr;

/* The module's Lua functions, in registration order. */
static const luaL_Reg luadsl_functions[] = {
    {"getErrorCounters", luadsl_lua_getErrorCounters},
    {"getNegotiatedValues", luadsl_lua_getNegotiatedValues},
    {"getOverviewStatus", luadsl_lua_getOverviewStatus},
    {"getEquipmentInfo", luadsl_lua_getEquipmentInfo},
    {"getSpectrum", luadsl_lua_getSpectrum},
    {"getSmartDsl", luadsl_lua_getSmartDsl},
    {"getDrDsl", luadsl_lua_getDrDsl},
    {"getLongTimeStats", luadsl_lua_getLongTimeStats},
    {"getBondedInfo", luadsl_lua_getBondedInfo},
    {"getDpmStatus", luadsl_lua_getDpmStatus},
    {"setDpmStatus", luadsl_lua_setDpmStatus},
    {"setPsdMode", luadsl_lua_setPsdMode},
    {nullptr, nullptr},
};

// Writes a prefix, the formatted message and a newline. The arguments must match the printf-style
// format.
void luadsl_log_err(const char *tag, const char *format, ...)
{
    FILE *log = g_lib_lua_dsl_LoggingFD;
    if (log == nullptr)
        return;

    struct timeval now;
    if (gettimeofday(&now, nullptr) == 0) {
        struct tm local;
        time_t seconds = now.tv_sec;
        if (localtime_r(&seconds, &local) == nullptr)
            memset(&local, 0, sizeof local); /* prints as 1900-01-00T00:00:00 */
        // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024-03.
        fprintf(log, "[%04d-%02d-%02dT%02d:%02d:%02d] [%s][ERR]", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec, tag);
    } else {
        // Without a clock reading the message is still logged, only with no timestamp.
        fprintf(log, "[lib_lua_dsl %s][ERR]", tag);
    }
    va_list args;
    va_start(args, format);
    vfprintf(log, format, args);
    va_end(args);
    fputc('\n', log);
    // Flushed per message, so a line is handed to the system even if the process dies right after.
    fflush(log);
}

int luaopen_libluadsl(lua_State *L)
{
    // A stream that is already open is kept, so repeated loads do not open the file again. If it
    // cannot be opened, the whole process exits, not just this load.
    if (g_lib_lua_dsl_LoggingFD == nullptr) {
        g_lib_lua_dsl_LoggingFD = fopen(LUADSL_LOG_PATH, "a");
        if (g_lib_lua_dsl_LoggingFD == nullptr)
            exit(LUADSL_LOG_EXIT_STATUS);
    }

    // Leaves the module table on top of the stack, which is what `return 1` hands to Lua. It runs
    // before the open, so the functions are registered even when libbb_open fails.
    luaL_register(L, "luadsl", luadsl_functions);

    /* A handle left by an earlier load in this process is closed, not leaked. */
    if (g_libbb_handle != nullptr) {
        libbb_close(g_libbb_handle);
        g_libbb_handle = nullptr;
    }
    g_libbb_handle = libbb_open("luadsl");
    if (g_libbb_handle != nullptr)
        return 1;

    LUADSL_LOG_ERR("MAIN", "%s: Initializing libbb failed", "luaopen_libluadsl");
    return 0;
}

// Runs when the library is unloaded or the process exits. Both globals are reset to null, so a
// later luadsl_log_err returns early instead of using a closed stream.
__attribute__((destructor)) static void luadsl_unload(void)
{
    libbb_close(g_libbb_handle);
    g_libbb_handle = nullptr;
    if (g_lib_lua_dsl_LoggingFD != nullptr) {
        fclose(g_lib_lua_dsl_LoggingFD);
        g_lib_lua_dsl_LoggingFD = nullptr;
    }
}
