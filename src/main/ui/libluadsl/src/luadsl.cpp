/* Module entry, registration, unload and the diagnostic log. */
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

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

/* Opens the log for appending, created with mode 0640, without following a
 * link: the directory may be writable by others, who could plant a link
 * there to a file of their choice. O_NOFOLLOW refuses a symbolic link, and
 * the open file must be a regular file with no other name (a hard link);
 * O_NONBLOCK keeps the open of a FIFO from waiting for a reader. Gives the
 * stream; NULL with *refused set when something else is at the path (the
 * module then loads without a log), NULL alone when no file can be opened
 * there at all. */
static FILE *open_log(bool *refused)
{
    *refused = false;
    const int fd =
        open(LUADSL_LOG_PATH, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0640);
    struct stat st;
    if (fd < 0) {
        *refused = lstat(LUADSL_LOG_PATH, &st) == 0 && !S_ISREG(st.st_mode);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || flags < 0) {
        close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
        close(fd);
        *refused = true;
        return nullptr;
    }
    FILE *log = fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(fd, "a") : nullptr;
    if (log == nullptr)
        close(fd);
    return log;
}

int luaopen_libluadsl(lua_State *L)
{
    if (g_lib_lua_dsl_LoggingFD == nullptr) {
        bool refused = false;
        g_lib_lua_dsl_LoggingFD = open_log(&refused);
        if (g_lib_lua_dsl_LoggingFD == nullptr && !refused)
            exit(LUADSL_LOG_EXIT_STATUS);
    }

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
