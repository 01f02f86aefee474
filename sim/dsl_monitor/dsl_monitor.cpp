/* Stand-in DSL monitor program. It knows one command line:
 *
 *     dsl_monitor --psdtool <mode>
 *
 * with <mode> one of "normal", "freeze showtime", "force quiet" as a single
 * argument, matched exactly. It reports the mode it set on standard output,
 * appends the trace line "dsl_monitor<TAB>--psdtool<TAB><mode>" when
 * LIBBB_SIM_TRACE is set, and exits 0. Any other command line is refused
 * with a message on standard error and exit status 2. */
#include <stdio.h>
#include <string.h>

#include "sim_trace.h"

static const char *const k_psd_modes[] = {"normal", "freeze showtime", "force quiet"};

static int usage(const char *problem, const char *detail)
{
    if (detail != nullptr)
        fprintf(stderr, "dsl_monitor: %s: '%s'\n", problem, detail);
    else
        fprintf(stderr, "dsl_monitor: %s\n", problem);
    fprintf(stderr, "usage: dsl_monitor --psdtool {normal|\"freeze showtime\"|\"force quiet\"}\n");
    return 2;
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage("no option given", nullptr);
    if (strcmp(argv[1], "--psdtool") != 0)
        return usage("unknown option", argv[1]);
    if (argc < 3)
        return usage("--psdtool needs a PSD mode", nullptr);
    if (argc > 3)
        return usage("unexpected argument", argv[3]);

    const char *mode = argv[2];
    for (const char *known : k_psd_modes) {
        if (strcmp(mode, known) == 0) {
            sim_trace("dsl_monitor\t--psdtool\t%s", mode);
            printf("PSD mode set: %s\n", mode);
            return fflush(stdout) == 0 ? 0 : 1;
        }
    }
    return usage("unknown PSD mode", mode);
}
