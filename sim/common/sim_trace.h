/* Trace lines of the stand-ins: when LIBBB_SIM_TRACE names a file, every
 * platform call appends one line to it, fields separated by one TAB. */
#ifndef SIM_TRACE_H
#define SIM_TRACE_H

/* Appends the formatted fields and a newline to the trace file, if any. */
void sim_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Whether a trace file is named: a caller can skip making the fields. */
bool sim_tracing(void);

/* Reads a whole small file (at most `size` bytes) into `buffer`. Returns the
 * number of bytes read, or -1 when the file cannot be opened. */
long sim_read_file(const char *path, void *buffer, unsigned long size);

#endif
