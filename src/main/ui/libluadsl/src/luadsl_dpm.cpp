/* getDpmStatus: the DPM measurement of one slot, or a header text of the
 * measurement control. */
#include <strings.h>

#include "luadsl_internal.h"
#include "luadsl_queries.h"

/* ---- selectors ------------------------------------------------------------ */

enum dpm_result_kind {
    DPM_RESULT_TABLE, /* the measurement of the slot named by `field` */
    DPM_RESULT_TEXT,  /* the header text at `field` */
};

// One word a script may ask for. The kind decides how the bytes at the field offset are used: as a
// uint32 slot index for a table, or as the first character of a text.
typedef struct dpm_selector {
    const char *word; /* matched without regard to case */
    dpm_result_kind kind;
    size_t field; /* record offset: slot index or text */
} dpm_selector_t;

// The words differ from one another and are compared in full, so the order of the rows does not
// affect which one is found.
static const dpm_selector_t dpm_selectors[] = {
    {"UI_CTRL_STATE", DPM_RESULT_TEXT, offsetof(libbb_dpm_status_t, ui_ctrl_state)},
    {"UI_ERROR", DPM_RESULT_TEXT, offsetof(libbb_dpm_status_t, ui_error)},
    {"CRNT", DPM_RESULT_TABLE, offsetof(libbb_dpm_status_t, current_slot)},
    {"LAST", DPM_RESULT_TABLE, offsetof(libbb_dpm_status_t, last_slot)},
};

/* ---- PLC device lists ----------------------------------------------------- */

static const size_t dpm_interference_base = offsetof(libbb_dpm_measurement_t, interference);
static const size_t dpm_device_base = offsetof(libbb_dpm_measurement_t, plc_devices);

/* Offset of a field of device k within the slot. */
static inline size_t dpm_device_field(int k, size_t field)
{
    // For k = 2 this skips two whole device records and then adds the field's own offset. Nothing
    // is bounded here: k must stay below LUADSL_DPM_PLC_DEVICES, as it does in the loop of
    // dpm_push_device_list.
    return dpm_device_base + static_cast<size_t>(k) * sizeof(libbb_dpm_plc_device_t) + field;
}

static bool dpm_device_lost(const void *slot, int k)
{
    return luadsl_read<uint8_t>(slot, dpm_device_field(k, offsetof(libbb_dpm_plc_device_t, lost))) != 0;
}

static bool dpm_device_configured(const void *slot, int k)
{
    // Either a nonzero value word or the flag byte is enough, so a device with value 0 still
    // counts while its flag is set.
    return luadsl_read<uint32_t>(slot, dpm_device_field(k, offsetof(libbb_dpm_plc_device_t, configured_value))) != 0 ||
           luadsl_read<uint8_t>(slot, dpm_device_field(k, offsetof(libbb_dpm_plc_device_t, configured))) != 0;
}

static bool dpm_device_configurable(const void *slot, int k)
{
    // This flag settles the answer alone; the candidate and its level matter only when it is 0.
    if (luadsl_read<uint8_t>(slot, dpm_device_field(k, offsetof(libbb_dpm_plc_device_t, configurable))) != 0)
        return true;
    // A candidate counts up to and including level 9: level 9 gives true, level 10 gives false.
    return luadsl_read<uint8_t>(slot, dpm_device_field(k, offsetof(libbb_dpm_plc_device_t, configurable_candidate))) !=
               0 &&
           luadsl_read<uint8_t>(slot, dpm_device_field(k, offsetof(libbb_dpm_plc_device_t, configurable_level))) <= 9;
}

static bool dpm_device_interfering(const void *slot, int k)
{
    const size_t entry = dpm_interference_base + static_cast<size_t>(k) * sizeof(libbb_dpm_interference_t);
    const uint32_t mask = luadsl_read<uint32_t>(slot, entry + offsetof(libbb_dpm_interference_t, device_mask));
    const uint32_t value = luadsl_read<uint32_t>(slot, entry + offsetof(libbb_dpm_interference_t, entry_value));
    // A device owns two mask bits, 16 apart: k = 3 gives 0x00080008 and k = 15 gives 0x80008000.
    // The unsigned 1 keeps the shift into bit 31 defined, and k must not exceed 15.
    const uint32_t bits = (1u << k) | (1u << (k + 16));
    // A mask hit alone is not enough; the entry's value must be nonzero too, or the device is
    // listed as 0.
    return (mask & bits) != 0 && value != 0;
}

/* Pushes the list {1..16} of 1 or 0, one entry per device. */
static int dpm_push_device_list(lua_State *L, const void *slot, bool (*is_set)(const void *slot, int k))
{
    // Sized in advance so that filling the list does not have to grow it.
    lua_createtable(L, LUADSL_DPM_PLC_DEVICES, 0);
    for (int k = 0; k < LUADSL_DPM_PLC_DEVICES; ++k) {
        luadsl_push_i32(L, k + 1);
        // Integers, not booleans: Lua treats 0 as true, so a script has to compare the entry with
        // 1 or 0.
        luadsl_push_i32(L, is_set(slot, k) ? 1 : 0);
        // Pops the key and the value, which leaves the list on top for the next round and, at the
        // end, as the single result.
        lua_settable(L, -3);
    }
    return LUADSL_PUSH_OK;
}

static int dpm_push_plc_device_interfering(lua_State *L, const void *slot, uint32_t)
{
    return dpm_push_device_list(L, slot, dpm_device_interfering);
}

static int dpm_push_plc_device_configurable(lua_State *L, const void *slot, uint32_t)
{
    return dpm_push_device_list(L, slot, dpm_device_configurable);
}

static int dpm_push_plc_device_configured(lua_State *L, const void *slot, uint32_t)
{
    return dpm_push_device_list(L, slot, dpm_device_configured);
}

static int dpm_push_plc_device_lost(lua_State *L, const void *slot, uint32_t)
{
    return dpm_push_device_list(L, slot, dpm_device_lost);
}

/* ---- map ------------------------------------------------------------------ */

#define DPM_SLOT_FIELD(field) static_cast<int32_t>(offsetof(libbb_dpm_measurement_t, field))
#define DPM_NO_PARAM UINT32_MAX /* -1: never read */
#define DPM_DS_UNUSED LUADSL_OFFSET_WHOLE, DPM_NO_PARAM

/* Offsets are relative to the chosen slot; only the US columns are read. */
static const luadsl_map_entry_t luadsl_dpm_status_map[] = {
    {"DPM_MEAS_ENABLED", DPM_SLOT_FIELD(meas_enabled), 1, DPM_DS_UNUSED, luadsl_push_int_to_lua},
    {"DPM_MEAS_TIME", DPM_SLOT_FIELD(meas_time), 4, DPM_DS_UNUSED, luadsl_push_u32_to_lua},
    {"DPM_PLC_DEVICE_INTERFERING", LUADSL_OFFSET_WHOLE, DPM_NO_PARAM, DPM_DS_UNUSED, dpm_push_plc_device_interfering},
    {"DPM_PLC_DEVICE_CONFIGURABLE", LUADSL_OFFSET_WHOLE, DPM_NO_PARAM, DPM_DS_UNUSED, dpm_push_plc_device_configurable},
    {"DPM_PLC_DEVICE_CONFIGURED", LUADSL_OFFSET_WHOLE, DPM_NO_PARAM, DPM_DS_UNUSED, dpm_push_plc_device_configured},
    {"DPM_PLC_DEVICE_LOST", LUADSL_OFFSET_WHOLE, DPM_NO_PARAM, DPM_DS_UNUSED, dpm_push_plc_device_lost},
    {"DPM_DSL_SYNCLOSS", DPM_SLOT_FIELD(dsl_syncloss), 4, DPM_DS_UNUSED, luadsl_push_u32_to_lua},
    {"DPM_DSL_CRC_DS", DPM_SLOT_FIELD(dsl_crc_ds), 4, DPM_DS_UNUSED, luadsl_push_u32_to_lua},
    {"DPM_DSL_DATARATE_DS", DPM_SLOT_FIELD(dsl_datarate_ds), 4, DPM_DS_UNUSED, luadsl_push_u32_to_lua},
    {"DPM_DSL_SNR_MARGIN_DS", DPM_SLOT_FIELD(dsl_snr_margin_ds), 2, DPM_DS_UNUSED, luadsl_push_s16_to_lua},
    {"DPM_DSL_SNR", DPM_SLOT_FIELD(dsl_snr), 1, DPM_DS_UNUSED, luadsl_push_u8_to_lua},
};

const luadsl_map_entry_t *luadsl_getDpmStatusMap(int *count)
{
    *count = static_cast<int>(sizeof luadsl_dpm_status_map / sizeof luadsl_dpm_status_map[0]);
    return luadsl_dpm_status_map;
}

/* ---- getter --------------------------------------------------------------- */

/* The selector row for the one argument, or NULL. */
static const dpm_selector_t *dpm_find_selector(lua_State *L)
{
    // lua_isstring also accepts a number, which passes here but then matches none of the words.
    if (lua_gettop(L) != 1 || !lua_isstring(L, 1))
        return nullptr;
    size_t length = 0;
    const char *word = lua_tolstring(L, 1, &length);
    // Comparing the lengths first makes this a whole-word match: "crnt" finds CRNT, while "cr" and
    // "crnt1" find nothing.
    for (const dpm_selector_t &selector : dpm_selectors)
        if (strlen(selector.word) == length && strncasecmp(word, selector.word, length) == 0)
            return &selector;
    return nullptr;
}

int luadsl_lua_getDpmStatus(lua_State *L)
{
    libbb_dpm_status_t record;
    memset(&record, 0, sizeof record);

    const dpm_selector_t *selector = dpm_find_selector(L);
    // Arguments are checked before the status call, so a bad word never reaches the library.
    if (selector == nullptr)
        return luautils_error(L, "Error parsing arguments: rc=%d!\n", 1);
    // Drops the one argument. The selector stays valid because it points into the static table and
    // not at the Lua string.
    lua_settop(L, -2);

    // A failure gives an empty table for the text words as well, so a caller asking for UI_ERROR
    // may receive a table instead of a string.
    if (libbb_get_dpm_status(g_libbb_handle, &record, LIBBB_ARG_A, LIBBB_ARG_B) != LIBBB_SUCCESS) {
        LUADSL_LOG_ERR("MAIN", "dpm status failed");
        lua_createtable(L, 0, 0);
        return 1;
    }

    if (selector->kind == DPM_RESULT_TEXT) {
        /* The text ends at its NUL or at the end of its field. */
        const char *text = reinterpret_cast<const char *>(&record) + selector->field;
        const void *nul = memchr(text, '\0', LIBBB_DPM_TEXT_SIZE);
        const size_t length = nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - text)
                                             : static_cast<size_t>(LIBBB_DPM_TEXT_SIZE);
        // Lua makes its own copy of the bytes, so the text may come from the local record that
        // ends with this call.
        lua_pushlstring(L, text, length);
        return 1;
    }

    const uint32_t slot = luadsl_read<uint32_t>(&record, selector->field);
    // The index comes from the record and must be checked before it addresses slots[slot]. Being
    // unsigned, a word with all bits set reads as 4294967295 and is refused here as well. This
    // case leaves no log line, unlike a failed call.
    if (slot >= LUADSL_DPM_SLOTS) {
        lua_createtable(L, 0, 0);
        return 1;
    }
    /* The slot is walked as a record of its own, with the US columns. */
    luadsl_request_t req = {L, LUADSL_DIR_US, 0, &record.slots[slot]};
    int count = 0;
    // The row offsets count from the start of a slot, so this map fits the request built above,
    // whose data pointer is the slot, and not the whole status record.
    const luadsl_map_entry_t *rows = luadsl_getDpmStatusMap(&count);
    luadsl_build_keyed_table(&req, rows, count);
    return 1;
}
