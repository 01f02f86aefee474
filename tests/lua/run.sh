#!/bin/sh
# Runs one spec of the Lua package with busted, in a private mount namespace
# with an empty /var/log where the system allows one (the module appends its
# log there; a plain chroot has no mount propagation to make private), else
# as it is.
# Usage: run.sh SPEC (LUADSL_STAGE, LUADSL_TEST_SIM_CPATH set by ctest)
spec=$1
busted=$(command -v busted) || { echo "SKIP: busted is not installed (Debian package lua-busted)"; exit 77; }
run() {
    # busted's own interpreter line asks for "lua"; the specs run in lua5.1,
    # the first one in PATH (a sanitized build puts its own there).
    # busted asks lua-term only whether standard output is a terminal: a
    # stand-in answers no (TAP output has no colours), so that a target's
    # interpreter needs no build of lua-term of its own.
    exec lua5.1 -e 'package.preload.term = function() return {isatty = function() return false end} end' \
        "$busted" --output=TAP --lpath="$(dirname "$0")/support/?.lua" "$spec"
}
if [ -z "$LUADSL_SPEC_ISOLATED" ] && unshare -m sh -c 'mount -t tmpfs tmpfs /var/log' 2>/dev/null; then
    LUADSL_SPEC_ISOLATED=1 exec unshare -m sh -c 'mount -t tmpfs tmpfs /var/log && exec "$0" "$@"' "$0" "$@"
fi
run
