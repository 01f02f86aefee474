/* The percent-encoding of the native text helper (percent.cpp). */
#ifndef LUADSL_TEXTS_PERCENT_H
#define LUADSL_TEXTS_PERCENT_H

struct lua_State;

/* Sets percent_encoded in the table at the top of the stack. */
void luadsl_texts_register_percent(lua_State *L);

#endif
