#!/usr/bin/env bash
# The package is precompiled only by the compiler of the Lua the build uses,
# and only when that Lua's interpreter runs what it writes: three native
# configures against a Lua given by its headers (LUADSL_LUA_INCLUDE_DIR),
# whose bin/ beside them holds
#   the interpreter and compiler of the tests' Lua: precompiled by that luac5.1;
#   a luac5.1 whose chunks the interpreter refuses (a header of another
#     number type): installed as source;
#   nothing (while lua5.1 and luac5.1 are in PATH): installed as source.
# Each configure says which in one line.
# Usage: precompile_probe.sh SOURCE_DIR WORK_DIR LUA_HEADER_DIR LUA LUAC
set -euo pipefail
src=$1
work=$2
headers=$3
lua=$4
luac=$5
if [ ! -x "$lua" ] || [ ! -x "$luac" ]; then
    echo "SKIP: the tests' Lua has no interpreter and compiler of its own ('$lua', '$luac')"
    exit 77
fi
rm -rf "$work"
failed=0
configure() { # NAME EXPECTED-LINE
    local out line
    out=$(cmake -S "$src" -B "$work/$1/build" -DLUADSL_LUA_INCLUDE_DIR="$work/$1/include" \
        -DLUADSL_BUILD_TESTS=OFF -DLUADSL_BUILD_BENCH=OFF 2>&1) || {
        echo "$1: the configure failed:"
        echo "$out"
        failed=1
        return
    }
    line=$(grep 'luadsl package: ' <<<"$out" | sed 's/^-- //')
    if [ "$line" != "$2" ]; then
        echo "$1: the configure said: $line"
        echo "   instead of: $2"
        failed=1
    fi
}
lua_at() { # NAME: the headers of a Lua laid out as NAME/include
    mkdir -p "$work/$1/include"
    cp "$headers"/*.h "$work/$1/include/"
}

lua_at own
mkdir -p "$work/own/bin"
ln -s "$lua" "$work/own/bin/lua5.1"
ln -s "$luac" "$work/own/bin/luac5.1"
configure own "luadsl package: installed precompiled by $work/own/bin/luac5.1, the compiler of the Lua it builds against"

lua_at other
mkdir -p "$work/other/bin"
ln -s "$lua" "$work/other/bin/lua5.1"
# A compiler of another Lua: its chunks say 4-byte numbers if the tests' Lua
# has 8-byte ones, and 8-byte ones otherwise.
number_size=$("$lua" -e 'io.write(2^53 + 1 == 2^53 and 8 or 4)')
cat >"$work/other/bin/luac5.1" <<EOF2
#!/bin/sh
# luac5.1 -o OUT SOURCE: a chunk header of Lua 5.1 with $number_size-byte numbers
printf '\033Lua\121\000\001\004\010\004\0$number_size\000' >"\$2"
EOF2
chmod +x "$work/other/bin/luac5.1"
configure other "luadsl package: installed as source ($work/other/bin/lua5.1 does not run what $work/other/bin/luac5.1 writes)"

lua_at bare
PATH=$(dirname "$lua"):$(dirname "$luac"):$PATH configure bare \
    "luadsl package: installed as source (no lua5.1 and luac5.1 of the Lua it builds against, in $work/bare/bin, $work/bin)"

[ "$failed" -eq 0 ] && echo "the package is precompiled by its Lua's own compiler only, and installed as source otherwise"
exit "$failed"
