#!/usr/bin/env bash
# Compares the built libraries' interface with the baseline in the tree
# (tests/abi/baseline/<soname>.abi) through abidiff. Fails when a function,
# variable or type was removed or changed; reports additions, which pass
# (record them by regenerating the baseline: scripts/abi-baseline).
#   abi_check.sh SOURCE_DIR BASELINE_DIR LIBRARY:HEADERS_DIR...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$1
baseline=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for entry in "$@"; do
    library=${entry%%:*}
    headers=${entry#*:}
    name=$(basename "$(readlink -f "$library")" | sed 's/\.so\.\([0-9]*\).*/.so.\1/')
    [ -f "$baseline/$name.abi" ] || { echo "FAIL: no baseline $baseline/$name.abi" >&2; exit 1; }
    bash "$here/abi_describe.sh" "$library" "$headers" "$source_dir" "$work/$name.abi"
    rc=0
    abidiff --no-show-locs "$baseline/$name.abi" "$work/$name.abi" >"$work/$name.diff" 2>&1 || rc=$?
    # abidiff's status: bit 0 an error, bit 1 a usage error, bit 2 any
    # change, bit 3 an incompatible change (a removal). A changed type is
    # only "a change" to it, as an addition is: the summary lines tell
    # them apart.
    if [ $((rc & 3)) -ne 0 ]; then
        cat "$work/$name.diff"
        echo "FAIL: abidiff could not compare $name (status $rc)" >&2
        status=1
        continue
    fi
    # Summary lines read "N Removed, N Changed, N Added ..." (symbol lines
    # have no "Changed"): any removal or change counts.
    removed_or_changed=$(grep -E '^(Functions|Variables|Function symbols|Variable symbols) changes summary:' "$work/$name.diff" |
        grep -E '(^|[^0-9])([1-9][0-9]*) (Removed|Changed)' || true)
    if [ $((rc & 8)) -ne 0 ] || [ -n "$removed_or_changed" ]; then
        cat "$work/$name.diff"
        echo "FAIL: $name removes or changes part of its interface" >&2
        status=1
    elif [ $((rc & 4)) -ne 0 ]; then
        cat "$work/$name.diff"
        echo "$name: additions only; record them with scripts/abi-baseline"
    else
        echo "$name: interface as in the baseline"
    fi
done
exit $status
