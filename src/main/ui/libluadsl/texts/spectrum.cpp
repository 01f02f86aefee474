/* The spectrum chart's per-tone layers, in the native text helper: the bars
 * of the bit loading, the SNR polylines and the extent of the lists the
 * scales are made from. They are some 1,500 elements of a chart; in Lua,
 * each coordinate a text of its own, they were most of a new process's
 * first chart (every CGI request of the page). luadsl.chart calls these
 * where the helper is installed and does the same in Lua otherwise; the
 * output is the same, byte for byte, and a test compares the two. The
 * arithmetic is Lua's own, operation by operation in lua_Number (the target
 * is built without contracting a multiply and an add into one).
 *
 *   texts.extent(lists)   -- lo, hi: as luadsl.chart's extent
 *   texts.spectrum_bars(bits, directions, geometry, markup)
 *                         -- the bars' text and the directions drawn
 *   texts.spectrum_line(values, geometry, head, tail)
 *                         -- one SNR list's polylines
 *
 * A value that Lua would not have read the same way (a direction that is
 * not "ds", "us" or absent, a coordinate that is NaN) or a list of more
 * than 2^24 entries gives nil: the caller draws that layer in Lua. */
#include "spectrum.h"

#include <math.h>
#include <string.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "hundredths.h"

namespace {

/* Longer lists than this are left to Lua (a spectrum has at most some
 * thousands of groups). */
constexpr size_t k_longest = 1 << 24;

/* The length of the list at index t in *n; false for one longer than
 * k_longest (left to Lua). */
bool list_length(lua_State *L, int t, int *n)
{
    const size_t length = lua_objlen(L, t);
    if (length > k_longest)
        return false;
    *n = static_cast<int>(length);
    return true;
}

bool finite(lua_Number v) { return v == v && v != HUGE_VAL && v != -HUGE_VAL; }

lua_Number lua_floor(lua_Number v) { return static_cast<lua_Number>(floor(v)); }

/* t[i] of the table at index t (as Lua indexes it): a number, or false. */
bool number_at(lua_State *L, int t, int i, lua_Number *v)
{
    lua_pushinteger(L, i);
    lua_gettable(L, t);
    const bool number = lua_type(L, -1) == LUA_TNUMBER;
    if (number)
        *v = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return number;
}

lua_Number field(lua_State *L, int t, const char *name)
{
    lua_getfield(L, t, name);
    if (lua_type(L, -1) != LUA_TNUMBER)
        luaL_error(L, "luadsl_texts: geometry.%s is not a number", name);
    const lua_Number v = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return v;
}

/* Adds n bytes: copied at once where the buffer's block has room for them
 * (luaL_addlstring adds byte by byte), as luaL_addchar adds one. */
void add(luaL_Buffer *b, const char *s, size_t n)
{
    if (n <= static_cast<size_t>(b->buffer + LUAL_BUFFERSIZE - b->p)) {
        memcpy(b->p, s, n);
        b->p += n;
    } else {
        luaL_addlstring(b, s, n);
    }
}

/* Adds k hundredths as luadsl.svg.K[k] writes them; false for a NaN k
 * (K[NaN] raises in Lua). */
bool add_hundredths(luaL_Buffer *b, lua_Number k)
{
    if (k != k)
        return false;
    char text[LUADSL_NUMBER_TEXT];
    add(b, text, luadsl_hundredths_text(k, text));
    return true;
}

int texts_extent(lua_State *L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 1);
    lua_Number lo = 0, hi = 0;
    int lists = 0;
    if (!list_length(L, 1, &lists))
        return 0; /* nil */
    for (int l = 1; l <= lists; ++l) {
        lua_rawgeti(L, 1, l);
        if (lua_type(L, -1) != LUA_TTABLE) {
            lua_pushnil(L);
            return 1;
        }
        const int list = lua_gettop(L);
        int n = 0;
        if (!list_length(L, list, &n))
            return 0; /* nil */
        for (int i = 1; i <= n; ++i) {
            lua_Number v = 0;
            if (!number_at(L, list, i, &v))
                continue;
            if (v > hi)
                hi = v;
            else if (v < lo)
                lo = v;
        }
        lua_pop(L, 1);
    }
    lua_pushnumber(L, lo);
    lua_pushnumber(L, hi);
    return 2;
}

/* The direction of group g: 0 none, 1 "ds", 2 "us"; -1 for anything else
 * (compared with its length: "ds\0" is not "ds" to Lua either). */
int direction_of(lua_State *L, int directions, int g)
{
    lua_pushinteger(L, g);
    lua_gettable(L, directions);
    int d = -1;
    if (lua_isnil(L, -1) || (lua_type(L, -1) == LUA_TBOOLEAN && !lua_toboolean(L, -1))) {
        d = 0;
    } else if (lua_type(L, -1) == LUA_TSTRING) {
        size_t length = 0;
        const char *s = lua_tolstring(L, -1, &length);
        if (length == 0)
            d = 0;
        else if (length == 2 && memcmp(s, "ds", 2) == 0)
            d = 1;
        else if (length == 2 && memcmp(s, "us", 2) == 0)
            d = 2;
    }
    lua_pop(L, 1);
    return d;
}

/* Pushes markup[key] of the table at index t, a string, read raw, and
 * gives its bytes: the copy on the stack holds them while the function
 * runs, whatever a metamethod called later does to the table. */
const char *push_markup_text(lua_State *L, int t, const char *key, size_t *length)
{
    lua_pushstring(L, key);
    lua_rawget(L, t);
    if (lua_type(L, -1) != LUA_TSTRING)
        luaL_error(L, "luadsl_texts: markup.%s is not a string", key);
    return lua_tolstring(L, -1, length);
}

struct piece {
    const char *text;
    size_t length;
};

/* spectrum_bars(bits, directions, geometry, markup): as luadsl.chart's
 * draw_bars without detail. geometry: start_k, step_k, bottom_k, top,
 * bottom, bits_top; markup: group_plain, group_ds, group_us, rect_plain,
 * rect_ds, rect_us (by the bar's direction). Gives the text, then whether
 * bars without direction, "ds" and "us" were drawn; nil when a layer must
 * be drawn in Lua. */
int texts_spectrum_bars(lua_State *L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checktype(L, 2, LUA_TTABLE);
    luaL_checktype(L, 3, LUA_TTABLE);
    luaL_checktype(L, 4, LUA_TTABLE);
    lua_settop(L, 4);
    const lua_Number start_k = field(L, 3, "start_k"), step_k = field(L, 3, "step_k");
    const lua_Number bottom_k = field(L, 3, "bottom_k"), y0 = field(L, 3, "top"), y1 = field(L, 3, "bottom");
    const lua_Number bits_top = field(L, 3, "bits_top");
    /* the six texts stay on the stack (5 to 10) until the function returns */
    piece group[3], rect[3];
    group[0].text = push_markup_text(L, 4, "group_plain", &group[0].length);
    group[1].text = push_markup_text(L, 4, "group_ds", &group[1].length);
    group[2].text = push_markup_text(L, 4, "group_us", &group[2].length);
    rect[0].text = push_markup_text(L, 4, "rect_plain", &rect[0].length);
    rect[1].text = push_markup_text(L, 4, "rect_ds", &rect[1].length);
    rect[2].text = push_markup_text(L, 4, "rect_us", &rect[2].length);
    /* the buffer's pieces and a list entry above them */
    luaL_checkstack(L, LUA_MINSTACK, "luadsl_texts: spectrum_bars");
    bool drawn[3] = {false, false, false};
    int n = 0;
    if (!list_length(L, 1, &n))
        return 0; /* nil */
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    int run = -1; /* the direction of the group open, -1 none */
    int last = -1;
    lua_Number last_right_k = 0;
    for (int i = 1; i <= n; ++i) {
        lua_Number v = 0;
        if (!number_at(L, 1, i, &v) || !(v > 0 && v < HUGE_VAL))
            continue;
        const int g = i - 1;
        const int d = direction_of(L, 2, g);
        if (d < 0) {
            luaL_pushresult(&b);
            lua_pushnil(L);
            return 1;
        }
        if (d != run) {
            if (run >= 0)
                add(&b, "</g>\n", 5);
            run = d;
            drawn[d] = true;
            add(&b, group[d].text, group[d].length);
        }
        const lua_Number clipped = v > bits_top ? bits_top : v;
        const lua_Number y = y1 - clipped * (y1 - y0) / bits_top;
        const lua_Number top = lua_floor(y * 100 + static_cast<lua_Number>(0.5));
        const lua_Number left_k = g == last ? last_right_k : lua_floor(start_k + g * step_k);
        const lua_Number right_k = lua_floor(start_k + i * step_k);
        last = i;
        last_right_k = right_k;
        add(&b, rect[d].text, rect[d].length);
        bool ok = add_hundredths(&b, left_k);
        add(&b, "\" y=\"", 5);
        ok = ok && add_hundredths(&b, top);
        add(&b, "\" width=\"", 9);
        ok = ok && add_hundredths(&b, right_k - left_k);
        add(&b, "\" height=\"", 10);
        ok = ok && add_hundredths(&b, bottom_k - top);
        add(&b, "\"/>\n", 4);
        if (!ok) {
            luaL_pushresult(&b);
            lua_pushnil(L);
            return 1;
        }
    }
    if (run >= 0)
        add(&b, "</g>\n", 5);
    luaL_pushresult(&b);
    lua_pushboolean(L, drawn[0]);
    lua_pushboolean(L, drawn[1]);
    lua_pushboolean(L, drawn[2]);
    return 4;
}

/* spectrum_line(values, geometry, head, tail): as luadsl.chart's
 * draw_snr_line. geometry: start_k, step_k, top, bottom, snr_low,
 * snr_high. */
int texts_spectrum_line(lua_State *L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checktype(L, 2, LUA_TTABLE);
    /* head and tail stay at 3 and 4 (a number there is turned into its
     * text in place) */
    size_t head_length = 0, tail_length = 0;
    const char *head = luaL_checklstring(L, 3, &head_length);
    const char *tail = luaL_checklstring(L, 4, &tail_length);
    lua_settop(L, 4);
    luaL_checkstack(L, LUA_MINSTACK, "luadsl_texts: spectrum_line");
    const lua_Number start_k = field(L, 2, "start_k"), step_k = field(L, 2, "step_k");
    const lua_Number y0 = field(L, 2, "top"), y1 = field(L, 2, "bottom");
    const lua_Number snr_low = field(L, 2, "snr_low"), snr_high = field(L, 2, "snr_high");
    int n = 0;
    if (!list_length(L, 1, &n))
        return 0; /* nil */
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    int count = 0;
    /* the first point of a line, written again when it stays alone */
    char first[2 * LUADSL_NUMBER_TEXT + 2];
    size_t first_length = 0;
    for (int i = 1; i <= n + 1; ++i) {
        lua_Number v = 0;
        const bool point = number_at(L, 1, i, &v) && v != 0 && finite(v);
        if (point) {
            const lua_Number clamped = v < snr_low ? snr_low : v > snr_high ? snr_high : v;
            const lua_Number y = y1 - (clamped - snr_low) * (y1 - y0) / (snr_high - snr_low);
            const lua_Number x_k = lua_floor(start_k + i * step_k);
            if (x_k != x_k) {
                luaL_pushresult(&b);
                lua_pushnil(L);
                return 1;
            }
            /* the point's text ("x,y") made apart, then added */
            char text[2 * LUADSL_NUMBER_TEXT + 2];
            size_t length = luadsl_hundredths_text(x_k, text);
            text[length++] = ',';
            const lua_Number y_k = lua_floor(y * 100 + static_cast<lua_Number>(0.5));
            if (y_k != y_k || y_k > 1e12 || y_k < -1e12)
                length += luadsl_number_text(y, text + length);
            else
                length += luadsl_hundredths_text(y_k, text + length);
            if (count == 0) {
                add(&b, head, head_length);
                memcpy(first, text, length);
                first_length = length;
            } else {
                luaL_addchar(&b, ' ');
            }
            add(&b, text, length);
            ++count;
        } else if (count > 0) {
            /* a single point is drawn as a line of length 0 */
            if (count == 1) {
                luaL_addchar(&b, ' ');
                add(&b, first, first_length);
            }
            add(&b, tail, tail_length);
            count = 0;
        }
    }
    luaL_pushresult(&b);
    return 1;
}

} // namespace

void luadsl_texts_register_spectrum(lua_State *L)
{
    lua_pushcfunction(L, texts_extent);
    lua_setfield(L, -2, "extent");
    lua_pushcfunction(L, texts_spectrum_bars);
    lua_setfield(L, -2, "spectrum_bars");
    lua_pushcfunction(L, texts_spectrum_line);
    lua_setfield(L, -2, "spectrum_line");
}
