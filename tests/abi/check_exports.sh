#!/bin/sh
# Checks the dynamic symbols a shared library defines.
#
#   check_exports.sh allowed  <nm> <library> <list>...   every exported name is
#       in one of the lists; none is internal (_pam...) or a C++ mangled name
#   check_exports.sh required <nm> <library> <list>...   every name of the lists
#       is exported
#
# Lists hold one name a line; '#' starts a comment line.
set -eu
mode=$1 nm=$2 library=$3
shift 3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Names the static linker itself may put into any shared object.
linker_names='_init _fini _edata _end __bss_start'

# The names of symbol version nodes show as absolute symbols of value 0;
# they are not functions or data.
"$nm" -D --defined-only "$library" | awk 'NF >= 3 && !($2 == "A" && $1 ~ /^0+$/) { print $3 }' |
    sed 's/@.*//' | sort -u >"$work/exported"
if [ ! -s "$work/exported" ]; then
    echo "no exported symbols read from $library" >&2
    exit 1
fi
cat "$@" | grep -v '^[[:space:]]*#' | grep -v '^[[:space:]]*$' | sort -u >"$work/listed"

failed=0
report() {
    # report <title> <file>: print the names of the file under the title, if any
    if [ -s "$2" ]; then
        echo "$1:"
        sed 's/^/  /' "$2"
        failed=1
    fi
}

case $mode in
allowed)
    grep '^_pam' "$work/exported" >"$work/internal" || true
    grep '^_Z' "$work/exported" >"$work/mangled" || true
    printf '%s\n' $linker_names | sort -u >"$work/linker"
    sort -u "$work/listed" "$work/linker" >"$work/permitted"
    comm -23 "$work/exported" "$work/permitted" >"$work/unexpected"
    report "internal names exported" "$work/internal"
    report "C++ mangled names exported" "$work/mangled"
    report "exported names outside the interface" "$work/unexpected"
    ;;
required)
    comm -13 "$work/exported" "$work/listed" >"$work/missing"
    report "interface names not exported" "$work/missing"
    ;;
*)
    echo "unknown mode: $mode" >&2
    exit 2
    ;;
esac

if [ "$failed" -eq 0 ]; then
    echo "$mode: $(wc -l <"$work/exported") exported names checked"
fi
exit "$failed"
