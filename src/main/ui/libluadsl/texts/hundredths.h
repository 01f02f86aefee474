/* The coordinate texts of the native text helper (hundredths.cpp). */
#ifndef LUADSL_TEXTS_HUNDREDTHS_H
#define LUADSL_TEXTS_HUNDREDTHS_H

#include <stddef.h>

extern "C" {
#include <lua.h>
}

/* Room for any number's text (Lua's LUAI_MAXNUMBER2STR). */
enum { LUADSL_NUMBER_TEXT = 32 };

/* A number as luadsl.number.text writes it: a whole number below 10^15 in
 * size as its digits, any other as tostring writes it (LUA_NUMBER_FMT) on
 * double precision and as the shortest text that reads back to it on single
 * precision; its length. */
size_t luadsl_number_text(lua_Number v, char out[LUADSL_NUMBER_TEXT]);

/* k hundredths as luadsl.svg.K[k] gives them: for a whole k below 10^8 in
 * size its digits with the point and one or two decimals without a
 * trailing zero, else the text of k / 100; its length. */
size_t luadsl_hundredths_text(lua_Number k, char out[LUADSL_NUMBER_TEXT]);

/* Sets hundredths_cache in the table at the top of the stack. */
void luadsl_texts_register_hundredths(lua_State *L);

#endif
