#!/usr/bin/env bash
# The commands of the documentation, run as a reader runs them after the
# quick start: every command of README.md's "What next" table and of the
# ```sh blocks of README.md and docs/*.md, exactly as written, from the top of
# a copy of the source tree whose build-demo/install is a fresh install of
# this build. Each document gets a tree of its own; its blocks run in order,
# each in a new bash from the top of that tree (the commands of one block
# share that shell, as a pasted block does). A command fails the test when it
# exits with a status other than 0; the report names the document, its line
# and the command, with the end of what it printed.
#
# A ```lua block whose first line is "-- NAME.lua: ..." is the file the
# document asks the reader to save: it is written to NAME.lua at the top of
# the tree before the document's commands run.
#
# A ```crontab block holds lines of a crontab: each schedule line's command
# (after its five time fields) runs as cron runs it, by /bin/sh -c from the
# home directory with cron's environment (PATH=/usr/bin:/bin, SHELL=/bin/sh)
# and a umask of 077, in a private mount namespace where the fresh install of
# this build is at /usr/local (CMake's default prefix) and /var/log and
# /var/lib/prometheus/node-exporter are empty tmpfs mounts. Without such a
# namespace, or without that directory (Debian's prometheus-node-exporter),
# it is reported as not run. (Where the build brings its own interpreter,
# first in PATH as lua5.1 (the sanitized build), its directory stays first
# in cron's PATH: the module of that build loads in no other.)
#
# What a reader cannot run on the simulated line alone (a device, a sysroot,
# a server that runs until stopped) is written in ```text blocks and not
# looked at here. The commands below are in ```sh blocks but are not run
# here, each for its reason (matched by the command's program, after any
# VAR=value words).
#
# Then the same on a fresh minimal Debian (fresh_debian below): a root made
# by debootstrap of this machine's release from the mirror of its apt
# sources, in which scripts/demo runs first, as a newcomer's first command,
# and then this test (with --inside, which stops there). The root as
# debootstrap made it is kept in BUILD/debian-minimal/ (made once, about
# 10 to 30 s and 200 MB), and so are the packages apt-get fetches; each run
# unpacks a copy (about 15 s with scripts/demo), so every run starts from a
# machine that has nothing installed. Where debootstrap, root, a private
# mount namespace, the mirror or the network is missing, that part is not
# run and says why.
#
# Usage: check_docs.sh [--inside] STAGE TESTS_DIR (STAGE is BUILD/stage)
set -uo pipefail
inside=
if [ "${1:-}" = --inside ]; then
    inside=1
    shift
fi
stage=$1
here=$2
src=$(cd "$here/.." && pwd)
build=$(cd "$stage/.." && pwd)

declare -A not_run=(
    [scripts/demo]="builds a tree of its own; tests/scripts.sh runs it on a first run"
    [scripts/test]="the whole suite, of which this test is part"
    [scripts/test-armhf]="a cross build and the whole suite under an emulator"
    [scripts/test-float]="a build of Lua and the whole suite on it"
    [scripts/serve]="runs a web server until stopped; tests/test_page.cpp runs it"
    [scripts/bench]="a Release build and minutes of timing"
    [scripts/fuzz]="a clang build and minutes of fuzzing"
    [scripts/static-analysis]="minutes of analysis of a configured build; scripts/test runs it"
    [cmake]="a build: this test runs in one, and tests/device_build.sh makes the device layouts"
    [ctest]="a test run: this test is part of one"
)
# Programs that a command may use which the machine may lack: a command
# naming one that is missing is reported as not run, with the package.
declare -A optional=(
    [chromium]=chromium [rsvg-convert]=librsvg2-bin
    [prometheus-node-exporter]=prometheus-node-exporter [curl]=curl [xmllint]=libxml2-utils
    [tidy]=tidy [python3]=python3 [lighttpd]=lighttpd
)

work=$(mktemp -d "${TMPDIR:-/tmp}/luadsl-docs.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
ran=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The commands of one document into DIR: one file DIR/N per command (its
# lines as written; a command is one line, or several ending in a
# backslash), and on standard output one record per command,
# "LINE<TAB>BLOCK<TAB>FILE". Blocks are numbered from 1; the "What next"
# table's commands are block 0, and a row whose command cell is not one code
# span gets the FILE "!".
commands_of() {
    awk -v OFS='\t' -v dir="$2" '
        function flush() { if (cmd != "") { n++; f = dir "/" n; printf "%s\n", cmd > f; close(f); print at, block, f } cmd = "" }
        /^```/ && !inblock { inblock = 1; sh = ($0 == "```sh"); if (sh) block++; next }
        /^```$/ && inblock { flush(); inblock = 0; sh = 0; next }
        inblock && sh {
            if (cmd == "" && ($0 ~ /^[ \t]*(#|$)/)) next
            if (cmd == "") at = NR
            cmd = cmd == "" ? $0 : cmd "\n" $0
            if ($0 !~ /\\$/) flush()
            next
        }
        inblock { next }
        /^#+ / { whatnext = ($0 ~ /^## What next/) }
        whatnext && /^\|/ && !/^\|[-: |]+\|$/ {
            split($0, cell, "|")
            c = cell[3]
            if (c ~ /^ *Command *$/) next
            if (c !~ /^ *`[^`]+` *$/) { print NR, 0, "!"; next }
            sub(/^ *`/, "", c); sub(/` *$/, "", c)
            at = NR; cmd = c; b = block; block = 0; flush(); block = b
        }
    ' "$1"
}

# The files a document asks the reader to save (```lua blocks opening with
# "-- NAME.lua:"), written into DIR.
save_files_of() {
    awk -v dir="$2" '
        /^```lua$/ { lua = 1; first = 1; next }
        /^```$/ && lua { if (out != "") close(out); lua = 0; out = ""; next }
        lua && first { first = 0; if (match($0, /^-- [A-Za-z0-9_.-]+\.lua:/)) out = dir "/" substr($0, 4, RLENGTH - 4) }
        lua && out != "" { print > out }
    ' "$1"
}

# The commands of a document's ```crontab blocks, one a line: "LINE<TAB>COMMAND".
crontab_of() {
    awk -v OFS='\t' '
        /^```crontab$/ { cron = 1; next }
        /^```$/ && cron { cron = 0; next }
        cron && !/^[ \t]*(#|$)/ && !/^[A-Za-z_][A-Za-z0-9_]*=/ {
            line = $0
            for (i = 0; i < 5; i++) sub(/^[ \t]*[^ \t]+[ \t]+/, "", line)
            print NR, line
        }
    ' "$1"
}

# The program a command starts: its first word after VAR=value words.
program_of() {
    local word words
    read -rd "" -a words <<<"$1"
    for word in "${words[@]}"; do
        [[ $word == *=* && $word != -* ]] && continue
        echo "$word"
        return
    done
}

# A private /var/log where the system allows one (the module appends its log
# there), else the machine's.
isolate=()
if why=$(sh "$here/private-mounts" --probe 2>&1); then
    isolate=(sh "$here/private-mounts" sh -c 'mount -t tmpfs -o mode=0755 tmpfs /var/log && exec "$0" "$@"')
elif { : >>/var/log/lib_lua_dsl.log; } 2>/dev/null; then
    echo "no private mounts here ($why): the commands use this machine's /var/log"
else
    echo "FAIL: the documented commands cannot run here: no private mount namespace, and /var/log/lib_lua_dsl.log is not appendable (the module ends a process with status 5 then)"
    exit 1
fi

run_doc() {
    local doc=$1 name=${1#"$src"/}
    local top=$work/$(echo "$name" | tr '/.' '__')
    mkdir -p "$top"
    tar -C "$src" --exclude=./.git --exclude='./build*' --exclude=./compile_commands.json -cf - . | tar -C "$top" -xf -
    if ! cmake --install "$build" --prefix "$top/build-demo/install" >"$top.install.log" 2>&1; then
        fail "$name: cmake --install of $build failed: $(tail -n 5 "$top.install.log")"
        return
    fi
    save_files_of "$doc" "$top"

    local line block file command program scripts=() current=-1 script
    mkdir -p "$top.commands"
    while IFS=$'\t' read -r line block file; do
        if [ "$file" = "!" ]; then
            fail "$name:$line: a \"What next\" row whose command is not one code span: $(sed -n "${line}p" "$doc")"
            continue
        fi
        command=$(cat "$file")
        program=$(program_of "$command")
        if [ -n "$program" ] && [ -n "${not_run[$program]+x}" ]; then
            echo "not run: $name:$line: $command (${not_run[$program]})"
            continue
        fi
        local word words missing=
        read -rd "" -a words <<<"$command"
        for word in "${words[@]}"; do
            word=${word##*[(\`]} # the program of a command substitution
            if [ -n "$word" ] && [ -n "${optional[$word]+x}" ] && ! command -v "$word" >/dev/null; then
                missing="$word (Debian's ${optional[$word]})"
            fi
        done
        if [ -n "$missing" ]; then
            echo "not run: $name:$line: $command ($missing is not installed)"
            continue
        fi
        if [ "$block" != "$current" ]; then
            current=$block
            script=$top.block$block.sh
            scripts+=("$script")
            printf 'cd %q || exit 99\n' "$top" >"$script"
        fi
        # Each command as written, its output kept apart, then its status
        # checked; the first that fails ends the block and is reported.
        {
            printf '{\n%s\n} >%q 2>&1\n' "$command" "$top.out.$line"
            printf 's=$?; [ $s -eq 0 ] || { printf "%%s\\t%%s\\n" %q "$s" >%q; exit 0; }\n' "$line" "$top.failed"
            printf 'printf "%%s\\n" %q >>%q\n' "$line" "$top.passed"
        } >>"$script"
    done < <(commands_of "$doc" "$top.commands")

    local cron_line cron_command cron_path=/usr/bin:/bin lua
    lua=$(command -v lua5.1)
    [ -n "$lua" ] && [ "$lua" != /usr/bin/lua5.1 ] && cron_path=$(dirname "$lua"):$cron_path
    while IFS=$'\t' read -r cron_line cron_command; do
        if [ ${#isolate[@]} -eq 0 ] || [ ! -d /var/lib/prometheus/node-exporter ]; then
            echo "not run: $name:$cron_line: $cron_command (needs a private mount namespace and /var/lib/prometheus/node-exporter)"
            continue
        fi
        mkdir -p "$top/.home"
        if ! out=$(sh "$here/private-mounts" sh -c 'mount -t tmpfs -o mode=0755 tmpfs /var/log &&
                mount -t tmpfs -o mode=0755 tmpfs /var/lib/prometheus/node-exporter &&
                mount --bind "$0" /usr/local && cd "$1" &&
                exec env -i HOME="$1" LOGNAME=root SHELL=/bin/sh PATH="$3" sh -c "umask 077; $2"' \
                "$top/build-demo/install" "$top/.home" "$cron_command" "$cron_path" 2>&1 </dev/null); then
            fail "$name:$cron_line: the crontab line's command failed as cron runs it:
    $cron_command
$(tail -n 15 <<<"$out" | sed 's/^/    /')"
        else
            ran=$((ran + 1))
        fi
    done < <(crontab_of "$doc")

    for script in "${scripts[@]}"; do
        rm -f "$top.failed"
        (cd "$top" && env -u LIBBB_SIM_PROFILE -u LIBBB_SIM_DIR -u LIBBB_SIM_OPEN -u LIBBB_SIM_TRACE \
            -u LOCALIZE_SIM_CATALOG HOME="$top/.home" timeout 300 "${isolate[@]}" bash "$script") \
            >"$script.out" 2>&1 </dev/null
        local status=$?
        if [ -s "$top.failed" ]; then
            IFS=$'\t' read -r line status <"$top.failed"
            fail "$name:$line: exit status $status from
    $(sed -n "${line}p" "$doc")
  (the end of its output:)
$(tail -n 15 "$top.out.$line" | sed 's/^/    /')"
        elif [ "$status" -ne 0 ]; then
            fail "$name: the block of $script ended with status $status (124: it ran for more than 300 s):
$(tail -n 15 "$script.out" | sed 's/^/    /')"
        fi
    done
    [ -f "$top.passed" ] && ran=$((ran + $(wc -l <"$top.passed")))
}

# ---- on a fresh minimal Debian ----------------------------------------------------

# The mirror of SUITE in this machine's apt sources (deb822 .sources files
# and one-line .list files): the first URI of a "deb" entry for it.
debian_mirror() {
    local suite=$1 file
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk -v suite="$suite" -v RS= '
            {
                types = uris = suites = ""; enabled = 1
                n = split($0, lines, "\n")
                for (i = 1; i <= n; i++) {
                    line = lines[i]
                    if (line ~ /^Types:/) types = " " substr(line, 7) " "
                    else if (line ~ /^URIs:/) uris = substr(line, 6)
                    else if (line ~ /^Suites:/) suites = " " substr(line, 8) " "
                    else if (line ~ /^Enabled: *no/) enabled = 0
                }
                gsub(/[ \t]+/, " ", types); gsub(/[ \t]+/, " ", suites)
                if (enabled && types ~ / deb / && suites ~ (" " suite " ")) { split(uris, u, " "); print u[1]; exit }
            }' "$file"
    done
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        awk -v suite="$suite" '
            $1 == "deb" { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ } if ($(i + 1) == suite) { print $i; exit } }
        ' "$file"
    done
}

not_fresh() {
    echo "not run: the documented commands on a fresh minimal Debian: $*"
}

# Makes (once) and unpacks a minimal root, runs scripts/demo in it and then
# this test with --inside, in a private mount namespace (its /proc, /dev,
# the kept packages), each step bounded.
fresh_debian() {
    if [ "$(id -u)" -ne 0 ]; then not_fresh "it needs root (debootstrap, chroot)"; return; fi
    if ! command -v debootstrap >/dev/null; then not_fresh "debootstrap is not installed (Debian's debootstrap)"; return; fi
    if grep -qE '^(LUADSL_SANITIZE:BOOL=ON|CMAKE_TOOLCHAIN_FILE:[A-Z]*=.)' "$build/CMakeCache.txt" 2>/dev/null; then
        not_fresh "it does not depend on the build, and runs in the native unsanitized one"
        return
    fi
    if ! command -v unshare >/dev/null || ! unshare -m true 2>/dev/null; then
        not_fresh "no private mount namespace here (util-linux unshare -m)"
        return
    fi
    local suite mirror
    suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$suite" ] || { not_fresh "/etc/os-release names no release"; return; }
    mirror=$(debian_mirror "$suite" | head -n 1)
    [ -n "$mirror" ] || { not_fresh "no apt source of this machine is a deb entry for $suite"; return; }
    local cache=$build/debian-minimal
    mkdir -p "$cache/archives/partial"
    if [ ! -s "$cache/root.tar" ]; then
        rm -rf "$cache/new-root"
        local started=$SECONDS
        if ! timeout 900 debootstrap --variant=minbase "$suite" "$cache/new-root" "$mirror" >"$cache/debootstrap.log" 2>&1; then
            not_fresh "debootstrap could not make a root from $mirror (no network?): $(tail -n 2 "$cache/debootstrap.log" | tr '\n' ' ')"
            rm -rf "$cache/new-root"
            return
        fi
        tar -C "$cache/new-root" -cf "$cache/root.tar" . && rm -rf "$cache/new-root"
        echo "fresh minimal Debian: made $cache/root.tar ($suite, minbase) in $((SECONDS - started)) s"
    fi
    local root=$work/debian-root started=$SECONDS
    mkdir -p "$root" && tar -C "$root" -xf "$cache/root.tar" || { fail "cannot unpack $cache/root.tar"; return; }
    mkdir -p "$root/src"
    tar -C "$src" --exclude=./.git --exclude='./build*' --exclude=./compile_commands.json -cf - . | tar -C "$root/src" -xf -
    # Inside: scripts/demo as on a first run, then the documents' commands.
    local status=0
    timeout 1800 unshare -m --propagation private sh -c '
        root=$1 archives=$2
        mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" &&
            mount --bind "$archives" "$root/var/cache/apt/archives" || exit 98
        exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 /bin/bash -c "
            cd /src || exit 99
            if ! scripts/demo --query overview >/tmp/demo.out 2>/tmp/demo.err; then
                # the packages could not be fetched: no network
                if grep -qE \"Failed to fetch|Could not resolve|Temporary failure resolving|Unable to connect|Network is unreachable\" \\
                    build-demo/packages.log 2>/dev/null; then
                    grep -m 1 -E \"Failed to fetch|Could not resolve|Temporary failure|Unable to connect|unreachable\" build-demo/packages.log
                    exit 97
                fi
                echo \"scripts/demo failed on a fresh minimal Debian:\"; tail -n 20 /tmp/demo.err; exit 1
            fi
            bash tests/check_docs.sh --inside build-demo/install tests"
    ' sh "$root" "$cache/archives" >"$work/fresh-debian.out" 2>&1 || status=$?
    if [ "$status" -eq 97 ]; then
        not_fresh "the fresh root's apt-get cannot reach $mirror (no network?): $(tr '\n' ' ' <"$work/fresh-debian.out")"
        rm -rf "$root"
        return
    fi
    sed 's/^/fresh minimal Debian: /' "$work/fresh-debian.out"
    if [ "$status" -ne 0 ]; then
        fail "the documented commands on a fresh minimal Debian ($suite) failed with status $status (124: they ran for more than 1800 s)"
    else
        echo "fresh minimal Debian: scripts/demo and the documented commands ran in $((SECONDS - started)) s"
    fi
    rm -rf "$root"
}

docs=("$src/README.md" "$src"/docs/*.md)
for doc in "${docs[@]}"; do
    run_doc "$doc"
done
grep -q '^## What next' "$src/README.md" || fail "README.md has no \"What next\" table"
[ -n "$inside" ] || fresh_debian

if [ "$failures" -ne 0 ]; then
    echo "$failures of the documented commands failed"
    exit 1
fi
echo "docs: the documented commands of ${#docs[@]} documents ran as written ($ran commands)"
