#!/bin/sh
# check_imports.sh <readelf> <table> <library>...
# Every (symbol, node) of the table is defined by one of the libraries at
# exactly that node; a name defined elsewhere, or at another node, would
# stop the importing binary from loading.
set -eu
readelf=$1 table=$2
shift 2

# "name@node" (or "name@@node") of every defined dynamic symbol.
defined=$(for library in "$@"; do
    "$readelf" -W --dyn-syms "$library" | awk '$7 != "UND" && $8 ~ /@/ { print $8 }'
done | sed 's/@@/@/' | sort -u)
if [ -z "$defined" ]; then
    echo "no versioned symbols read from: $*"
    exit 1
fi

failed=0 checked=0
while read -r symbol node _; do
    case $symbol in '' | '#'*) continue ;; esac
    checked=$((checked + 1))
    if printf '%s\n' "$defined" | grep -qx "$symbol@$node"; then
        continue
    fi
    found=$(printf '%s\n' "$defined" | grep "^$symbol@" | tr '\n' ' ' || true)
    echo "$symbol: imported at $node, defined as: ${found:-nothing}"
    failed=1
done <"$table"
[ "$failed" -eq 0 ] && echo "$checked imported symbols defined at their nodes"
exit "$failed"
