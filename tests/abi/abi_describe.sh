#!/usr/bin/env bash
# Writes the abidw description of one shared library, limited to the types
# its public headers declare, with nothing that names the build machine
# (no paths, no source locations), so that two builds of the same interface
# describe it alike.
# Source files are named relative to SOURCE_DIR.
#   abi_describe.sh LIBRARY HEADERS_DIR SOURCE_DIR OUT
set -euo pipefail
abidw --headers-dir "$2" --no-corpus-path --no-comp-dir-path --no-show-locs \
    --drop-private-types --out-file "$4.tmp" "$1"
sed "s|path='$3/|path='|" "$4.tmp" >"$4"
rm -f "$4.tmp"
