#!/usr/bin/env bash
# Checks the manual pages: mandoc -Tlint finds nothing at warning level or
# above, and every page another page refers to (.Xr) among the project's
# own sections is one of them. mandoc's style notes on references are left
# out: they tell which manuals this machine has installed.
#   lint.sh PAGE...
set -euo pipefail
status=0
for page in "$@"; do
    if ! out=$(mandoc -Tlint -W warning "$page" 2>&1) || [ -n "$out" ]; then
        echo "$out"
        echo "FAIL: mandoc -Tlint reports on $(basename "$page")" >&2
        status=1
    fi
done
shipped=$(for page in "$@"; do basename "$page"; done | sed 's/\.\([0-9]\)$/ \1/')
platform="malloc 3|calloc 3|crypt 3|exit 3"
for page in "$@"; do
    while read -r name section; do
        grep -qx "$name $section" <<<"$shipped" && continue
        grep -qxE "$platform" <<<"$name $section" && continue
        echo "FAIL: $(basename "$page") refers to $name($section), which is not shipped" >&2
        status=1
    done < <(sed -n 's/^\.Xr \([^ ]*\) \([0-9]\).*/\1 \2/p' "$page")
done
[ $status -eq 0 ] && echo "$# pages: lint clean, references resolve"
exit $status
