/* Percent-encoding for data: URLs, in the native text helper: the status
 * page puts each chart (an SVG document of some 50 KiB) into the src of an
 * img element, and a CGI request pays for encoding both charts; in Lua that
 * was a third of the request.
 *
 *   texts.percent_encoded(s)   -- every byte but the URL characters as %XX
 *
 * Kept as they are: the letters, the digits and - . _ ~ ! $ ' ( ) * + , ;
 * = : @ / ?, which neither an HTML attribute nor a URL reads otherwise.
 * Every other byte becomes % and two upper-case hex digits. Raises on a
 * value that is not a string (numbers included). */
#include "percent.h"

#include <stdint.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace {

constexpr bool is_kept(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '!' || c == '$' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' ||
           c == ',' || c == ';' || c == '=' || c == ':' || c == '@' || c == '/' || c == '?';
}

struct kept_table {
    bool kept[256];
    constexpr kept_table() : kept()
    {
        for (int c = 0; c < 256; ++c)
            kept[c] = is_kept(static_cast<unsigned char>(c));
    }
};

constexpr kept_table k_kept{};
constexpr char k_hex[] = "0123456789ABCDEF";

int texts_percent_encoded(lua_State *L)
{
    if (lua_type(L, 1) != LUA_TSTRING)
        return luaL_typerror(L, 1, "string");
    size_t length = 0;
    const char *s = lua_tolstring(L, 1, &length);
    /* measured first, then written once into a block of the exact size */
    size_t escaped = 0;
    for (size_t i = 0; i < length; ++i)
        escaped += k_kept.kept[static_cast<unsigned char>(s[i])] ? 0 : 1;
    if (escaped > (SIZE_MAX - length) / 2)
        return luaL_error(L, "the text would be too long");
    const size_t total = length + 2 * escaped;
    char *out = static_cast<char *>(lua_newuserdata(L, total > 0 ? total : 1));
    size_t used = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (k_kept.kept[c]) {
            out[used++] = static_cast<char>(c);
        } else {
            out[used] = '%';
            out[used + 1] = k_hex[c >> 4];
            out[used + 2] = k_hex[c & 15];
            used += 3;
        }
    }
    lua_pushlstring(L, out, used);
    return 1;
}

} // namespace

void luadsl_texts_register_percent(lua_State *L)
{
    lua_pushcfunction(L, texts_percent_encoded);
    lua_setfield(L, -2, "percent_encoded");
}
