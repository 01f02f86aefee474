/* Stand-in DSL utility library: the program runner.
 *
 * dsl_utils_system_exec_program(argv, limit) first appends the trace line
 * "dsl_utils_system_exec_program<TAB>argv[0]<TAB>...<TAB>limit", then runs
 * argv[0] with the vector as given (posix_spawn): no shell, no PATH search.
 * The child gets a process group of its own, default signal handling, an
 * empty signal mask and none of the caller's descriptors beyond standard
 * input, output and error. The runner waits at most `limit` seconds (a limit
 * of 0 or less: not at all); a program still running then is ended with
 * SIGKILL, together with whatever it started in its group. The child is
 * always reaped before the call returns.
 *
 * Result: the program's exit status (0 to 255); 128 + the signal number when
 * a signal ended it; -1 when it could not be started (argv[0] is no
 * executable regular file, or the spawn failed), was ended at the limit, or
 * its status could not be collected. */
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "dsl_utils.h"
#include "sim_trace.h"

extern char **environ;

static void trace_call(char *const argv[], int timeout_seconds)
{
    char *line = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&line, &size);
    if (out == nullptr)
        return;
    fputs("dsl_utils_system_exec_program", out);
    for (size_t i = 0; argv != nullptr && argv[i] != nullptr; ++i)
        fprintf(out, "\t%s", argv[i]);
    fprintf(out, "\t%d", timeout_seconds);
    if (fclose(out) == 0)
        sim_trace("%s", line);
    free(line);
}

static int64_t monotonic_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

static void sleep_ms(int64_t ms)
{
    struct timespec pause = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr); /* an interrupted pause only shortens one poll */
}

static int decode_status(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

/* True when `path` names an executable regular file. A spawn may not be
 * able to report a failed exec (the child then just exits 127), so what
 * cannot run is told apart here. */
static bool runnable(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

/* Starts argv[0] in a process group of its own, with default signal
 * handling, an empty signal mask and only descriptors 0 to 2. */
static int spawn_child(char *const argv[], pid_t *pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (rc == 0)
        rc = posix_spawnattr_setpgroup(&attr, 0);
    if (rc == 0)
        rc = posix_spawnattr_setsigdefault(&attr, &all);
    if (rc == 0)
        rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (rc == 0)
        rc = posix_spawn(pid, argv[0], &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? 0 : -1;
}

/* waitpid without blocking, retried on EINTR: 1 reaped, 0 still running,
 * -1 the child cannot be waited for (for example SIGCHLD ignored). */
static int reap_now(pid_t pid, int *status)
{
    for (;;) {
        pid_t got = waitpid(pid, status, WNOHANG);
        if (got == pid)
            return 1;
        if (got == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

int dsl_utils_system_exec_program(char *const argv[], int timeout_seconds)
{
    trace_call(argv, timeout_seconds);
    if (argv == nullptr || argv[0] == nullptr)
        return -1;

    pid_t pid = 0;
    if (!runnable(argv[0]) || spawn_child(argv, &pid) != 0)
        return -1;

    const int64_t limit_ms = timeout_seconds > 0 ? static_cast<int64_t>(timeout_seconds) * 1000 : 0;
    const int64_t deadline = monotonic_ms() + limit_ms;
    int64_t pause_ms = 1;
    int status = 0;
    for (;;) {
        int reaped = reap_now(pid, &status);
        if (reaped == 1)
            return decode_status(status);
        if (reaped < 0)
            return -1;
        const int64_t left = deadline - monotonic_ms();
        if (left <= 0)
            break;
        sleep_ms(pause_ms < left ? pause_ms : left);
        if (pause_ms < 20)
            pause_ms *= 2;
    }

    /* Past the limit: end the whole group, then collect the child. SIGKILL
     * cannot be caught, so the final wait returns at once. */
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
}
