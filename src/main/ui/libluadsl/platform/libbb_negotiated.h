/* Record of libbb_get_dsl_negotiated_info: fixed layout, little-endian.
 *
 * The record holds a line count and two line records. Field names that carry
 * a number hold a value of the display row of that title id; `_us`/`_ds` name
 * the direction. Reserved bytes are not read. */
#ifndef LIBBB_NEGOTIATED_H
#define LIBBB_NEGOTIATED_H

#include <stddef.h>
#include <stdint.h>

/* Describes the memory that one libbb_get_dsl_negotiated_info call fills for both lines at once,
   which is why that call takes no line index. A reader checks the call's result, then line_count,
   then takes one line record and picks its fields by mode, by direction and by each field's own
   rule for absence. Those rules differ between neighbouring fields: some use -1, some 0, some a
   separate flag byte. The order of upstream and downstream also changes from pair to pair, so go
   by the field name and not by position. The asserts hold the whole layout in place. */
typedef struct libbb_dsl_negotiated_line {
    int32_t line_state; /* 0: preset to -1, not read by the query */
    /* The mode and profile codes must stay at bytes 4 and 5, because luadsl_common_profile2str
       reads them there from an untyped pointer. It needs a pointer to the line record: in the
       enclosing record, byte 4 is already the start of the first line's line_state. */
    uint8_t mode;       /* 4: 0 none ... 7 VDSL2, 8 GFAST */
    uint8_t profile;    /* 5: profile code */
    uint8_t reserved_6[2];
    uint32_t value_3703_ds; /* 8 */
    uint32_t value_3703_us; /* 12 */
    uint32_t value_3704_ds; /* 16 */
    uint32_t value_3704_us; /* 20 */
    uint8_t value_3717_ds;  /* 24: word code 0, 1 or 2 */
    uint8_t value_3717_us;  /* 25: word code 0, 1 or 2 */
    uint8_t reserved_26[2];
    int32_t value_3710_ds; /* 28 */
    int32_t value_3710_us; /* 32 */
    /* Signed, so a negative value is left out just as 0 is; 1 is the smallest value shown. */
    int16_t value_3713;    /* 36: shown when above 0 */
    uint8_t reserved_38[2];
    int32_t length_class;    /* 40: 1 short, 2 and 3 medium, 4 long */
    uint16_t us_mask_number; /* 44 */
    uint8_t reserved_46[2];
    /* Only the exact value 1 counts as set here, unlike the yes/no words further down, where any
       nonzero value means yes. */
    uint8_t active_us; /* 48: 1 means set */
    uint8_t active_ds; /* 49: 1 means set */
    uint8_t reserved_50[2];
    /* Upstream comes first from here, the reverse of the 3703 and 3704 pairs above. */
    uint32_t value_3705_us;     /* 52 */
    uint32_t value_3705_ds;     /* 56 */
    /* Mode selects between two sets of fields for rows 3701 and 3702. With mode 4 the downstream
       value of row 3702 comes from byte 60; with mode 5 it comes from value_3702_ds at byte 80.
       The alternative fields are grouped by direction, both downstream ones first, while the
       regular fields are grouped by row. */
    uint16_t value_3702_alt_ds; /* 60: instead of value_3702_ds up to mode 4 */
    uint16_t value_3701_alt_ds; /* 62: instead of value_3701_ds up to mode 4 */
    uint8_t reserved_64[4];
    uint16_t value_3702_alt_us; /* 68: instead of value_3702_us up to mode 4 */
    uint16_t value_3701_alt_us; /* 70: instead of value_3701_us up to mode 4 */
    uint8_t reserved_72[4];
    /* Each of these four 16-bit values is followed by two reserved bytes, so they sit four bytes
       apart at 76, 80, 84 and 88. The 3708 pair after them is packed without such gaps. */
    uint16_t value_3702_us; /* 76 */
    uint8_t reserved_78[2];
    uint16_t value_3702_ds; /* 80 */
    uint8_t reserved_82[2];
    uint16_t value_3701_us; /* 84 */
    uint8_t reserved_86[2];
    uint16_t value_3701_ds; /* 88 */
    uint8_t reserved_90[2];
    /* A raw 125 stands for 12.5. */
    uint16_t value_3708_us; /* 92: tenths */
    uint16_t value_3708_ds; /* 94: tenths */
    int32_t value_3706_us;  /* 96: nonzero means yes */
    int32_t value_3706_ds;  /* 100: nonzero means yes */
    /* Since -1 marks absence, 0 is a real value in these six words. Clearing the record to zero
       therefore does not make them absent. */
    int32_t value_3724_us;  /* 104: -1 absent */
    int32_t value_3724_ds;  /* 108: -1 absent */
    int32_t value_3725_us;  /* 112: -1 absent */
    int32_t value_3725_ds;  /* 116: -1 absent */
    int32_t value_3726_us;  /* 120: -1 absent */
    int32_t value_3726_ds;  /* 124: -1 absent */
    /* The signed type matters: a stored byte 0xFF reads as -1 and matches the absent mark. As
       uint8_t it would read as 255, and a comparison with -1 would fail. */
    int8_t value_3721_us;   /* 128: -1 absent */
    int8_t value_3721_ds;   /* 129: -1 absent */
    int8_t value_3722_us;   /* 130: -1 absent */
    int8_t value_3722_ds;   /* 131: -1 absent */
    int8_t value_3723_us;   /* 132: -1 absent */
    int8_t value_3723_ds;   /* 133: -1 absent */
    uint8_t reserved_134[2];
    /* Presence is told by the two flag bytes at 164 and 165, not by a special number, so 0 can be
       a valid value. The values are stored downstream first but their flags upstream first; pair
       them by name. */
    uint16_t value_3707_ds; /* 136: valid when value_3707_ds_set */
    uint16_t value_3707_us; /* 138: valid when value_3707_us_set */
    int32_t value_3711_ds;  /* 140: nonzero means yes */
    int32_t value_3711_us;  /* 144: nonzero means yes */
    uint16_t value_3712_ds; /* 148 */
    uint16_t value_3712_us; /* 150 */
    /* Here 0 means absent, not -1 as in the 3724 to 3726 words. */
    int32_t value_3714_ds;  /* 152: 0 absent */
    int32_t value_3714_us;  /* 156: 0 absent */
    uint8_t annex;          /* 160: 16 Annex J, 64 Annex M, ... */
    /* Keeps tone_set on an even offset, as a 16-bit field needs. */
    uint8_t reserved_161;
    uint16_t tone_set;         /* 162: G.994.1 tone set code 1 to 7 */
    uint8_t value_3707_us_set; /* 164 */
    uint8_t value_3707_ds_set; /* 165 */
    /* Brings the size to 168, a multiple of four, so the second line record follows the first in
       the array with its 32-bit fields aligned. */
    uint8_t reserved_166[2];
} libbb_dsl_negotiated_line_t;

/* The count comes first and bounds the use of the array: with 0 neither line record may be read,
   with 1 only lines[0]. */
typedef struct libbb_dsl_negotiated_info {
    uint16_t line_count; /* 0: valid line records, 0 to 2 */
    uint8_t reserved_2[2];
    libbb_dsl_negotiated_line_t lines[2]; /* 4, 172 */
} libbb_dsl_negotiated_info_t;

/* Resizing a reserved array moves the fields after it, so these checks must pass unchanged unless
   the library's own record changes. */
static_assert(sizeof(libbb_dsl_negotiated_line_t) == 168, "libbb_dsl_negotiated_line_t size");
static_assert(offsetof(libbb_dsl_negotiated_line_t, line_state) == 0, "line_state");
static_assert(offsetof(libbb_dsl_negotiated_line_t, mode) == 4, "mode");
static_assert(offsetof(libbb_dsl_negotiated_line_t, profile) == 5, "profile");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3703_ds) == 8, "value_3703_ds");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3703_us) == 12, "value_3703_us");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3704_ds) == 16, "value_3704_ds");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3704_us) == 20, "value_3704_us");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3717_ds) == 24, "value_3717_ds");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3717_us) == 25, "value_3717_us");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3710_ds) == 28, "value_3710_ds");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3710_us) == 32, "value_3710_us");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3713) == 36, "value_3713");
static_assert(offsetof(libbb_dsl_negotiated_line_t, length_class) == 40, "length_class");
static_assert(offsetof(libbb_dsl_negotiated_line_t, us_mask_number) == 44, "us_mask_number");
static_assert(offsetof(libbb_dsl_negotiated_line_t, active_us) == 48, "active_us");
static_assert(offsetof(libbb_dsl_negotiated_line_t, active_ds) == 49, "active_ds");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3705_us) == 52, "value_3705_us");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3705_ds) == 56, "value_3705_ds");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3702_alt_ds) == 60, "value_3702_alt_ds");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3701_alt_ds) == 62, "value_3701_alt_ds");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3702_alt_us) == 68, "value_3702_alt_us");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3701_alt_us) == 70, "value_3701_alt_us");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3702_us) == 76, "value_3702_us");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3702_ds) == 80, "value_3702_ds");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3701_us) == 84, "value_3701_us");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3701_ds) == 88, "value_3701_ds");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3708_us) == 92, "value_3708_us");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3708_ds) == 94, "value_3708_ds");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3706_us) == 96, "value_3706_us");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3706_ds) == 100, "value_3706_ds");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3724_us) == 104, "value_3724_us");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3724_ds) == 108, "value_3724_ds");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3725_us) == 112, "value_3725_us");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3725_ds) == 116, "value_3725_ds");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3726_us) == 120, "value_3726_us");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3726_ds) == 124, "value_3726_ds");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3721_us) == 128, "value_3721_us");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3721_ds) == 129, "value_3721_ds");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3722_us) == 130, "value_3722_us");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3722_ds) == 131, "value_3722_ds");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3723_us) == 132, "value_3723_us");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3723_ds) == 133, "value_3723_ds");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3707_ds) == 136, "value_3707_ds");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3707_us) == 138, "value_3707_us");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3711_ds) == 140, "value_3711_ds");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3711_us) == 144, "value_3711_us");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3712_ds) == 148, "value_3712_ds");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3712_us) == 150, "value_3712_us");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3714_ds) == 152, "value_3714_ds");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3714_us) == 156, "value_3714_us");
static_assert(offsetof(libbb_dsl_negotiated_line_t, annex) == 160, "annex");
static_assert(offsetof(libbb_dsl_negotiated_line_t, tone_set) == 162, "tone_set");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3707_us_set) == 164, "value_3707_us_set");
static_assert(offsetof(libbb_dsl_negotiated_line_t, value_3707_ds_set) == 165, "value_3707_ds_set");

/* The size is the 4-byte head plus two line records: 4 + 2 * 168 = 340. */
static_assert(sizeof(libbb_dsl_negotiated_info_t) == 340, "libbb_dsl_negotiated_info_t size");
static_assert(offsetof(libbb_dsl_negotiated_info_t, line_count) == 0, "line_count");
static_assert(offsetof(libbb_dsl_negotiated_info_t, lines) == 4, "lines");
/* The second line starts at 4 + 168 = 172, which also shows that no padding lies between the two
   records. */
static_assert(offsetof(libbb_dsl_negotiated_info_t, lines[1]) == 172, "lines[1]");

#endif
