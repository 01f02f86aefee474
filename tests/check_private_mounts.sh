#!/usr/bin/env bash
# tests/private-mounts in a chroot whose / is not a mount point, under a
# mount whose propagation is shared, as a plain debootstrap chroot on a
# systemd host has it: the usual unshare -m fails there, the plain fallback
# (--propagation unchanged) would show its tmpfs on the host, and
# private-mounts gives a private /var/log that nothing outside sees.
# All of it happens in a private mount namespace of this script's own, which
# stands in for the host. Needs root; skipped (77) with the reason otherwise.
# Usage: check_private_mounts.sh STAGE SOURCE_DIR
set -uo pipefail
private=$2/private-mounts

# Outside: the work directory, made and removed here, where the namespace of
# the check (and every mount it made) is gone.
if [ -z "${LUADSL_CHECK_WORK:-}" ]; then
    [ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root (mounts)"; exit 77; }
    [ -L /bin ] || { echo "SKIP: the chroot is made of the machine's /usr, which needs a merged /usr (/bin a link)"; exit 77; }
    if ! why=$(sh "$private" --probe 2>&1); then
        echo "SKIP: no private mount namespace to stand in for the host: $why"
        exit 77
    fi
    work=$(mktemp -d /tmp/luadsl-private-mounts.XXXXXX)
    LUADSL_CHECK_WORK=$work sh "$private" bash "$0" "$@"
    status=$?
    if grep -q " $work" /proc/self/mountinfo; then
        echo "FAIL: mounts under $work are left on this machine, $work is kept: $(grep " $work" /proc/self/mountinfo)"
        exit 1
    fi
    rm -rf "$work"
    exit "$status"
fi
work=$LUADSL_CHECK_WORK

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The stand-in host: a directory shared with its peers, a chroot in it with
# the machine's /usr (merged /usr: /bin, /lib, ... are links into it) and
# /dev, and its own /proc.
mount --bind "$work" "$work" && mount --make-shared "$work" || { echo "FAIL: cannot make $work shared"; exit 1; }
root=$work/root
mkdir -p "$root/usr" "$root/proc" "$root/dev" "$root/tmp" "$root/var/log" "$root/etc"
for link in bin sbin lib lib32 lib64 libx32; do
    [ -L "/$link" ] && ln -s "$(readlink "/$link")" "$root/$link"
done
# /usr and /dev read-only: nothing in the chroot can change the machine's.
mount --bind /usr "$root/usr" && mount -o remount,bind,ro "$root/usr" &&
    mount --bind /dev "$root/dev" && mount -o remount,bind,ro "$root/dev" &&
    mount -t proc proc "$root/proc" || { echo "FAIL: cannot set up the chroot"; exit 1; }
cp "$private" "$root/tmp/private-mounts"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin "$@"; }
mounts_under_var_log() { grep -c " $root/var/log " /proc/self/mountinfo; }

# The usual way fails there, and the plain fallback leaks: what this check
# guards against is real here.
out=$(in_root unshare -m true 2>&1) && fail "unshare -m works in the chroot: the check sets up nothing it means to"
[[ "$out" == *"cannot change root filesystem propagation"* ]] || fail "unshare -m in the chroot said: $out"
in_root unshare -m --propagation unchanged sh -c 'mount -t tmpfs tmpfs /var/log' ||
    fail "the plain fallback could not mount"
[ "$(mounts_under_var_log)" -ge 1 ] || fail "the plain fallback's tmpfs did not show outside: the check cannot see a leak"
umount "$root/var/log" 2>/dev/null

# private-mounts: a private /var/log inside, nothing outside, in the
# directory it was started in, with the environment it was given.
out=$(in_root sh /tmp/private-mounts --probe 2>&1) || fail "--probe failed: $out"
[[ "$out" == *"private copy of /"* ]] || fail "--probe said: $out"
out=$(in_root sh -c 'cd /tmp && GIVEN=yes sh /tmp/private-mounts sh -c '\''
    mount -t tmpfs tmpfs /var/log || exit 1
    echo line >/var/log/lib_lua_dsl.log
    echo "$(pwd) $GIVEN $(cat /var/log/lib_lua_dsl.log) $(grep -c " /var/log " /proc/self/mountinfo)"
    ls /proc/self/fd >/dev/null || exit 2'\''' 2>&1) || fail "private-mounts failed: $out"
[ "$out" = "/tmp yes line 1" ] || fail "inside private-mounts: '$out', not '/tmp yes line 1'"
[ "$(mounts_under_var_log)" -eq 0 ] || fail "the tmpfs over /var/log shows outside: $(grep " $root/" /proc/self/mountinfo)"
[ -e "$root/var/log/lib_lua_dsl.log" ] && fail "the log was written to the chroot's own /var/log"
extra=$(grep " $root" /proc/self/mountinfo | grep -v -e " $root/usr" -e " $root/dev " -e " $root/proc ")
[ -z "$extra" ] || fail "mounts left outside: $extra"

# Its exit status is the command's.
in_root sh /tmp/private-mounts sh -c 'exit 3'
[ $? -eq 3 ] || fail "the command's exit status 3 did not come through"

# Without /proc below the chroot's / it cannot find a place to start from,
# and says so.
umount "$root/proc"
out=$(in_root sh /tmp/private-mounts true 2>&1) && fail "private-mounts worked without /proc"
[[ "$out" == *"mount /proc in the chroot"* ]] || fail "without /proc it said: $out"

[ "$failures" -eq 0 ] || exit 1
echo "private-mounts: a private /var/log in a chroot under a shared mount, nothing seen outside"
