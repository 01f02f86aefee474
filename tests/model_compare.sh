#!/bin/sh
# The module's output on the device's number model against the build
# machine's: the module built against a Lua with single-precision numbers and
# the same module built against the stock Lua 5.1 (double) answer every query
# for every built-in profile and for 300 random record sets, each in its own
# interpreter (tests/lua/support/model_dump.lua); every value must be the same,
# a number on single precision the double's value rounded to single precision
# (tests/lua/support/model_compare.lua). The module appends its log to
# /var/log: it runs in a private mount namespace with an empty one
# (tests/private-mounts), and skips where the system allows none.
# The built-in profiles are served to both from one snapshot of their records
# (their long-time statistics follow the clock).
# Usage: model_compare.sh SKIP_REASON SINGLE_LUA SINGLE_MODULE_DIR DOUBLE_LUA DOUBLE_MODULE_DIR SUPPORT_DIR
#        TEST_SIM_CPATH
# (a SKIP_REASON that is not empty: the test says it and skips)
if [ -n "$1" ]; then
    echo "SKIP: $1"
    exit 77
fi
if [ -z "${LUADSL_TEST_ISOLATED:-}" ]; then
    private=$(dirname "$0")/private-mounts
    if ! why=$(sh "$private" sh -c 'mount -t tmpfs tmpfs /var/log' 2>&1); then
        echo "SKIP: no private /var/log for the module's log: $why"
        exit 77
    fi
    LUADSL_TEST_ISOLATED=1 exec sh "$private" sh -c 'mount -t tmpfs -o mode=0755 tmpfs /var/log && exec sh "$0" "$@"' "$0" "$@"
fi
set -eu
single_lua=$2 single_module=$3 double_lua=$4 double_module=$5 support=$6 sim_cpath=$7
work=/var/log/compare
mkdir -p "$work/sim-single" "$work/sim-double"
export LUA_PATH="$support/?.lua"
unset LIBBB_SIM_DIR LIBBB_SIM_TRACE LIBBB_SIM_OPEN LOCALIZE_SIM_CATALOG
# The built-in profiles, as the stand-ins name them, each as a snapshot of
# its records.
profiles=$(LUA_CPATH="$single_module/?.so;$sim_cpath" "$single_lua" -e 'require "libluadsl"
    io.write(table.concat(require("luadsl_test_sim").profiles(), " "))')
[ -n "$profiles" ] || { echo "the stand-ins named no profiles"; exit 1; }
for profile in $profiles; do
    mkdir -p "$work/profile-$profile"
    LIBBB_SIM_PROFILE=$profile LUA_CPATH="$single_module/?.so;$sim_cpath" "$single_lua" "$support/model_dump.lua" \
        snapshot "$work/profile-$profile"
done
for model in single double; do
    if [ "$model" = single ]; then lua=$single_lua module=$single_module; else lua=$double_lua module=$double_module; fi
    : >"$work/$model.txt"
    for profile in $profiles; do
        echo "profile $profile" >>"$work/$model.txt"
        LIBBB_SIM_DIR=$work/profile-$profile LUA_CPATH="$module/?.so" "$lua" "$support/model_dump.lua" line \
            >>"$work/$model.txt"
    done
    LIBBB_SIM_DIR=$work/sim-$model LUA_CPATH="$module/?.so" "$lua" "$support/model_dump.lua" random 300 \
        "$work/sim-$model" >>"$work/$model.txt"
done
echo "profiles: $profiles; and 300 random record sets"
"$double_lua" "$support/model_compare.lua" "$work/double.txt" "$work/single.txt"
