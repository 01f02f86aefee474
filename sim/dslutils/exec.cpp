/* Stand-in DSL utility library: the program runner. */
#include "dsl_utils.h"
#include "sim_trace.h"

int dsl_utils_system_exec_program(char *const argv[], int timeout_seconds)
{
    (void)argv;
    (void)timeout_seconds;
    return -1; /* the runner is to be written */
}
