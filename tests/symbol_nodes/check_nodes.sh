#!/bin/sh
# check_nodes.sh [--no-parents] <readelf> <library> <binary>...
# The library defines each node with the parent its family gives it; each
# binary needs every node of the distribution families from libpam.so.0.
# --no-parents: the linker records no parents (LLVM's lld, the Android
# toolchain's, drops them; no dynamic loader reads them), so only the nodes
# themselves are checked.
set -eu
parents=yes
if [ "$1" = --no-parents ]; then
    parents=no
    shift
fi
readelf=$1 library=$2
shift 2
failed=0

definitions=$("$readelf" -V --wide "$library")
for pair in "LIBPAM_1.0:" "LIBPAM_EXTENSION_1.0:" "LIBPAM_EXTENSION_1.1:LIBPAM_EXTENSION_1.0" \
    "LIBPAM_EXTENSION_1.1.1:LIBPAM_EXTENSION_1.1" "LIBPAM_MODUTIL_1.0:" "PAM_ANDROID_1.0:"; do
    node=${pair%%:*} parent=${pair#*:}
    # A definition line is followed by its parent line when it has one.
    entry=$(printf '%s\n' "$definitions" | grep -A1 "Name: $node\$" || true)
    if [ -z "$entry" ]; then
        echo "library defines no node $node"
        failed=1
    elif [ "$parents" = no ]; then
        continue
    elif [ -n "$parent" ] && ! printf '%s\n' "$entry" | grep -q "Parent 1: $parent\$"; then
        echo "node $node does not inherit $parent"
        failed=1
    elif [ -z "$parent" ] && printf '%s\n' "$entry" | grep -q "Parent 1:"; then
        echo "node $node inherits a node; it starts its family"
        failed=1
    fi
done

for binary in "$@"; do
    needs=$("$readelf" -V --wide "$binary")
    for node in LIBPAM_1.0 LIBPAM_EXTENSION_1.0 LIBPAM_EXTENSION_1.1 LIBPAM_EXTENSION_1.1.1 \
        LIBPAM_MODUTIL_1.0; do
        if ! printf '%s\n' "$needs" | grep -q "Name: $node "; then
            echo "$binary does not need $node"
            failed=1
        fi
    done
done
[ "$failed" -eq 0 ] && echo "nodes and parents as expected"
exit "$failed"
