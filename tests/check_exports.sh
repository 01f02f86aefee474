#!/usr/bin/env bash
# The module exports exactly the names in exports.txt, all with C linkage;
# the text helper beside it exports its entry point alone.
set -euo pipefail
stage=$1
here=$2
# A sanitized build adds AddressSanitizer's ODR markers (__odr_asan.NAME) of
# the exported data; they are the instrumentation's, not the module's.
actual=$(nm -D --defined-only "$stage/lib/lua/5.1/libluadsl.so" | awk '{print $3}' | grep -v '^__odr_asan\.' | sort)
expected=$(sort "$here/exports.txt")
if [ "$actual" != "$expected" ]; then
    echo "exported symbols differ from exports.txt (< expected, > actual):"
    diff <(echo "$expected") <(echo "$actual") || true
    exit 1
fi
if echo "$actual" | grep -q '^_Z'; then
    echo "C++-mangled symbols are exported"
    exit 1
fi
helper=$(nm -D --defined-only "$stage/lib/lua/5.1/luadsl_texts.so" | awk '{print $3}' | grep -v '^__odr_asan\.' | sort)
if [ "$helper" != "luaopen_luadsl_texts" ]; then
    echo "luadsl_texts.so exports more or other than luaopen_luadsl_texts:"
    echo "$helper"
    exit 1
fi
echo "exports: $(echo "$actual" | wc -l) symbols as expected, and the text helper's entry point"
