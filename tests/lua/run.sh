#!/bin/sh
# Runs one test of the Lua package with busted, in a private mount namespace
# with an empty /var/log, mode 0755 as the real one (tests/private-mounts, which also works in a chroot
# whose / is not a mount point), where the system allows one: the module
# appends its log there. Where it does not, each test runs as it is, on the
# log the tests point the module at (support.lua), and says why.
# Usage: run.sh TEST (LUADSL_STAGE, LUADSL_TEST_SIM_CPATH set by ctest)
test=$1
busted=$(command -v busted) || { echo "SKIP: busted is not installed (Debian package lua-busted)"; exit 77; }
run() {
    # busted's own interpreter line asks for "lua"; the tests run in lua5.1,
    # the first one in PATH (a sanitized build puts its own there). The
    # test's temporary files go to a directory removed after it.
    LUADSL_TEST_TMP=$(mktemp -d /tmp/luadsl-test.XXXXXX) || exit 1
    export LUADSL_TEST_TMP
    # busted asks lua-term only whether standard output is a terminal: a
    # stand-in answers no (TAP output has no colours), so that a target's
    # interpreter needs no build of lua-term of its own.
    lua5.1 -e 'package.preload.term = function() return {isatty = function() return false end} end' \
        "$busted" --output=TAP --lpath="$(dirname "$0")/support/?.lua" "$test"
    status=$?
    rm -rf "$LUADSL_TEST_TMP"
    exit "$status"
}
if [ -z "${LUADSL_TEST_ISOLATED:-}" ]; then
    private=$(dirname "$0")/../private-mounts
    if why=$(sh "$private" sh -c 'mount -t tmpfs tmpfs /var/log' 2>&1); then
        LUADSL_TEST_ISOLATED=1 exec sh "$private" sh -c 'mount -t tmpfs -o mode=0755 tmpfs /var/log && exec sh "$0" "$@"' "$0" "$@"
    fi
    echo "# no private /var/log, this test runs as it is: $why"
fi
run
