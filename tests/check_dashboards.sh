#!/usr/bin/env bash
# The Grafana dashboards (docs/grafana/*.json) against Grafana's published
# dashboard model: the TypeScript types of @grafana/schema, checked by tsc
# (strict, excess properties refused), with the enums' values taken as the
# texts and numbers the JSON holds. A dashboard with a property the model
# does not have, a missing required one or a value of the wrong kind fails.
# Besides the model: what Grafana's import needs (__inputs with the
# Prometheus data source, which the data source variable starts on), every
# panel and query on that variable, and every query on $instance. The
# queries themselves run against a real Prometheus in tests/test_metrics.cpp.
#
# The types and tsc come from the npm registry into BUILD/grafana-schema
# (scripts/test installs them: need_npm_packages in scripts/lib/packages.sh).
# Without npm, or without that install, this says so and exits 77.
#
# Usage: check_dashboards.sh STAGE TESTS_DIR (STAGE is BUILD/stage)
set -uo pipefail
stage=$1
here=$2
src=$(cd "$here/.." && pwd)
build=$(cd "$stage/.." && pwd)
schema=$build/grafana-schema

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    echo "SKIP: node and npm are not installed (Debian's npm): the dashboards are not checked against @grafana/schema"
    exit 77
fi
if [ ! -f "$schema/node_modules/@grafana/schema/package.json" ] || [ ! -x "$schema/node_modules/.bin/tsc" ]; then
    echo "SKIP: @grafana/schema and typescript are not installed in $schema (scripts/test installs them from the npm registry)"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/luadsl-dashboards.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# One TypeScript file per dashboard: the JSON as an object literal typed as
# Grafana's Dashboard (the import's __inputs and __requires, which are no
# part of the model, taken off first), and on standard output what the
# dashboard lacks besides.
cat >"$work/dashboard.js" <<'EOF'
const fs = require('fs');
const [, , input, output] = process.argv;
const d = JSON.parse(fs.readFileSync(input, 'utf8'));
const { __inputs, __requires, ...dashboard } = d;
fs.writeFileSync(output, `import type { Dashboard } from '@grafana/schema';
type Json<T> = T extends string ? \`\${T}\` : T extends Array<infer U> ? Array<Json<U>>
    : T extends object ? { [K in keyof T]: Json<T[K]> } : T;
export const dashboard: Json<Dashboard> = ${JSON.stringify(dashboard, null, 2)};
`);
const problems = [];
const input_ds = (__inputs || []).find((i) => i.type === 'datasource' && i.pluginId === 'prometheus');
if (!input_ds) problems.push('no __inputs entry for a Prometheus data source');
const vars = Object.fromEntries(((d.templating || {}).list || []).map((v) => [v.name, v]));
const ds = vars.datasource;
if (!ds || ds.type !== 'datasource' || ds.query !== 'prometheus') problems.push('no data source variable of Prometheus');
else if (input_ds && (ds.current || {}).value !== '${' + input_ds.name + '}')
    problems.push('the data source variable does not start on the imported data source');
if (!vars.instance) problems.push('no variable instance');
for (const p of d.panels || []) {
    if (p.type === 'row') continue;
    if (!p.datasource || p.datasource.uid !== '${datasource}') problems.push(`panel ${p.title}: not on $datasource`);
    for (const t of p.targets || []) {
        if (!t.datasource || t.datasource.uid !== '${datasource}') problems.push(`${p.title}: a query not on $datasource`);
        if (!/instance=~"\$instance"/.test(t.expr)) problems.push(`${p.title}: a query not on $instance: ${t.expr}`);
    }
}
for (const p of problems) console.log(p);
EOF

files=()
for json in "$src"/docs/grafana/*.json; do
    name=$(basename "$json" .json)
    if ! problems=$(node "$work/dashboard.js" "$json" "$work/$name.ts" 2>&1); then
        echo "FAIL: $json: $problems"
        failures=$((failures + 1))
        continue
    fi
    if [ -n "$problems" ]; then
        echo "FAIL: docs/grafana/$name.json:"
        sed 's/^/    /' <<<"$problems"
        failures=$((failures + 1))
    fi
    files+=("$name.ts")
done
[ ${#files[@]} -ge 2 ] || { echo "FAIL: fewer than two dashboards in docs/grafana"; exit 1; }

# tsc resolves @grafana/schema from a node_modules beside the files.
ln -s "$schema/node_modules" "$work/node_modules"
if ! out=$(cd "$work" && "$schema/node_modules/.bin/tsc" --noEmit --strict --skipLibCheck --module esnext \
    --moduleResolution bundler --target es2020 "${files[@]}" 2>&1); then
    echo "FAIL: the dashboards do not type-check against @grafana/schema:"
    sed 's/^/    /' <<<"$out"
    failures=$((failures + 1))
fi
# The check refuses what the model refuses: a panel's height as a text.
sed '0,/"h": [0-9]*/s//"h": "6"/' "$work/luadsl.ts" >"$work/broken.ts"
if (cd "$work" && "$schema/node_modules/.bin/tsc" --noEmit --strict --skipLibCheck --module esnext \
    --moduleResolution bundler --target es2020 broken.ts >/dev/null 2>&1); then
    echo "FAIL: a dashboard whose panel height is a text type-checks: the check checks nothing"
    failures=$((failures + 1))
fi
version=$(node -p "require('$schema/node_modules/@grafana/schema/package.json').version")
[ "$failures" -eq 0 ] || exit 1
echo "dashboards: ${files[*]%.ts} type-check against @grafana/schema $version"
