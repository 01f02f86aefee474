#!/usr/bin/env bash
# The scripts as a newcomer runs them on a fresh machine, with the package
# tools and git replaced by fakes first in PATH:
#   - each script asks apt-get for what it needs and for nothing it does not
#     (scripts/demo: no browser, no test or analysis tools); apt-get's output
#     goes to the packages log, not to the terminal, and a failing
#     installation stops the script, says so and shows the log's last lines;
#   - scripts/demo on a first run, everything to be installed: its standard
#     output is exactly luadsl-dump's, its standard error only says what it
#     installs, apt-get's output is in packages.log of its build directory;
#   - the sources for the layout check are found from the tree, without git,
#     the same in a checkout and in an exported tree.
# Usage: scripts.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1
work=$2
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work/fake"
real_git=$(command -v git || true)

# The fakes: every package is missing; apt-get records what it is asked for,
# talks on standard output and standard error as the real one does (300
# progress lines, the first and the last marked), and then fails the
# installation with FAKE_APT_INSTALL_STATUS and an error line (or succeeds:
# the packages are on this machine already); git must not be called at all.
cat >"$work/fake/dpkg-query" <<'EOF'
#!/bin/sh
echo "dpkg-query: no packages found matching $*" >&2
exit 1
EOF
cat >"$work/fake/apt-get" <<'EOF'
#!/bin/sh
echo "$*" >>"$FAKE_WORK/apt-get.log"
# FAKE_APT_LOCKED: a file counting the runs to come that find the lock held
if [ -n "${FAKE_APT_LOCKED:-}" ] && [ "$(cat "$FAKE_APT_LOCKED")" -gt 0 ]; then
    echo $(($(cat "$FAKE_APT_LOCKED") - 1)) >"$FAKE_APT_LOCKED"
    echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
    echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
    exit 100
fi
i=0
while [ $i -lt 300 ]; do
    echo "Get:$i http://deb.debian.org/debian bookworm/main amd64 package-$i [1000 B]"
    i=$((i + 1))
done
echo "W: apt-get talks on standard error too" >&2
case " $* " in
*" install "*)
    status=${FAKE_APT_INSTALL_STATUS:-0}
    [ "$status" -eq 0 ] || echo "E: fake installation failed with status $status" >&2
    exit "$status"
    ;;
esac
EOF
cat >"$work/fake/dpkg" <<'EOF'
#!/bin/sh
[ "$1" = --print-foreign-architectures ] && { echo armhf; exit 0; }
exit 1
EOF
cat >"$work/fake/sudo" <<'EOF'
#!/bin/sh
exec "$@"
EOF
cat >"$work/fake/git" <<'EOF'
#!/bin/sh
echo "git $*" >>"$FAKE_WORK/git.log"
exit 127
EOF
chmod +x "$work/fake/"*
export FAKE_WORK=$work
fake_path=$work/fake:$PATH

# ---- what each script installs ---------------------------------------------------
#   script | words that must be among the packages | words that must not
checks=(
    "demo|cmake g++ pkg-config liblua5.1-0-dev lua5.1 lua-cjson|chromium libgtest-dev libxml2-utils librsvg2-bin zlib1g-dev clang-14 cppcheck libbenchmark-dev"
    "test|cmake g++ liblua5.1-0-dev lua5.1 lua-cjson libgtest-dev util-linux libxml2-utils chromium librsvg2-bin|libbenchmark-dev"
    "static-analysis|cppcheck clang-tidy-14 clang-format-14 python3|chromium libgtest-dev"
    "fuzz|cmake g++ liblua5.1-0-dev clang-14 libclang-rt-14-dev|chromium libgtest-dev librsvg2-bin"
    "bench|cmake g++ liblua5.1-0-dev lua-cjson libbenchmark-dev|chromium libgtest-dev"
    "test-armhf|gcc-arm-linux-gnueabihf g++-arm-linux-gnueabihf qemu-user liblua5.1-0-dev:armhf lua-cjson:armhf libgtest-dev:armhf chromium dpkg-dev|libbenchmark-dev"
    "test-float|cmake g++ liblua5.1-0-dev lua5.1 libgtest-dev lua-busted chromium dpkg-dev patch|libbenchmark-dev clang-14"
)
for check in "${checks[@]}"; do
    IFS='|' read -r script needs never <<<"$check"
    rm -f "$work/apt-get.log"
    packages_log=$work/$script-packages/packages.log
    status=0
    PATH=$fake_path FAKE_APT_INSTALL_STATUS=100 LUADSL_PACKAGES_LOG=$packages_log \
        "$src/scripts/$script" >"$work/$script.out" 2>"$work/$script.err" || status=$?
    [ "$status" -ne 0 ] || fail "$script: went on although the installation failed"
    [ -s "$work/$script.out" ] && fail "$script: wrote to standard output while installing: $(head -n 3 "$work/$script.out")"
    # apt-get's whole output is in the log; the terminal gets its last lines
    # (the error among them) and a line saying that the installation failed
    # and where the log is, never the first progress lines.
    for line in '^Get:0 ' '^Get:299 ' '^W: apt-get talks on standard error' '^E: fake installation failed'; do
        grep -q "$line" "$packages_log" 2>/dev/null || fail "$script: the packages log $packages_log lacks apt-get's line $line"
    done
    grep -q '^Get:0 ' "$work/$script.err" && fail "$script: apt-get's progress is on the terminal, not only in the log"
    grep -q '^E: fake installation failed with status 100' "$work/$script.err" ||
        fail "$script: the end of the packages log is not shown when the installation fails: $(tail -n 3 "$work/$script.err")"
    grep -q "failed with status 100 (log: $packages_log)" "$work/$script.err" ||
        fail "$script: does not say that the installation failed and where its log is: $(tail -n 3 "$work/$script.err")"
    install=$(grep -E '(^| )install ' "$work/apt-get.log" 2>/dev/null || true)
    [ -n "$install" ] || { fail "$script: asked apt-get to install nothing"; continue; }
    for pkg in $needs; do
        [[ " $install " == *" $pkg "* ]] || fail "$script: does not install $pkg ($install)"
    done
    for pkg in $never; do
        [[ " $install " == *" $pkg "* ]] && fail "$script: installs $pkg, which it does not need ($install)"
    done
done

# ---- another apt-get holding the package lock ------------------------------------
# The scripts wait for it, say so once, and give up after LUADSL_APT_LOCK_WAIT.
(
    failures=0
    . "$src/scripts/lib/packages.sh"
    export PATH=$fake_path LUADSL_PACKAGES_LOG=$work/lock/packages.log FAKE_APT_LOCKED=$work/locked
    echo 2 >"$work/locked"
    need_packages some-package 2>"$work/lock.err" ||
        fail "packages: did not wait for another apt-get's lock: $(tail -n 3 "$work/lock.err")"
    [ "$(grep -c '^packages: another apt-get or dpkg holds the package lock: waiting for it, at most 600 s' \
        "$work/lock.err")" -eq 1 ] || fail "packages: did not say once that it waits for the lock: $(cat "$work/lock.err")"
    echo 1000 >"$work/locked"
    LUADSL_APT_LOCK_WAIT=3 need_packages some-package 2>"$work/lock.err" &&
        fail "packages: went on although the lock was never given up"
    grep -q '^packages: another apt-get or dpkg still holds the package lock after 3 s' "$work/lock.err" ||
        fail "packages: did not say why it gave up: $(tail -n 3 "$work/lock.err")"
    exit "$failures"
) || failures=$((failures + $?))

# ---- scripts/demo's first run --------------------------------------------------
# Everything is installed first, with apt-get's chatter; standard output is
# the dump's JSON alone. The module appends to /var/log/lib_lua_dsl.log: a
# private /var/log.
demo=$work/demo
if ! why=$(sh "$src/tests/private-mounts" --probe 2>&1); then
    echo "SKIP: scripts/demo's first run, which needs a private /var/log: $why"
    demo_skipped=1
elif ! sh "$src/tests/private-mounts" sh -c 'mount -t tmpfs tmpfs /var/log || exit 99
        PATH=$1 LUADSL_DEMO_BUILD_DIR=$2 env -u LUADSL_PACKAGES_LOG "$3/scripts/demo" --json >"$4/demo.json" 2>"$4/demo.err" || exit 1
        env -u LIBBB_SIM_PROFILE "$2/install/bin/luadsl-dump" --json >"$4/dump.json"' \
        sh "$fake_path" "$demo" "$src" "$work"; then
    fail "scripts/demo --json failed on its first run: $(tail -n 20 "$work/demo.err")"
elif ! cmp -s "$work/demo.json" "$work/dump.json"; then
    fail "scripts/demo --json printed more than luadsl-dump --json: $(diff "$work/dump.json" "$work/demo.json" | head -n 5)"
fi
if [ -z "${demo_skipped:-}" ]; then
    grep -q "^installing: .*lua-cjson (apt-get's output: $demo/packages.log)\$" "$work/demo.err" ||
        fail "scripts/demo did not say what it installs and where apt-get's output goes: $(head -n 3 "$work/demo.err")"
    grep -qv '^installing: ' "$work/demo.err" &&
        fail "scripts/demo printed more than what it installs on a successful first run: $(grep -v '^installing: ' "$work/demo.err" | head -n 3)"
    grep -q '^Get:299 ' "$demo/packages.log" 2>/dev/null || fail "scripts/demo: apt-get's output is not in $demo/packages.log"
fi

# ---- the sources of the layout check, without git --------------------------------
. "$src/scripts/lib/sources.sh"
# A build tree of any name is not part of the sources, in whatever tree.
plant_build_tree() {
    mkdir -p "$1/out-of-tree-build/CMakeFiles"
    : >"$1/out-of-tree-build/CMakeCache.txt"
    echo 'int main() { return 0; }' >"$1/out-of-tree-build/CMakeFiles/CompilerId.cpp"
}
if [ -n "$real_git" ] && "$real_git" -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
    # In the checkout (which has build trees in it): what git tracks, and
    # new files it does not ignore.
    PATH=$fake_path cxx_sources "$src" >"$work/checkout.list"
    "$real_git" -C "$src" ls-files --cached --others --exclude-standard '*.cpp' '*.h' | LC_ALL=C sort >"$work/git.list"
    cmp -s "$work/checkout.list" "$work/git.list" ||
        fail "sources of the checkout differ from git's (< tree, > git): $(diff "$work/checkout.list" "$work/git.list" | head)"
    # In an exported tree of the last commit (no .git).
    mkdir "$work/export"
    "$real_git" -C "$src" archive HEAD | tar -x -C "$work/export"
    plant_build_tree "$work/export"
    PATH=$fake_path cxx_sources "$work/export" >"$work/export.list"
    "$real_git" -C "$src" ls-tree -r --name-only HEAD | grep -E '\.(cpp|h)$' | LC_ALL=C sort >"$work/head.list"
    cmp -s "$work/export.list" "$work/head.list" ||
        fail "sources of the exported tree differ from the commit's (< tree, > git): $(diff "$work/export.list" "$work/head.list" | head)"
else
    echo "no git checkout here: the sources are checked against this tree with a build tree planted in a copy"
    mkdir "$work/export"
    cp -r "$src/src" "$src/tests" "$work/export/"
    plant_build_tree "$work/export"
    PATH=$fake_path cxx_sources "$work/export" >"$work/export.list"
    grep -q '^src/main/ui/libluadsl/src/.*\.cpp$' "$work/export.list" || fail "the module's sources are not listed"
    grep -q 'out-of-tree-build' "$work/export.list" && fail "a build tree's files are listed"
fi

[ -e "$work/git.log" ] && fail "git was called: $(cat "$work/git.log")"
if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "scripts: package lists, clean standard output, demo's first run and the sources without git as expected"
