/* Record of libbb_get_dsl_error_counter_info: fixed layout, little-endian.
 *
 * The record holds a line count and two line records. A field's number is
 * the title id of its block's heading (in the first block, of its own row);
 * `_us`/`_ds` name the direction. Reserved bytes are not read. */
#ifndef LIBBB_ERROR_COUNTER_H
#define LIBBB_ERROR_COUNTER_H

#include <stddef.h>
#include <stdint.h>

typedef struct libbb_dsl_error_counter_line {
    uint32_t count_3729_us;      /* 0 */
    uint32_t count_3729_ds;      /* 4 */
    uint32_t count_3728_us;      /* 8 */
    uint32_t count_3728_ds;      /* 12 */
    uint32_t hundredths_3730_us; /* 16 */
    uint32_t hundredths_3730_ds; /* 20 */
    uint32_t count_3730_ds;      /* 24: this pair is stored downstream first */
    uint32_t count_3730_us;      /* 28 */
    uint32_t hundredths_3732_us; /* 32 */
    uint32_t hundredths_3732_ds; /* 36 */
    uint32_t hundredths_3731_us; /* 40 */
    uint32_t hundredths_3731_ds; /* 44 */
    uint32_t count_3732_us;      /* 48 */
    uint32_t count_3732_ds;      /* 52 */
    uint32_t count_3731_us;      /* 56 */
    uint32_t count_3731_ds;      /* 60 */
    uint8_t optional_us;         /* 64: 1: blocks 3731 and 3732 hold upstream values */
    uint8_t optional_ds;         /* 65: 1: blocks 3731 and 3732 hold downstream values */
    uint8_t reserved_66[2];
    int32_t status_word; /* 68: preset to -1, not read by the query */
    uint8_t valid;       /* 72: 0: the line has no values */
    uint8_t reserved_73[43];
} libbb_dsl_error_counter_line_t;

typedef struct libbb_dsl_error_counter_info {
    uint16_t line_count; /* 0: valid line records, 0 to 2 */
    uint8_t reserved_2[2];
    libbb_dsl_error_counter_line_t lines[2]; /* 4, 120 */
} libbb_dsl_error_counter_info_t;

static_assert(sizeof(libbb_dsl_error_counter_line_t) == 116, "libbb_dsl_error_counter_line_t size");
static_assert(offsetof(libbb_dsl_error_counter_line_t, count_3729_us) == 0, "count_3729_us");
static_assert(offsetof(libbb_dsl_error_counter_line_t, count_3729_ds) == 4, "count_3729_ds");
static_assert(offsetof(libbb_dsl_error_counter_line_t, count_3728_us) == 8, "count_3728_us");
static_assert(offsetof(libbb_dsl_error_counter_line_t, count_3728_ds) == 12, "count_3728_ds");
static_assert(offsetof(libbb_dsl_error_counter_line_t, hundredths_3730_us) == 16, "hundredths_3730_us");
static_assert(offsetof(libbb_dsl_error_counter_line_t, hundredths_3730_ds) == 20, "hundredths_3730_ds");
static_assert(offsetof(libbb_dsl_error_counter_line_t, count_3730_ds) == 24, "count_3730_ds");
static_assert(offsetof(libbb_dsl_error_counter_line_t, count_3730_us) == 28, "count_3730_us");
static_assert(offsetof(libbb_dsl_error_counter_line_t, hundredths_3732_us) == 32, "hundredths_3732_us");
static_assert(offsetof(libbb_dsl_error_counter_line_t, hundredths_3732_ds) == 36, "hundredths_3732_ds");
static_assert(offsetof(libbb_dsl_error_counter_line_t, hundredths_3731_us) == 40, "hundredths_3731_us");
static_assert(offsetof(libbb_dsl_error_counter_line_t, hundredths_3731_ds) == 44, "hundredths_3731_ds");
static_assert(offsetof(libbb_dsl_error_counter_line_t, count_3732_us) == 48, "count_3732_us");
static_assert(offsetof(libbb_dsl_error_counter_line_t, count_3732_ds) == 52, "count_3732_ds");
static_assert(offsetof(libbb_dsl_error_counter_line_t, count_3731_us) == 56, "count_3731_us");
static_assert(offsetof(libbb_dsl_error_counter_line_t, count_3731_ds) == 60, "count_3731_ds");
static_assert(offsetof(libbb_dsl_error_counter_line_t, optional_us) == 64, "optional_us");
static_assert(offsetof(libbb_dsl_error_counter_line_t, optional_ds) == 65, "optional_ds");
static_assert(offsetof(libbb_dsl_error_counter_line_t, status_word) == 68, "status_word");
static_assert(offsetof(libbb_dsl_error_counter_line_t, valid) == 72, "valid");

static_assert(sizeof(libbb_dsl_error_counter_info_t) == 236, "libbb_dsl_error_counter_info_t size");
static_assert(offsetof(libbb_dsl_error_counter_info_t, line_count) == 0, "line_count");
static_assert(offsetof(libbb_dsl_error_counter_info_t, lines) == 4, "lines");
static_assert(offsetof(libbb_dsl_error_counter_info_t, lines[1]) == 120, "lines[1]");

#endif
