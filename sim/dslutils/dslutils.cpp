/* Stand-in DSL utility library: the vendor decoders.
 *
 * Vendor decoders: when LIBBB_SIM_DIR holds vendor_id.txt (vendor_version.txt)
 * its content without one trailing newline is the decoded text. Otherwise
 * the built-in decoding of dsl_utils.h applies. Either way the text is
 * written cut to size - 1 and NUL-terminated, and its full length returned. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dsl_utils.h"
#include "sim_trace.h"

/* Copies `text` (of `length` bytes) into the buffer, cut to fit. */
static int put_text(char *buffer, size_t size, const char *text, size_t length)
{
    if (buffer != nullptr && size > 0) {
        size_t n = length < size - 1 ? length : size - 1;
        memcpy(buffer, text, n);
        buffer[n] = '\0';
    }
    return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

/* The override file's text, without one trailing newline; false without one. */
static bool override_text(const char *file, char (&text)[4096], size_t *length)
{
    const char *dir = getenv("LIBBB_SIM_DIR");
    if (dir == nullptr || *dir == '\0')
        return false;
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/%s", dir, file);
    long got = sim_read_file(path, text, sizeof text);
    if (got < 0)
        return false;
    size_t n = static_cast<size_t>(got);
    if (n > 0 && text[n - 1] == '\n')
        --n;
    *length = n;
    return true;
}

int dsl_utils_decode_vendor_id(char *buffer, size_t size, uint8_t vendor_selector, uint32_t vendor_code)
{
    char text[4096];
    size_t length = 0;
    if (!override_text("vendor_id.txt", text, &length)) {
        (void)vendor_selector;
        (void)vendor_code;
        length = 0; /* built-in decoding to be written */
    }
    return put_text(buffer, size, text, length);
}

int dsl_utils_decode_vendor_version(char *buffer, size_t size, uint8_t vendor_selector, uint32_t vendor_code,
                                    const uint8_t *vendor_version_raw)
{
    char text[4096];
    size_t length = 0;
    if (!override_text("vendor_version.txt", text, &length)) {
        (void)vendor_selector;
        (void)vendor_code;
        (void)vendor_version_raw;
        length = 0; /* built-in decoding to be written */
    }
    return put_text(buffer, size, text, length);
}
