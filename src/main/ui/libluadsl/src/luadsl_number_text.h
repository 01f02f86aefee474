/* Decimal texts of the value lists' numbers, written without the C
 * library's formatter. Each writes exactly the text that snprintf writes for
 * the format it names, NUL-terminated, into `out` (at least
 * LUADSL_NUMBER_TEXT_SIZE bytes), and returns the text's length.
 * tests/test_number_text.cpp compares them with snprintf. */
#ifndef LUADSL_NUMBER_TEXT_H
#define LUADSL_NUMBER_TEXT_H

#include <stddef.h>
#include <stdint.h>

/* "-2147483648" and "4294967295" with their NUL fit, and so does every
 * one-decimal text below. */
#define LUADSL_NUMBER_TEXT_SIZE 16

/* "%u" */
static inline size_t luadsl_text_u32(char *out, uint32_t value)
{
    char reversed[10];
    size_t length = 0;
    do {
        reversed[length++] = static_cast<char>('0' + value % 10u);
        value /= 10u;
    } while (value != 0u);
    for (size_t i = 0; i < length; ++i)
        out[i] = reversed[length - 1 - i];
    out[length] = '\0';
    return length;
}

/* "%i" (the magnitude taken in unsigned arithmetic, INT32_MIN included) */
static inline size_t luadsl_text_i32(char *out, int32_t value)
{
    if (value >= 0)
        return luadsl_text_u32(out, static_cast<uint32_t>(value));
    out[0] = '-';
    return 1 + luadsl_text_u32(out + 1, 0u - static_cast<uint32_t>(value));
}

/* "%.1f" of `value` widened to double, for a value in [0, 429496729.5).
 * The C library prints the decimal nearest to the value's exact binary
 * value, a tie going to the even last digit. Here that is done exactly: a
 * float has 24 significant bits, so value * 10 needs at most 28 and is exact
 * in double, and so are its whole part (below 2^32) and the rest. */
static inline size_t luadsl_text_one_decimal(char *out, float value)
{
    const double scaled = static_cast<double>(value) * 10.0;
    uint32_t tenths = static_cast<uint32_t>(scaled);
    const double rest = scaled - static_cast<double>(tenths);
    if (rest > 0.5 || (rest == 0.5 && (tenths & 1u) != 0u))
        ++tenths;
    size_t length = luadsl_text_u32(out, tenths / 10u);
    out[length++] = '.';
    out[length++] = static_cast<char>('0' + tenths % 10u);
    out[length] = '\0';
    return length;
}

#endif
