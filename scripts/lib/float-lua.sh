# The device's number model on a Lua built here: Lua 5.1.5 from Debian's
# lua5.1 source package with single-precision numbers (LUA_NUMBER float,
# LUAI_UACNUMBER double, LUA_NUMBER_SCAN "%f", LUA_NUMBER_FMT "%.7g"),
# 32-bit integers (LUA_INTEGER int), plain casts for the number conversions
# and lua_isinteger added to the interface; with it the C modules the tests
# load (lua-cjson; lua-system and lua-filesystem for busted), built against
# it from their Debian source packages. busted's pure-Lua parts are the
# installed Debian packages' (/usr/share/lua/5.1 is on its default path);
# no C module of the system is (its own lib/lua/5.1 is its only C path).
#
# Usage: . scripts/lib/float-lua.sh
#   float_lua_sources DIR           downloads and unpacks the source packages
#                                   into DIR/sources (once): sets
#                                   FLOAT_LUA_SOURCES, or returns 1 with the
#                                   reason in FLOAT_LUA_WHY
#   float_lua_build PREFIX [TRIPLET] builds Lua and the C modules from
#                                   FLOAT_LUA_SOURCES and installs them into
#                                   PREFIX (bin/lua5.1, bin/luac5.1, include,
#                                   lib/liblua5.1.so, lib/pkgconfig/lua5.1.pc,
#                                   lib/lua/5.1); with TRIPLET, cross-built by
#                                   TRIPLET-gcc (work files and log beside
#                                   DIR/sources). Done again only when this
#                                   file or the sources changed.
#
# The sources come through a private copy of the machine's own apt sources
# (every "deb" entry made "deb-src"), with apt's lists and cache under DIR:
# the machine's apt configuration and lists stay as they are. The archive's
# signed index vouches for the downloaded files, as for any apt download.

FLOAT_LUA_PACKAGES=(lua5.1 lua-cjson lua-system lua-filesystem)
FLOAT_LUA_LIB=${BASH_SOURCE[0]}

# The machine's apt sources as source entries, into the private ETC: one-line
# lists (deb -> deb-src) and deb822 files (Types: ... deb ... -> deb-src).
float_lua_source_list() { # ETC
    local etc=$1 f
    mkdir -p "$etc/sources.list.d"
    : >"$etc/sources.list"
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$etc/sources.list"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk '
            BEGIN { RS = ""; ORS = "\n\n" }
            {
                n = split($0, lines, "\n"); out = ""; keep = 0
                for (i = 1; i <= n; i++) {
                    line = lines[i]
                    if (line ~ /^Types:/) {
                        if (line ~ /[[:space:]]deb([[:space:]]|$)/) keep = 1
                        line = "Types: deb-src"
                    }
                    if (line ~ /^Enabled:[[:space:]]*no/) keep = 0
                    out = out line "\n"
                }
                if (keep) print out
            }' "$f" >"$etc/sources.list.d/$(basename "$f")"
    done
    grep -qs '^deb-src' "$etc/sources.list" || grep -qs '^Types: deb-src' "$etc"/sources.list.d/*.sources
}

float_lua_sources() { # DIR
    local dir=$1
    local src=$dir/sources
    FLOAT_LUA_SOURCES=$src
    FLOAT_LUA_WHY=
    [ -f "$src/unpacked" ] && return 0
    if ! command -v apt-get >/dev/null || ! command -v dpkg-source >/dev/null; then
        FLOAT_LUA_WHY="apt-get and dpkg-source (dpkg-dev) are needed to fetch Debian's source packages"
        return 1
    fi
    local apt=$dir/apt
    rm -rf "$apt" "$src"
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$src"
    if ! float_lua_source_list "$apt/etc"; then
        FLOAT_LUA_WHY="the machine's apt sources (/etc/apt/sources.list, /etc/apt/sources.list.d) name no archive"
        return 1
    fi
    local opts=(-o "Dir::Etc::sourcelist=$apt/etc/sources.list" -o "Dir::Etc::sourceparts=$apt/etc/sources.list.d"
        -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o APT::Sandbox::User=root)
    local log=$dir/sources.log
    echo "float Lua: fetching the source packages ${FLOAT_LUA_PACKAGES[*]} (log: $log)" >&2
    if ! apt-get "${opts[@]}" update >"$log" 2>&1; then
        FLOAT_LUA_WHY="apt-get update of the private source list failed (log: $log)"
        return 1
    fi
    if ! (cd "$src" && apt-get "${opts[@]}" source --download-only "${FLOAT_LUA_PACKAGES[@]}") >>"$log" 2>&1; then
        FLOAT_LUA_WHY="the source packages ${FLOAT_LUA_PACKAGES[*]} cannot be downloaded (log: $log)"
        return 1
    fi
    local pkg dsc
    for pkg in "${FLOAT_LUA_PACKAGES[@]}"; do
        dsc=$(ls "$src/${pkg}"_*.dsc 2>/dev/null | head -n 1)
        if [ -z "$dsc" ] || ! dpkg-source -x "$dsc" "$src/$pkg" >>"$log" 2>&1; then
            FLOAT_LUA_WHY="the source package $pkg cannot be unpacked (log: $log)"
            return 1
        fi
    done
    basename -a "$src"/*.dsc >"$src/unpacked"
}

# One change of luaconf.h, lua.h or lapi.c, refused when its line is not there
# (another version of the sources).
float_lua_edit() { # FILE SED-EXPRESSION EXPECTED-LINE
    sed -i "$2" "$1"
    grep -qF -- "$3" "$1" || { echo "float Lua: cannot change $1 to have: $3" >&2; return 1; }
}

float_lua_build() { # PREFIX [TRIPLET]
    local prefix=$1 triplet=${2:-}
    local cc=${triplet:+$triplet-}gcc ar=${triplet:+$triplet-}ar
    local src=$FLOAT_LUA_SOURCES
    local stamp
    stamp="$(sha256sum "$FLOAT_LUA_LIB" | cut -c1-16) $(tr '\n' ' ' <"$src/unpacked")$triplet $prefix"
    if [ -f "$prefix/built" ] && [ "$(cat "$prefix/built")" = "$stamp" ]; then
        return 0
    fi
    local work
    work=$(dirname "$src")/build-$(basename "$prefix")${triplet:+-$triplet}
    rm -rf "$work" "$prefix"
    mkdir -p "$work" "$prefix/bin" "$prefix/include" "$prefix/lib/pkgconfig" "$prefix/lib/lua/5.1/system" \
        "$prefix/share/lua/5.1"
    cp -r "$src/lua5.1/src" "$work/lua"
    cp -r "$src/lua5.1/etc" "$work/etc"
    local conf=$work/lua/luaconf.h
    # The prefix's own paths first; then the system's pure-Lua modules
    # (busted and what it needs), but none of its C modules, which are
    # built for double numbers.
    float_lua_edit "$conf" 's|^#include "lua5.1-deb-multiarch.h"|/* paths of this build only */|' \
        '/* paths of this build only */' &&
        float_lua_edit "$conf" "s|^#define LUA_ROOT[[:space:]].*|#define LUA_ROOT \"$prefix/\"|" \
            "#define LUA_ROOT \"$prefix/\"" &&
        float_lua_edit "$conf" 's|^#define LUA_CDIR2[[:space:]].*|#define LUA_CDIR2 LUA_CDIR|' '#define LUA_CDIR2 LUA_CDIR' &&
        float_lua_edit "$conf" 's|^#define LUA_CDIR3[[:space:]].*|#define LUA_CDIR3 LUA_CDIR|' '#define LUA_CDIR3 LUA_CDIR' &&
        float_lua_edit "$conf" 's|^#define LUA_NUMBER_DOUBLE$|/* single-precision numbers */|' \
            '/* single-precision numbers */' &&
        float_lua_edit "$conf" 's|^#define LUA_NUMBER[[:space:]]*double$|#define LUA_NUMBER float|' '#define LUA_NUMBER float' &&
        float_lua_edit "$conf" 's|^#define LUAI_UACNUMBER[[:space:]].*|#define LUAI_UACNUMBER double|' \
            '#define LUAI_UACNUMBER double' &&
        float_lua_edit "$conf" 's|^#define LUA_NUMBER_SCAN[[:space:]].*|#define LUA_NUMBER_SCAN "%f"|' \
            '#define LUA_NUMBER_SCAN "%f"' &&
        float_lua_edit "$conf" 's|^#define LUA_NUMBER_FMT[[:space:]].*|#define LUA_NUMBER_FMT "%.7g"|' \
            '#define LUA_NUMBER_FMT "%.7g"' &&
        float_lua_edit "$conf" 's|^#define LUA_INTEGER[[:space:]].*|#define LUA_INTEGER int|' '#define LUA_INTEGER int' ||
        return 1
    # Plain casts for the number conversions, whatever the machine.
    cat >>"$conf" <<'EOF'

/* The device's conversions: plain casts. */
#undef lua_number2int
#undef lua_number2integer
#define lua_number2int(i,d)	((i)=(int)(d))
#define lua_number2integer(i,d)	((i)=(lua_Integer)(d))
EOF
    float_lua_edit "$work/lua/lua.h" \
        's|^\(LUA_API int  *(lua_isuserdata) (lua_State \*L, int idx);\)$|\1\nLUA_API int             (lua_isinteger) (lua_State *L, int idx);|' \
        'LUA_API int             (lua_isinteger) (lua_State *L, int idx);' || return 1
    cat >>"$work/lua/lapi.c" <<'EOF'


/* A number (not a numeric string) whose value is integral and within int. */
LUA_API int lua_isinteger (lua_State *L, int idx) {
  const TValue *o = index2adr(L, idx);
  LUAI_UACNUMBER n;
  if (!ttisnumber(o)) return 0;
  n = nvalue(o);
  return n >= -2147483648.0 && n < 2147483648.0 && floor(n) == n;
}
EOF
    grep -q '#include <math.h>' "$work/lua/lapi.c" || sed -i '1i #include <math.h>' "$work/lua/lapi.c"

    local log=$work/build.log
    echo "float Lua: building Lua 5.1.5 and the C modules${triplet:+ for $triplet} into $prefix (log: $log)" >&2
    (
        set -e
        cd "$work/lua"
        cflags=(-O2 -g -fPIC -Wall -DLUA_USE_POSIX -DLUA_USE_DLOPEN)
        core="lapi lcode ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes lparser lstate lstring ltable ltm
              lundump lvm lzio lauxlib lbaselib ldblib liolib lmathlib loslib ltablib lstrlib loadlib linit"
        objs=()
        for f in $core lua luac print; do
            "$cc" "${cflags[@]}" -c "$f.c" -o "$f.o"
        done
        for f in $core; do objs+=("$f.o"); done
        "$ar" rcs liblua5.1.a "${objs[@]}"
        "$cc" -shared -Wl,-soname,liblua5.1.so.0 -o "$prefix/lib/liblua5.1.so.0" "${objs[@]}" -lm -ldl
        ln -s liblua5.1.so.0 "$prefix/lib/liblua5.1.so"
        cp liblua5.1.a "$prefix/lib/"
        "$cc" -o "$prefix/bin/lua5.1" lua.o -L"$prefix/lib" -llua5.1 -Wl,-rpath,"$prefix/lib" -lm -ldl
        # luac uses the compiler's internals, which the shared library hides.
        "$cc" -o "$prefix/bin/luac5.1" luac.o print.o liblua5.1.a -lm -ldl
        ln -s lua5.1 "$prefix/bin/lua"
        ln -s luac5.1 "$prefix/bin/luac"
        cp lua.h luaconf.h lualib.h lauxlib.h "$prefix/include/"
        cp ../etc/lua.hpp "$prefix/include/" 2>/dev/null || true
        module=(-O2 -g -fPIC -shared -I"$prefix/include")
        cd "$src/lua-cjson"
        "$cc" "${module[@]}" -o "$prefix/lib/lua/5.1/cjson.so" lua_cjson.c strbuf.c fpconv.c
        cd "$src/lua-system"
        "$cc" "${module[@]}" -o "$prefix/lib/lua/5.1/system/core.so" src/core.c src/time.c src/compat.c -lrt
        cd "$src/lua-filesystem"
        "$cc" "${module[@]}" -Isrc -o "$prefix/lib/lua/5.1/lfs.so" src/lfs.c
    ) >"$log" 2>&1 || {
        tail -n 20 "$log" >&2
        echo "float Lua: the build failed (log: $log)" >&2
        return 1
    }
    cat >"$prefix/lib/pkgconfig/lua5.1.pc" <<EOF
prefix=$prefix
exec_prefix=\${prefix}
libdir=\${prefix}/lib
includedir=\${prefix}/include
INSTALL_LMOD=\${prefix}/share/lua/5.1
INSTALL_CMOD=\${prefix}/lib/lua/5.1

Name: Lua
Description: Lua 5.1.5 with single-precision numbers and 32-bit integers, and lua_isinteger
Version: 5.1.5
Libs: -L\${libdir} -Wl,-rpath,\${libdir} -llua5.1
Libs.private: -lm -ldl
Cflags: -I\${includedir}
EOF
    echo "$stamp" >"$prefix/built"
}
