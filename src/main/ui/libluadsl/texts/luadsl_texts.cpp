/* luadsl_texts: the texts the module's value lists show, asked of the
 * localization service as the module asks it, for luadsl.values to match
 * the lists' rows by; and the texts the package makes most of, made in C
 * (the page's data: URLs, the charts' coordinates and per-tone layers). A Lua module of its own
 * beside libluadsl; it registers no global and touches nothing of the
 * module.
 *
 *   local texts = require "luadsl_texts"
 *   texts.titles{3701, 3801}   -- {[3701] = "...", [3801] = "..."}: title and unit ids
 *   texts.words{3851, 3852}    -- the words of the values
 *   texts.same(title_ids, word_ids, text)
 *                              -- whether text[id] (read raw) is each id's text
 *                                 as titles and words would give it
 *   texts.LIMIT                -- a text of LIMIT bytes or more comes as false
 *   texts.percent_encoded(s)   -- for the page's data: URLs (percent.cpp)
 *   texts.hundredths_cache(n)  -- the charts' coordinate texts (hundredths.cpp)
 *   texts.spectrum_bars(...), texts.spectrum_line(...), texts.extent(lists)
 *                              -- the spectrum chart's per-tone layers (spectrum.cpp)
 *
 * Each text is fetched with Localize_WithTypes(id, "") and released once
 * copied: a title or unit text with slab_cbcontext_free as the list builder
 * releases it, a word with free as the converters release theirs. An id
 * without a text is absent from the result. The text is copied into a fixed
 * buffer and released before any Lua call, so a Lua error (out of memory)
 * cannot leave it unreleased. */
#include <limits.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "hundredths.h"
#include "localize.h"
#include "percent.h"
#include "slab.h"
#include "spectrum.h"

namespace {

enum { TEXT_LIMIT = 4096 };

/* One text as copied out of the service's block. */
struct text_copy {
    char bytes[TEXT_LIMIT];
    size_t length;
    bool present;  /* the service gave a text */
    bool too_long; /* ... of TEXT_LIMIT bytes or more: not copied */
};

void release_title(char *text) { slab_cbcontext_free(text, __FILE__, __LINE__); }

void release_word(char *text) { free(text); }

void fetch_text(int id, void (*release)(char *), text_copy *copy)
{
    copy->length = 0;
    copy->present = false;
    copy->too_long = false;
    char *text = Localize_WithTypes(id, "");
    if (text == nullptr)
        return;
    const size_t length = strlen(text);
    copy->present = true;
    if (length < TEXT_LIMIT) {
        memcpy(copy->bytes, text, length + 1);
        copy->length = length;
    } else {
        copy->too_long = true;
    }
    release(text);
}

/* The id at index i of the list at stack index list: an integer that fits
 * an int, else a Lua error. */
int id_at(lua_State *L, int list, int i)
{
    lua_rawgeti(L, list, i);
    const lua_Number n = lua_tonumber(L, -1);
    const bool number = lua_type(L, -1) == LUA_TNUMBER;
    lua_pop(L, 1);
    if (!number || n != n || n < -2147483648.0 || n > 2147483647.0 || n != static_cast<lua_Number>(static_cast<int>(n)))
        return luaL_error(L, "luadsl_texts: id %d of the list is not an integer", i);
    return static_cast<int>(n);
}

/* The length of the list at stack index list, as an int, else a Lua error. */
int list_length(lua_State *L, int list)
{
    const size_t length = lua_objlen(L, list);
    if (length > static_cast<size_t>(INT_MAX))
        return luaL_error(L, "luadsl_texts: the list is too long");
    return static_cast<int>(length);
}

int push_texts(lua_State *L, void (*release)(char *))
{
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 1);
    const int count = list_length(L, 1);
    lua_createtable(L, 0, count);
    text_copy copy;
    for (int i = 1; i <= count; ++i) {
        const int id = id_at(L, 1, i);
        fetch_text(id, release, &copy);
        if (!copy.present)
            continue;
        if (copy.too_long)
            lua_pushboolean(L, 0);
        else
            lua_pushlstring(L, copy.bytes, copy.length);
        lua_rawseti(L, -2, id);
    }
    return 1;
}

/* Whether the value on top is what the copy gives: the text as a string,
 * false for a text too long, nil for none. Pops it. */
bool copy_is(lua_State *L, const text_copy &copy)
{
    bool same;
    const int type = lua_type(L, -1);
    if (!copy.present) {
        same = type == LUA_TNIL;
    } else if (copy.too_long) {
        same = type == LUA_TBOOLEAN && !lua_toboolean(L, -1);
    } else if (type == LUA_TSTRING) {
        size_t length = 0;
        const char *bytes = lua_tolstring(L, -1, &length);
        same = length == copy.length && memcmp(bytes, copy.bytes, length) == 0;
    } else {
        same = false;
    }
    lua_pop(L, 1);
    return same;
}

/* Whether table text (stack index 3) holds, read raw, the texts of the ids
 * of list (stack index list) fetched as release says. */
bool holds_texts(lua_State *L, int list, void (*release)(char *), text_copy *copy)
{
    const int count = list_length(L, list);
    for (int i = 1; i <= count; ++i) {
        const int id = id_at(L, list, i);
        fetch_text(id, release, copy);
        lua_rawgeti(L, 3, id);
        if (!copy_is(L, *copy))
            return false;
    }
    return true;
}

/* same(title_ids, word_ids, text): whether titles(title_ids) and
 * words(word_ids) would give exactly the texts text holds for those ids,
 * without making a table or a string. Stops at the first text that differs. */
int texts_same(lua_State *L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checktype(L, 2, LUA_TTABLE);
    luaL_checktype(L, 3, LUA_TTABLE);
    lua_settop(L, 3);
    text_copy copy;
    const bool same = holds_texts(L, 1, release_title, &copy) && holds_texts(L, 2, release_word, &copy);
    lua_pushboolean(L, same ? 1 : 0);
    return 1;
}

int texts_titles(lua_State *L) { return push_texts(L, release_title); }

int texts_words(lua_State *L) { return push_texts(L, release_word); }

const luaL_Reg k_functions[] = {
    {"titles", texts_titles},
    {"words", texts_words},
    {"same", texts_same},
    {nullptr, nullptr},
};

} // namespace

extern "C" __attribute__((visibility("default"))) int luaopen_luadsl_texts(lua_State *L)
{
    lua_createtable(L, 0, 8);
    luaL_register(L, nullptr, k_functions);
    luadsl_texts_register_percent(L);
    luadsl_texts_register_hundredths(L);
    luadsl_texts_register_spectrum(L);
    lua_pushinteger(L, TEXT_LIMIT);
    lua_setfield(L, -2, "LIMIT");
    return 1;
}
