/* The coordinate texts of the native text helper (hundredths.cpp). */
#ifndef LUADSL_TEXTS_HUNDREDTHS_H
#define LUADSL_TEXTS_HUNDREDTHS_H

struct lua_State;

/* Sets hundredths_cache in the table at the top of the stack. */
void luadsl_texts_register_hundredths(lua_State *L);

#endif
