/* getEquipmentInfo: the exchange-side equipment (ATU-C) vendor and version,
 * decoded by the DSL utilities, with the DP version and the DSLAM id. */
#include "dsl_utils.h"
#include "luadsl_internal.h"
#include "luadsl_queries.h"

typedef libbb_dsl_equipment_info_t equipment_t;

#define LUADSL_VENDOR_TEXT_SIZE 64
#define EQUIPMENT_PARAM_UNUSED UINT32_MAX /* the parameter word -1 */

/* Texts the decoders write when they have nothing to show: the key is left
 * out. */
static const char *const k_vendor_id_placeholders[] = {" --- ", "Unknown (00000000)"};
static const char *const k_vendor_version_placeholders[] = {" ", "0.0"};

template <size_t N>
static bool equipment_is_placeholder(const char *text, const char *const (&placeholders)[N])
{
    for (const char *placeholder : placeholders)
        if (strcmp(text, placeholder) == 0)
            return true;
    return false;
}

/* Pushes a decoded text: `length` bytes, at most the 63 the buffer holds.
 * A negative length says nothing about the text: it is pushed up to its NUL. */
static void equipment_push_decoded(lua_State *L, const char (&buffer)[LUADSL_VENDOR_TEXT_SIZE], int length)
{
    const size_t most = LUADSL_VENDOR_TEXT_SIZE - 1;
    size_t n = length < 0 ? strnlen(buffer, most) : static_cast<size_t>(length);
    if (n > most)
        n = most;
    lua_pushlstring(L, buffer, n);
}

/* ---- converters (each gets the whole record) ------------------------------------ */

static int equipment_push_atuc_id(lua_State *L, const void *data, uint32_t)
{
    char buffer[LUADSL_VENDOR_TEXT_SIZE];
    memset(buffer, 0, sizeof buffer);
    const int length = dsl_utils_decode_vendor_id(buffer, sizeof buffer,
                                                  luadsl_read<uint8_t>(data, offsetof(equipment_t, vendor_selector)),
                                                  luadsl_read<uint32_t>(data, offsetof(equipment_t, vendor_code)));
    buffer[sizeof buffer - 1] = '\0';
    /* Read as unsigned, a negative length counts as cut as well. */
    if (static_cast<uint32_t>(length) > LUADSL_VENDOR_TEXT_SIZE - 1)
        LUADSL_LOG_ERR("EQUIP", "ATUC string is truncated! buffersize=%zu stringlength=%d", sizeof buffer, length);

    if (equipment_is_placeholder(buffer, k_vendor_id_placeholders))
        lua_pushnil(L);
    else
        equipment_push_decoded(L, buffer, length);
    return LUADSL_PUSH_OK;
}

static int equipment_push_atuc_version(lua_State *L, const void *data, uint32_t)
{
    const uint8_t *record = static_cast<const uint8_t *>(data);
    char buffer[LUADSL_VENDOR_TEXT_SIZE];
    memset(buffer, 0, sizeof buffer);
    const int length = dsl_utils_decode_vendor_version(
        buffer, sizeof buffer, luadsl_read<uint8_t>(data, offsetof(equipment_t, vendor_selector)),
        luadsl_read<uint32_t>(data, offsetof(equipment_t, vendor_code)),
        record + offsetof(equipment_t, vendor_version_raw));
    buffer[sizeof buffer - 1] = '\0';

    if (equipment_is_placeholder(buffer, k_vendor_version_placeholders))
        lua_pushnil(L);
    else
        equipment_push_decoded(L, buffer, length);
    return LUADSL_PUSH_OK;
}

/* The text fields end at their NUL or at the end of the field. */
static int equipment_push_dp_version(lua_State *L, const void *data, uint32_t)
{
    const char *text = static_cast<const char *>(data) + offsetof(equipment_t, dp_version);
    lua_pushlstring(L, text, strnlen(text, LIBBB_DP_VERSION_SIZE));
    return LUADSL_PUSH_OK;
}

static int equipment_push_dslam_id(lua_State *L, const void *data, uint32_t)
{
    const char *text = static_cast<const char *>(data) + offsetof(equipment_t, dslam_id);
    if (text[0] == '\0')
        lua_pushnil(L);
    else
        lua_pushlstring(L, text, strnlen(text, LIBBB_DSLAM_ID_SIZE));
    return LUADSL_PUSH_OK;
}

/* ---- map ---------------------------------------------------------------------------- */

#define EQUIPMENT_ROW(key, push)                                                                            \
    {                                                                                                       \
        key, LUADSL_OFFSET_WHOLE, EQUIPMENT_PARAM_UNUSED, LUADSL_OFFSET_WHOLE, EQUIPMENT_PARAM_UNUSED, push \
    }

static const luadsl_map_entry_t luadsl_equipment_info_map[] = {
    EQUIPMENT_ROW("ATUC_ID", equipment_push_atuc_id),
    EQUIPMENT_ROW("ATUC_VERSION", equipment_push_atuc_version),
    EQUIPMENT_ROW("DP_VERSION", equipment_push_dp_version),
    EQUIPMENT_ROW("DSLAM_ID", equipment_push_dslam_id),
};

const luadsl_map_entry_t *luadsl_getEquipmentInfoMap(int *count)
{
    *count = static_cast<int>(sizeof luadsl_equipment_info_map / sizeof luadsl_equipment_info_map[0]);
    return luadsl_equipment_info_map;
}

/* ---- getter ------------------------------------------------------------------------- */

static int equipment_call(libbb_handle_t *handle, void *record, int32_t)
{
    return libbb_get_dsl_equipment_info(handle, static_cast<equipment_t *>(record), LIBBB_ARG_A, LIBBB_ARG_B);
}

static const luadsl_keyed_query_t k_query = {equipment_call, luadsl_getEquipmentInfoMap, "equipment info failed",
                                             nullptr};

int luadsl_lua_getEquipmentInfo(lua_State *L)
{
    equipment_t record;
    memset(&record, 0, sizeof record);
    record.reserved_0 = -1;
    return luadsl_keyed_query(L, &k_query, &record);
}
