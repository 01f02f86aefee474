#!/usr/bin/env bash
# A device build as an integrator makes it, against a device root of the
# embedded layout (usr/lib, usr/lib/pkgconfig, the Lua headers in
# usr/include) rather than Debian's multiarch tree:
#   1. the stand-ins alone (LUADSL_STANDINS_ONLY) staged into the sysroot as
#      the device's platform libraries and monitor program;
#   2. the module built against that sysroot with LUADSL_SYSROOT and no
#      stand-ins, installed with DESTDIR and --strip, once with the sysroot's
#      lua5.1.pc and once with no .pc file and LUADSL_LUA_INCLUDE_DIR;
#   3. the installed module loaded by require against the staged libraries,
#      and the installed luadsl-dump run, both answering SHOWTIME for the
#      built-in line; the installed text helper giving a title of the
#      staged localization.
# With a toolchain file the same happens for its target; lua5.1 in PATH is
# then the target's interpreter (under the emulator).
#
# Usage: device_build.sh SOURCE_DIR WORK_DIR LUA_HEADER_DIR [TOOLCHAIN_FILE]
set -euo pipefail
src=$1
work=$2
lua_headers=$3
toolchain=${4:-}
jobs=${LUADSL_DEVICE_BUILD_JOBS:-4}

cross=()
[ -n "$toolchain" ] && cross=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")

fail() {
    echo "device build: $*" >&2
    exit 1
}

# Runs a build step with its output kept; shows it only when the step fails.
step() {
    local log=$1
    shift
    if ! "$@" >>"$log" 2>&1; then
        cat "$log" >&2
        fail "failed: $* (log: $log)"
    fi
}

rm -rf "$work"
mkdir -p "$work"
sysroot=$work/sysroot

# 1. The simulated device root: only the stand-ins' libraries and program.
step "$work/standins.log" cmake -S "$src" -B "$work/standins" "${cross[@]}" -DLUADSL_STANDINS_ONLY=ON \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
step "$work/standins.log" cmake --build "$work/standins" -j "$jobs"
step "$work/standins.log" env DESTDIR="$sysroot" cmake --install "$work/standins"
staged=$(cd "$sysroot" && find . -mindepth 1 \( -type f -o -type l \) | LC_ALL=C sort | tr '\n' ' ')
expected="./usr/lib/libbb.so ./usr/lib/libbb.so.1 ./usr/lib/libbb.so.1.0 ./usr/lib/libdslutils.so \
./usr/lib/libdslutils.so.1 ./usr/lib/libdslutils.so.1.0 ./usr/lib/liblocalize.so ./usr/lib/liblocalize.so.1 \
./usr/lib/liblocalize.so.1.0 ./usr/lib/libslab.so ./usr/lib/libslab.so.1 ./usr/lib/libslab.so.1.0 \
./usr/sbin/dsl_monitor "
[ "$staged" = "$expected" ] || fail "the stand-ins-only install put in place: $staged
expected: $expected"

# What a device build says when it cannot find what the device provides:
# the name of the missing part and the options that point at it.
#   expect_refusal NAME SYSROOT PATTERN...
expect_refusal() {
    local name=$1 root=$2
    shift 2
    local out
    if out=$(cmake -S "$src" -B "$work/refused-$name" "${cross[@]}" -DLUADSL_USE_STANDINS=OFF \
             -DLUADSL_SYSROOT="$root" 2>&1); then
        fail "$name: configured although it should not have"
    fi
    local pattern
    for pattern in "$@"; do
        echo "$out" | tr -s ' \n' ' ' | grep -q -- "$pattern" ||
            fail "$name: the error does not say '$pattern':
$out"
    done
}
expect_refusal no-lua "$sysroot" "Lua 5.1 not found" "lua5.1.pc" "$sysroot/usr/lib/pkgconfig" \
    "$sysroot/usr/share/pkgconfig" "-DLUADSL_SYSROOT=DIR" "-DLUADSL_LUA_PC=NAME" "-DLUADSL_LUA_INCLUDE_DIR=DIR"

# Lua as an embedded build installs it: the headers directly in usr/include
# and a .pc file with the prefix /usr. Debian's luaconf.h includes a header of
# its multiarch name; the device's own has the line in place.
mkdir -p "$sysroot/usr/include" "$sysroot/usr/lib/pkgconfig"
for h in lua.h luaconf.h lualib.h lauxlib.h; do
    cp "$lua_headers/$h" "$sysroot/usr/include/"
done
echo '#define DEB_HOST_MULTIARCH "device"' >"$sysroot/usr/include/lua5.1-deb-multiarch.h"
mkdir -p "$sysroot/usr/share/pkgconfig"
cat >"$sysroot/usr/lib/pkgconfig/lua5.1.pc" <<'EOF'
prefix=/usr
libdir=${prefix}/lib
includedir=${prefix}/include

Name: Lua
Description: Lua 5.1 of the device
Version: 5.1.5
Libs: -L${libdir} -llua
Cflags: -I${includedir}
EOF

# A .pc file of another name, here in usr/share/pkgconfig, is taken when named.
cp "$sysroot/usr/lib/pkgconfig/lua5.1.pc" "$sysroot/usr/share/pkgconfig/lua-5.1.pc"
step "$work/lua-pc-name.log" cmake -S "$src" -B "$work/lua-pc-name" "${cross[@]}" -DLUADSL_USE_STANDINS=OFF \
    -DLUADSL_SYSROOT="$sysroot" -DLUADSL_LUA_PC=lua-5.1
grep -q "Lua 5.1: lua-5.1.pc, headers in $sysroot/usr/include" "$work/lua-pc-name.log" ||
    fail "LUADSL_LUA_PC=lua-5.1 was not taken: $(grep 'Lua 5.1' "$work/lua-pc-name.log")"
rm "$sysroot/usr/share/pkgconfig/lua-5.1.pc"

# A sysroot with Lua but without the platform libraries.
mkdir -p "$work/lua-only/usr/lib"
cp -r "$sysroot/usr/include" "$sysroot/usr/lib/pkgconfig" "$work/lua-only/usr/"
mv "$work/lua-only/usr/pkgconfig" "$work/lua-only/usr/lib/"
expect_refusal no-platform "$work/lua-only" "platform library libbb not found" "$work/lua-only/usr/lib" \
    "-DLUADSL_SYSROOT=DIR" "-DLUADSL_PLATFORM_bb="

# 2. and 3., for each way of finding Lua. The second variant gives the
# sysroot by its older name, LUADSL_ARMHF_SYSROOT.
variants=("pc" "include-dir")
for variant in "${variants[@]}"; do
    build=$work/device-$variant
    root=$work/rootfs-$variant
    options=(-DLUADSL_SYSROOT="$sysroot")
    if [ "$variant" = include-dir ]; then
        mv "$sysroot/usr/lib/pkgconfig/lua5.1.pc" "$work/lua5.1.pc.hidden"
        options=(-DLUADSL_ARMHF_SYSROOT="$sysroot" -DLUADSL_LUA_INCLUDE_DIR="$sysroot/usr/include"
                 "-DLUADSL_LUA_INTERPRETER=/usr/bin/env lua")
    fi
    step "$work/device-$variant.log" cmake -S "$src" -B "$build" "${cross[@]}" -DLUADSL_USE_STANDINS=OFF \
        "${options[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
    step "$work/device-$variant.log" cmake --build "$build" -j "$jobs"
    step "$work/device-$variant.log" env DESTDIR="$root" cmake --install "$build" --strip
    [ "$variant" = include-dir ] && mv "$work/lua5.1.pc.hidden" "$sysroot/usr/lib/pkgconfig/lua5.1.pc"

    # The module was compiled with the sysroot's Lua headers and linked
    # against the sysroot's platform libraries, not the build machine's.
    # (The compilers' dependency files name the headers each source read.)
    deps=$build/src/main/ui/libluadsl/CMakeFiles/luadsl.dir
    grep -rqs -- "$sysroot/usr/include/lua.h" "$deps" ||
        fail "$variant: the module was not compiled with $sysroot/usr/include/lua.h"
    if grep -rqs -- "/usr/include/lua5.1/lua.h" "$deps"; then
        fail "$variant: the module was compiled with the build machine's lua.h"
    fi
    for lib in bb localize slab dslutils; do
        grep -q "^LUADSL_PLATFORM_$lib:FILEPATH=$sysroot/usr/lib/" "$build/CMakeCache.txt" ||
            fail "$variant: lib$lib not taken from $sysroot/usr/lib: $(grep "^LUADSL_PLATFORM_$lib:" "$build/CMakeCache.txt")"
    done

    # luadsl-dump names the interpreter as configured (the default, or the
    # name "lua" that devices often use, first in PATH here).
    interpreter="#!/usr/bin/env lua5.1"
    path=$PATH
    if [ "$variant" = include-dir ]; then
        interpreter="#!/usr/bin/env lua"
        mkdir -p "$work/device-bin"
        ln -sf "$(command -v lua5.1)" "$work/device-bin/lua"
        path=$work/device-bin:/usr/bin:/bin
    fi
    [ "$(head -n 1 "$root/usr/bin/luadsl-dump")" = "$interpreter" ] ||
        fail "$variant: luadsl-dump starts with '$(head -n 1 "$root/usr/bin/luadsl-dump")', not '$interpreter'"
    # The device's Lua loads no bytecode of the build machine's: the package
    # is installed as source.
    for module in "$root"/usr/share/lua/5.1/luadsl/*.lua; do
        [ "$(head -c 4 "$module")" = "$(printf '\033Lua')" ] && fail "$variant: $module is installed as bytecode"
    done

    # On the device the platform libraries are in the loader's path; the
    # module appends to /var/log/lib_lua_dsl.log (a private one here).
    if ! why=$(sh "$src/tests/private-mounts" --probe 2>&1); then
        echo "device build ($variant): installed; SKIP running it, which needs a private /var/log: $why"
        continue
    fi
    out=$(sh "$src/tests/private-mounts" sh -c '
        mount -t tmpfs tmpfs /var/log || exit 99
        export LD_LIBRARY_PATH="$1/usr/lib"
        LUA_CPATH="$2/usr/lib/lua/5.1/?.so" lua5.1 -e "
            require \"libluadsl\"
            print(\"require: \" .. tostring(luadsl.getOverviewStatus(1, \"DS\").STATE))
            print(\"text helper: \" .. tostring(require(\"luadsl_texts\").titles{3710}[3710]))"
        PATH=$3 "$2/usr/bin/luadsl-dump" --query overview
    ' sh "$sysroot" "$root" "$path" 2>&1) || fail "$variant: running the installed module failed:
$out"
    echo "$out" | grep -qx "require: SHOWTIME" || fail "$variant: require gave no SHOWTIME:
$out"
    echo "$out" | grep -Eq "^  STATE +SHOWTIME$" || fail "$variant: luadsl-dump gave no SHOWTIME:
$out"
    echo "$out" | grep -qx "text helper: Signal-to-noise margin" || fail "$variant: the text helper gave no title:
$out"
    echo "device build ($variant): installed, loaded against the staged libraries, SHOWTIME"
done
