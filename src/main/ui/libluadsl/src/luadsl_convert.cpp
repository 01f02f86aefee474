/* The standard converters of the keyed maps. Each pushes exactly one value
 * and returns LUADSL_PUSH_OK, or pushes nothing and returns
 * LUADSL_PUSH_BAD_SIZE for a parameter it does not accept. */
#include "luadsl_internal.h"

// The last name doubles as the fallback for unknown codes, so LUADSL_LINE_STATE_NONE has to remain
// a valid index here.
const char *const luadsl_line_state_names[8] = {
    "IDLE", "INIT", "NO_CABLE", "YES_CABLE", "HS", "RTDL", "SHOWTIME", "NONE",
};

/* Size parameters are compared as signed words: -1 and -2 count as small. */
static inline int32_t signed_param(uint32_t param) { return static_cast<int32_t>(param); }

// The size must match exactly; 3 or 8 is refused. One and two bytes are zero-extended, so 0xFF
// gives 255, while four bytes are read as signed.
int luadsl_push_int_to_lua(lua_State *L, const void *data, uint32_t size)
{
    switch (size) {
    case 1: luadsl_push_i32(L, luadsl_read<uint8_t>(data)); return LUADSL_PUSH_OK;
    case 2: luadsl_push_i32(L, luadsl_read<uint16_t>(data)); return LUADSL_PUSH_OK;
    case 4: luadsl_push_i32(L, luadsl_read<int32_t>(data)); return LUADSL_PUSH_OK;
    default: return LUADSL_PUSH_BAD_SIZE;
    }
}

// The parameter is only an on/off flag here, not a width: any nonzero value reads one byte.
int luadsl_push_u8_to_lua(lua_State *L, const void *data, uint32_t flag)
{
    if (flag == 0)
        return LUADSL_PUSH_BAD_SIZE;
    luadsl_push_i32(L, luadsl_read<uint8_t>(data));
    return LUADSL_PUSH_OK;
}

// Sign-extends the byte: 0xFF arrives in Lua as -1, where luadsl_push_u8_to_lua gives 255.
int luadsl_push_s8_to_lua(lua_State *L, const void *data, uint32_t flag)
{
    if (flag == 0)
        return LUADSL_PUSH_BAD_SIZE;
    luadsl_push_i32(L, luadsl_read<int8_t>(data));
    return LUADSL_PUSH_OK;
}

int luadsl_push_u16_to_lua(lua_State *L, const void *data, uint32_t size)
{
    // The size is a minimum: 4 passes too, but two bytes are read. As an unsigned word 0xFFFFFFFF
    // would pass; signed it is -1 and is refused.
    if (signed_param(size) < 2)
        return LUADSL_PUSH_BAD_SIZE;
    luadsl_push_i32(L, luadsl_read<uint16_t>(data));
    return LUADSL_PUSH_OK;
}

// Same size rule as the unsigned variant, but 0xFFFE becomes -2 instead of 65534.
int luadsl_push_s16_to_lua(lua_State *L, const void *data, uint32_t size)
{
    if (signed_param(size) < 2)
        return LUADSL_PUSH_BAD_SIZE;
    luadsl_push_i32(L, luadsl_read<int16_t>(data));
    return LUADSL_PUSH_OK;
}

int luadsl_push_u32_to_lua(lua_State *L, const void *data, uint32_t size)
{
    // Sizes above 4 are accepted as well; the read stays at four bytes.
    if (signed_param(size) < 4)
        return LUADSL_PUSH_BAD_SIZE;
    luadsl_push_i32(L, luadsl_read<int32_t>(data));
    return LUADSL_PUSH_OK;
}

int luadsl_push_string_to_lua(lua_State *L, const void *data, uint32_t flag)
{
    if (flag == 0)
        return LUADSL_PUSH_BAD_SIZE;
    // The data address is the text itself, not a pointer to it, and must be NUL-terminated. Lua
    // makes its own copy, so the record may go away afterwards.
    lua_pushstring(L, static_cast<const char *>(data));
    return LUADSL_PUSH_OK;
}

int luadsl_push_bool_to_lua(lua_State *L, const void *data, uint32_t flag)
{
    if (flag == 0)
        return LUADSL_PUSH_BAD_SIZE;
    // Any nonzero byte counts as true, so 2 and 1 give the same result.
    lua_pushboolean(L, luadsl_read<uint8_t>(data) != 0);
    return LUADSL_PUSH_OK;
}

// Never refuses its parameter: a selector other than 1 leaves the data unread and yields "NONE".
int luadsl_bondedInfo_convert_state_to_string(lua_State *L, const void *data, uint32_t selector)
{
    uint8_t state = LUADSL_LINE_STATE_NONE;
    if (selector == 1)
        state = luadsl_read<uint8_t>(data);
    // Keeps the index inside the name table: a state byte of 200 becomes "NONE", while 6 stays
    // "SHOWTIME".
    if (state > LUADSL_LINE_STATE_NONE)
        state = LUADSL_LINE_STATE_NONE;
    lua_pushstring(L, luadsl_line_state_names[state]);
    return LUADSL_PUSH_OK;
}
