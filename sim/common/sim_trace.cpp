/*
 * Looks up LIBBB_SIM_TRACE afresh on each call and opens, appends to and closes the file per line,
 * so no handle is kept between calls; an unopenable trace file is silently ignored.
 */
#include "sim_trace.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

bool sim_tracing(void)
{
    const char *path = getenv("LIBBB_SIM_TRACE");
    return path != nullptr && *path != '\0';
}

void sim_trace(const char *format, ...)
{
    const char *path = getenv("LIBBB_SIM_TRACE");
    if (path == nullptr || *path == '\0')
        return;
    FILE *trace = fopen(path, "a");
    if (trace == nullptr)
        return;
    va_list args;
    va_start(args, format);
    vfprintf(trace, format, args);
    va_end(args);
    fputc('\n', trace);
    fclose(trace);
}

long sim_read_file(const char *path, void *buffer, unsigned long size)
{
    FILE *file = fopen(path, "rb");
    if (file == nullptr)
        return -1;
    // Longer files are cut at `size`, and no NUL is added.
    size_t got = fread(buffer, 1, size, file);
    fclose(file);
    return static_cast<long>(got);
}
