/* Stand-in DSL utility library: the vendor decoders.
 *
 * Vendor decoders: when LIBBB_SIM_DIR holds vendor_id.txt (vendor_version.txt)
 * its content without one trailing newline is the decoded text. Otherwise
 * the built-in decoding below applies. Either way the text is written cut to
 * size - 1 and NUL-terminated, and its full length returned (-1 for a
 * decoding error of the built-in decoding).
 *
 * Built-in decoding, by vendor selector:
 *   0     no identification received: the id decoder writes " --- ", the
 *         version decoder " ".
 *   1, 2  identification from the handshake (1) or the overhead channel (2):
 *         id: an all-zero code gives "Unknown (00000000)"; a code whose four
 *         bytes (in record order, low byte first) are printable ASCII gives
 *         those four letters; any other code gives "Unknown (%08X)".
 *         version: the two raw bytes as "major.minor" ("%u.%u"), so two zero
 *         bytes give "0.0"; no raw bytes (NULL) give " ".
 *   other a selector the decoders do not know: both write
 *         "unsupported selector %u" and return -1, a decoding error. */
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

/* ---- built-in decoding ----------------------------------------------------- */

#define SELECTOR_NONE 0
#define SELECTOR_HANDSHAKE 1
#define SELECTOR_OVERHEAD 2

static int put_string(char *buffer, size_t size, const char *text)
{
    return put_text(buffer, size, text, strlen(text));
}

static bool selector_known(uint8_t selector) { return selector == SELECTOR_HANDSHAKE || selector == SELECTOR_OVERHEAD; }

static int unsupported_selector(char *buffer, size_t size, uint8_t selector)
{
    char text[32];
    snprintf(text, sizeof text, "unsupported selector %u", static_cast<unsigned>(selector));
    put_string(buffer, size, text);
    return -1;
}

static int builtin_vendor_id(char *buffer, size_t size, uint8_t selector, uint32_t code)
{
    if (selector == SELECTOR_NONE)
        return put_string(buffer, size, " --- ");
    if (!selector_known(selector))
        return unsupported_selector(buffer, size, selector);

    char text[32];
    char letters[4];
    for (size_t i = 0; i < sizeof letters; ++i)
        letters[i] = static_cast<char>((code >> (8 * i)) & 0xFFu);
    bool printable = code != 0;
    for (char c : letters)
        printable = printable && c >= 0x20 && c < 0x7F;
    if (printable)
        snprintf(text, sizeof text, "%.4s", letters);
    else
        snprintf(text, sizeof text, "Unknown (%08X)", static_cast<unsigned>(code));
    return put_string(buffer, size, text);
}

static int builtin_vendor_version(char *buffer, size_t size, uint8_t selector, uint32_t code, const uint8_t *raw)
{
    (void)code;
    if (selector == SELECTOR_NONE || (selector_known(selector) && raw == nullptr))
        return put_string(buffer, size, " ");
    if (!selector_known(selector))
        return unsupported_selector(buffer, size, selector);

    char text[16];
    snprintf(text, sizeof text, "%u.%u", static_cast<unsigned>(raw[0]), static_cast<unsigned>(raw[1]));
    return put_string(buffer, size, text);
}

/* ---- decoders --------------------------------------------------------------- */

int dsl_utils_decode_vendor_id(char *buffer, size_t size, uint8_t vendor_selector, uint32_t vendor_code)
{
    char text[4096];
    size_t length = 0;
    if (!override_text("vendor_id.txt", text, &length))
        return builtin_vendor_id(buffer, size, vendor_selector, vendor_code);
    return put_text(buffer, size, text, length);
}

int dsl_utils_decode_vendor_version(char *buffer, size_t size, uint8_t vendor_selector, uint32_t vendor_code,
                                    const uint8_t *vendor_version_raw)
{
    char text[4096];
    size_t length = 0;
    if (!override_text("vendor_version.txt", text, &length))
        return builtin_vendor_version(buffer, size, vendor_selector, vendor_code, vendor_version_raw);
    return put_text(buffer, size, text, length);
}
