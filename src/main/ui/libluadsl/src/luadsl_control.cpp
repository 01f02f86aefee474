/* The line control commands: setPsdMode runs the DSL monitor with a PSD mode
 * word, setDpmStatus validates a DPM control command and echoes it. */
#include <strings.h>

#include "dsl_utils.h"
#include "luadsl_internal.h"
#include "luadsl_queries.h"

/* ---- setPsdMode ----------------------------------------------------------- */

#define PSD_MONITOR_TIMEOUT_S 10

/* The argument vector carries the module's own texts: writable static copies,
 * as the runner's `char *const[]` asks, never the caller's string and never a
 * heap copy. */
static char psd_monitor_path[] = "/usr/sbin/dsl_monitor";
static char psd_option[] = "--psdtool";
static char psd_mode_normal[] = "normal";
static char psd_mode_freeze_showtime[] = "freeze showtime";
static char psd_mode_force_quiet[] = "force quiet";

/* Matched exactly, case counting, in this order. */
static char *const psd_mode_names[] = {psd_mode_normal, psd_mode_freeze_showtime, psd_mode_force_quiet};

int luadsl_lua_setPsdMode(lua_State *L)
{
    if (lua_gettop(L) != 1)
        return luautils_error(L, "Wrong number of arguments!\n");
    if (!lua_isstring(L, 1))
        return luautils_error(L, "Argument must be a string!\n");

    /* The caller's text stays on the stack (and valid) until it is matched
     * or reported. */
    size_t length = 0;
    const char *text = lua_tolstring(L, 1, &length);
    char *mode = nullptr;
    for (char *name : psd_mode_names)
        if (strlen(name) == length && memcmp(text, name, length) == 0)
            mode = name;
    if (mode == nullptr)
        return luautils_error(L, "Error parsing arguments: invalid_mode=%s!\n", text);
    lua_settop(L, -2);

    char *const argv[] = {psd_monitor_path, psd_option, mode, nullptr};
    (void)dsl_utils_system_exec_program(argv, PSD_MONITOR_TIMEOUT_S);
    return 0;
}

/* ---- setDpmStatus --------------------------------------------------------- */

static const char *const dpm_control_names[] = {"UI_CTRL_CMD"};
static const char *const dpm_command_words[] = {"start", "stop", "default"};

/* True when argument `idx` is one of `words`, without regard to case. */
template <size_t N>
static bool dpm_argument_is_one_of(lua_State *L, int idx, const char *const (&words)[N])
{
    size_t length = 0;
    const char *text = lua_tolstring(L, idx, &length);
    for (const char *word : words)
        if (strlen(word) == length && strncasecmp(text, word, length) == 0)
            return true;
    return false;
}

int luadsl_lua_setDpmStatus(lua_State *L)
{
    if (lua_gettop(L) != 2 || !lua_isstring(L, 1) || !lua_isstring(L, 2) ||
        !dpm_argument_is_one_of(L, 1, dpm_control_names) || !dpm_argument_is_one_of(L, 2, dpm_command_words))
        return luautils_error(L, "Error parsing arguments: rc=%d!\n", 1);

    /* The command word comes back as the caller wrote it. It is a string
     * (no number matches a command word), and a Lua string with the same
     * text is the same value: the argument itself is the result. */
    lua_pushvalue(L, 2);
    return 1;
}
