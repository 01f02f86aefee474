#!/bin/sh
# Runs one spec of the Lua package with busted, in a private mount namespace
# with an empty /var/log, mode 0755 as the real one (tests/private-mounts, which also works in a chroot
# whose / is not a mount point), where the system allows one: the module
# appends its log there. Where it does not, each spec runs as it is, on the
# log the specs point the module at (support.lua), and says why.
# Usage: run.sh SPEC (LUADSL_STAGE, LUADSL_TEST_SIM_CPATH set by ctest)
spec=$1
busted=$(command -v busted) || { echo "SKIP: busted is not installed (Debian package lua-busted)"; exit 77; }
run() {
    # busted's own interpreter line asks for "lua"; the specs run in lua5.1,
    # the first one in PATH (a sanitized build puts its own there). The
    # spec's temporary files go to a directory removed after it.
    LUADSL_SPEC_TMP=$(mktemp -d /tmp/luadsl-spec.XXXXXX) || exit 1
    export LUADSL_SPEC_TMP
    # busted asks lua-term only whether standard output is a terminal: a
    # stand-in answers no (TAP output has no colours), so that a target's
    # interpreter needs no build of lua-term of its own.
    lua5.1 -e 'package.preload.term = function() return {isatty = function() return false end} end' \
        "$busted" --output=TAP --lpath="$(dirname "$0")/support/?.lua" "$spec"
    status=$?
    rm -rf "$LUADSL_SPEC_TMP"
    exit "$status"
}
if [ -z "${LUADSL_SPEC_ISOLATED:-}" ]; then
    private=$(dirname "$0")/../private-mounts
    if why=$(sh "$private" sh -c 'mount -t tmpfs tmpfs /var/log' 2>&1); then
        LUADSL_SPEC_ISOLATED=1 exec sh "$private" sh -c 'mount -t tmpfs -o mode=0755 tmpfs /var/log && exec sh "$0" "$@"' "$0" "$@"
    fi
    echo "# no private /var/log, this spec runs as it is: $why"
fi
run
