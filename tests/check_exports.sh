#!/bin/sh
# A shared library exports its entry points (count names starting with the
# prefix) and nothing else: the JNI library the eight Java methods, the
# native host library the C interface.
set -eu
nm="$1"
library="$2"
prefix="$3"
expected="$4"
symbols=$("$nm" -D --defined-only "$library" | awk '{print $3}')
unexpected=$(printf '%s\n' "$symbols" | grep -v "^$prefix" || true)
count=$(printf '%s\n' "$symbols" | grep -c "^$prefix" || true)
if [ -n "$unexpected" ] || [ "$count" -ne "$expected" ]; then
    echo "exports: $count entry points of $library; unexpected symbols:"
    printf '%s\n' "$unexpected"
    exit 1
fi
echo "exports: $library has its $expected entry points and nothing else"
