/* The spectrum chart's per-tone layers of the native text helper
 * (spectrum.cpp). */
#ifndef LUADSL_TEXTS_SPECTRUM_H
#define LUADSL_TEXTS_SPECTRUM_H

struct lua_State;

/* Sets extent, spectrum_bars and spectrum_line in the table at the top of
 * the stack. */
void luadsl_texts_register_spectrum(lua_State *L);

#endif
