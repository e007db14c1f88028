#!/usr/bin/env bash
# The terminal program printed in docs/guide.md is examples/termauth/termauth.c
# (from its first #include on), the one the tests build and run.
#   guide_program.sh SOURCE_DIR
set -euo pipefail
src=$1
printed=$(awk '/^### A terminal program with misc_conv/ { section = 1 }
    section && /^```c$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }' "$src/docs/guide.md")
built=$(sed -n '/^#include/,$p' "$src/examples/termauth/termauth.c")
if [ "$printed" != "$built" ]; then
    diff <(echo "$printed") <(echo "$built") || true
    echo "FAIL: the guide's terminal program differs from examples/termauth/termauth.c"
    exit 1
fi
echo "ok: the guide's terminal program is examples/termauth/termauth.c"
