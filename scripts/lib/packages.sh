# Installs the named Debian packages that are missing (apt-get only then).
# Usage: . scripts/lib/packages.sh; need_packages pkg...
# It says on standard error what it installs and where apt-get's output goes
# (and when it waits for another apt-get's lock: apt_get_waiting):
# the file LUADSL_PACKAGES_LOG (default build/packages.log, appended to). When
# the installation fails, the log's last lines follow on standard error and it
# returns apt-get's status. A script's standard output stays its own
# (scripts/demo --json > line.json), on a first run too.
need_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local log=${LUADSL_PACKAGES_LOG:-build/packages.log}
    mkdir -p "$(dirname "$log")"
    echo "installing: ${missing[*]} (apt-get's output: $log)" >&2
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    local status=0
    echo "== $(date -u '+%Y-%m-%d %H:%M:%S UTC') installing: ${missing[*]}" >>"$log"
    apt_get_waiting "$log" update -qq &&
        apt_get_waiting "$log" install -y -qq --no-install-recommends "${missing[@]}" || status=$?
    if [ "$status" -ne 0 ]; then
        tail -n 20 "$log" >&2
        echo "packages: installing ${missing[*]} failed with status $status (log: $log)" >&2
        return "$status"
    fi
}

# apt-get ARGS... with its output appended to LOG, waiting while another
# apt-get or dpkg holds the package lock (as on a machine that installs
# updates at boot): it says so once on standard error and tries again every
# 2 s, for at most LUADSL_APT_LOCK_WAIT seconds (default 600), then gives
# up saying why. Any other failure returns apt-get's status at once.
apt_get_waiting() {
    local log=$1 limit=${LUADSL_APT_LOCK_WAIT:-600} start=$SECONDS said= status
    shift
    while :; do
        local mark
        mark=$(wc -c <"$log")
        status=0
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@" </dev/null >>"$log" 2>&1 || status=$?
        [ "$status" -eq 0 ] && return 0
        tail -c +"$((mark + 1))" "$log" | grep -qE 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock' ||
            return "$status"
        if [ $((SECONDS - start)) -ge "$limit" ]; then
            echo "packages: another apt-get or dpkg still holds the package lock after ${limit} s (LUADSL_APT_LOCK_WAIT): giving up" >&2
            return "$status"
        fi
        if [ -z "$said" ]; then
            echo "packages: another apt-get or dpkg holds the package lock: waiting for it, at most ${limit} s (LUADSL_APT_LOCK_WAIT)" >&2
            said=1
        fi
        sleep 2
    done
}

# What a build of the module, the stand-ins and the Lua package needs, and
# the dump tool's JSON (lua-cjson): all that scripts/demo installs.
BUILD_PACKAGES=(cmake make g++ pkg-config liblua5.1-0-dev lua5.1 lua-cjson)

# What the test suite needs besides (scripts/test): GoogleTest, unshare for
# the isolated runs; the chart tests parse with xmllint, render with chromium
# and rsvg-convert, and read the PNGs with zlib (chromium installs in about
# 10 s). One line per concern below this one.
TEST_PACKAGES=(libgtest-dev util-linux libxml2-utils zlib1g-dev chromium librsvg2-bin)
TEST_PACKAGES+=(python3-jsonschema)  # the dump's JSON checked against docs/luadsl-dump.schema.json (/usr/bin/python3)
TEST_PACKAGES+=(fonts-dejavu-core)  # the sans-serif face the charts name first, in which the chart layout test measures texts
TEST_PACKAGES+=(lighttpd tidy)  # the status page tests: lighttpd runs the CGI page, tidy validates it (chromium above loads it)
TEST_PACKAGES+=(prometheus prometheus-node-exporter curl)  # the metrics: promtool, and the route through node_exporter and Prometheus
TEST_PACKAGES+=(lua-busted)  # the Lua package's tests (tests/lua/*_test.lua)
TEST_PACKAGES+=(logrotate)  # the log's rotation rule run while the module writes (tests/lua/logrotate_test.lua)
TEST_PACKAGES+=(snmpd snmp)  # the SNMP handler under a real snmpd, walked with snmpwalk, snmpbulkwalk and snmpget (tests/lua/snmp_test.lua)
TEST_PACKAGES+=(debootstrap)  # the docs test's fresh minimal Debian (tests/check_docs.sh)

# What the sanitizer, fuzzing and static-analysis steps need besides (clang
# with its sanitizer and libFuzzer runtimes, cppcheck, clang-tidy, and
# clang-format for the layout check).
RELIABILITY_PACKAGES=(clang-14 libclang-rt-14-dev cppcheck clang-tidy-14 clang-format-14)
RELIABILITY_PACKAGES+=(python3)  # scripts/static-analysis picks the compile commands with it
RELIABILITY_PACKAGES+=(lua-check)  # scripts/static-analysis: luacheck over the Lua side

# What scripts/bench needs besides: Google Benchmark.
BENCH_PACKAGES=(libbenchmark-dev)

# What scripts/test-float needs besides: dpkg-source to unpack Debian's
# source packages of Lua 5.1 and the C modules (scripts/lib/float-lua.sh).
FLOAT_PACKAGES=(dpkg-dev patch xz-utils)

# Installs the named npm packages (NAME@VERSION) into DIR/node_modules from
# the npm registry, unless they are there in those versions (npm itself not:
# without it this says so, and sets step_note for scripts/test). Says what it
# installs on standard error; npm's output goes to the packages log.
# Usage: need_npm_packages DIR NAME@VERSION...
need_npm_packages() {
    local dir=$1 spec name version have missing=()
    shift
    for spec in "$@"; do
        name=${spec%@*}
        version=${spec##*@}
        have=$(sed -n 's/^ *"version": "\(.*\)",$/\1/p' "$dir/node_modules/$name/package.json" 2>/dev/null | head -n 1)
        [ "$have" = "$version" ] || missing+=("$spec")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    # Node.js and npm come from where the machine has them (they are not
    # installed here): without them, nothing is installed, and what needs
    # these packages says so and skips.
    if ! command -v npm >/dev/null; then
        echo "packages: npm is not installed: ${missing[*]} not installed" >&2
        step_note="skipped (npm is not installed)"
        return 0
    fi
    local log=${LUADSL_PACKAGES_LOG:-build/packages.log}
    mkdir -p "$dir" "$(dirname "$log")"
    [ -f "$dir/package.json" ] || echo '{"private": true}' >"$dir/package.json"
    echo "installing from the npm registry into $dir: ${missing[*]} (npm's output: $log)" >&2
    if ! (cd "$dir" && npm install --no-audit --no-fund --save-exact "${missing[@]}") </dev/null >>"$log" 2>&1; then
        tail -n 20 "$log" >&2
        echo "packages: npm install of ${missing[*]} failed (log: $log)" >&2
        return 1
    fi
}

# Grafana's dashboard model and the compiler that checks the dashboards
# against it (tests/check_dashboards.sh), into BUILD/grafana-schema.
GRAFANA_SCHEMA_NPM=(@grafana/schema@13.2.3 typescript@7.1.2)
