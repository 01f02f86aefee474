// The value lists' number texts against snprintf with the format each one
// stands for: every value of the 16-bit fields, and for the 32-bit ones the
// edges (digit-count changes, powers of two, the type's limits, one-decimal
// ties) and a walk across the whole range. Too many values to go through the
// module; its tests check the texts in the lists.
#include <gtest/gtest.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "luadsl_number_text.h"

namespace {

std::string printed(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char *format, ...)
{
    char text[64];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The routine's text, checked for its returned length and its NUL.
template <typename Fn, typename T>
std::string written(Fn fn, T value)
{
    char out[LUADSL_NUMBER_TEXT_SIZE];
    memset(out, 'x', sizeof out);
    const size_t length = fn(out, value);
    EXPECT_LT(length, sizeof out);
    EXPECT_EQ(strlen(out), length);
    return std::string(out, length);
}

// Values near every power of ten and of two up to 2^32, and the top.
std::vector<uint64_t> edges_u32()
{
    std::vector<uint64_t> v;
    for (uint64_t p = 1; p <= 4294967295u; p *= 10)
        for (int64_t d = -2; d <= 2; ++d)
            v.push_back(p + d);
    for (int bit = 0; bit < 32; ++bit)
        for (int64_t d = -2; d <= 2; ++d)
            v.push_back((uint64_t{1} << bit) + d);
    for (uint64_t d = 0; d < 5; ++d)
        v.push_back(4294967295u - d);
    std::vector<uint64_t> in_range;
    for (uint64_t x : v)
        if (x <= 4294967295u)
            in_range.push_back(x);
    return in_range;
}

// The error counters' hundredths: the quotient in single precision, one
// decimal only when it has a fraction.
float hundredths_value(uint32_t hundredths) { return static_cast<float>(hundredths) / 100.0f; }

std::string hundredths_text(uint32_t hundredths)
{
    const float value = hundredths_value(hundredths);
    if (floorf(value) != value)
        return written(luadsl_text_one_decimal, value);
    return written(luadsl_text_u32, static_cast<uint32_t>(value));
}

std::string hundredths_printed(uint32_t hundredths)
{
    const float value = hundredths_value(hundredths);
    return printed("%.*f", floorf(value) != value ? 1 : 0, static_cast<double>(value));
}

} // namespace

TEST(NumberText, UnsignedAsPercentU)
{
    for (uint32_t v = 0; v <= 65535u; ++v)
        ASSERT_EQ(written(luadsl_text_u32, v), printed("%u", v)) << v;
    for (uint64_t v : edges_u32())
        ASSERT_EQ(written(luadsl_text_u32, static_cast<uint32_t>(v)), printed("%u", static_cast<uint32_t>(v))) << v;
    for (uint64_t v = 0; v <= 4294967295u; v += 65521)
        ASSERT_EQ(written(luadsl_text_u32, static_cast<uint32_t>(v)), printed("%u", static_cast<uint32_t>(v))) << v;
}

TEST(NumberText, SignedAsPercentI)
{
    for (int32_t v = -32768; v <= 32767; ++v)
        ASSERT_EQ(written(luadsl_text_i32, v), printed("%i", v)) << v;
    std::vector<int32_t> edges = {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1, -1, 0, 1};
    for (uint64_t v : edges_u32()) {
        if (v <= 2147483648u)
            edges.push_back(static_cast<int32_t>(0u - static_cast<uint32_t>(v)));
        if (v <= 2147483647u)
            edges.push_back(static_cast<int32_t>(v));
    }
    for (int32_t v : edges)
        ASSERT_EQ(written(luadsl_text_i32, v), printed("%i", v)) << v;
    for (int64_t v = INT32_MIN; v <= INT32_MAX; v += 65521)
        ASSERT_EQ(written(luadsl_text_i32, static_cast<int32_t>(v)), printed("%i", static_cast<int32_t>(v))) << v;
}

TEST(NumberText, TenthsAsPercentOneF)
{
    // Every 16-bit value, divided by 10 in single precision.
    for (uint32_t t = 0; t <= 65535u; ++t) {
        const float value = static_cast<float>(t) / 10.0f;
        ASSERT_EQ(written(luadsl_text_one_decimal, value), printed("%.1f", static_cast<double>(value))) << t;
    }
}

TEST(NumberText, HundredthsAsPercentStarF)
{
    // Every value below 2^20 (among them the ties: 25 is 0.25 exactly and
    // prints as 0.2, 75 as 0.8); around every power of two above, where the
    // single-precision step doubles; around the last value with a fraction
    // (the quotient reaches 2^23 at 838860800); the top; and a walk across
    // the whole range.
    for (uint32_t h = 0; h < (1u << 20); ++h)
        ASSERT_EQ(hundredths_text(h), hundredths_printed(h)) << h;
    std::vector<uint64_t> values = edges_u32();
    for (int bit = 20; bit < 32; ++bit)
        for (int64_t d = -600; d <= 600; ++d)
            values.push_back((uint64_t{1} << bit) + d);
    for (int64_t d = -2000; d <= 2000; ++d)
        values.push_back(838860800 + d);
    for (uint64_t d = 0; d < 2000; ++d)
        values.push_back(4294967295u - d);
    for (uint64_t h = 0; h <= 4294967295u; h += 4099)
        values.push_back(h);
    for (uint64_t h : values)
        ASSERT_EQ(hundredths_text(static_cast<uint32_t>(h)), hundredths_printed(static_cast<uint32_t>(h))) << h;
    EXPECT_EQ(hundredths_text(25), "0.2");
    EXPECT_EQ(hundredths_text(75), "0.8");
}
