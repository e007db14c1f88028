#!/usr/bin/env bash
# Runs the examples of the README and the guide as they are written: each
# block marked "<!-- docs-test: NAME -->" is taken from the text, C sources
# are compiled with the commands the text gives, configuration is written
# where the text says, and the programs run against an install made by the
# README's own install line. The guide's /system paths are this build's
# system root (the guide says a build with another root uses the same
# paths below it).
#
#   docs_test.sh SOURCE_DIR BUILD_DIR SYSTEM_ROOT
set -euo pipefail
src=$1 build=$2 root=$3
readme=$src/README.md guide=$src/docs/guide.md

mkdir -p "$build/test-tmp"
work=$(mktemp -d "$build/test-tmp/docs.XXXXXX")
created=()
cleanup() {
    # What this run added to the shared system root goes again.
    local f
    for ((i = ${#created[@]} - 1; i >= 0; i--)); do
        f=${created[i]}
        if [ -d "$f" ]; then rmdir "$f" 2>/dev/null || true; else rm -f "$f"; fi
    done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# block FILE NAME: the fenced block after the marker, fences left out.
block() {
    local text
    text=$(awk -v name="$2" '
        $0 == "<!-- docs-test: " name " -->" { armed = 1; next }
        armed && /^```/ { if (inside) exit; inside = 1; next }
        inside { print }' "$1")
    [ -n "$text" ] || fail "no block '$2' in $(basename "$1")"
    printf '%s\n' "$text"
}
# The guide's paths are the system root's.
on_root() { sed "s|/system/|$root/|g; s|/system\$|$root|"; }
# Files and directories below the system root that a step is about to add.
will_create() {
    local p
    for p in "$@"; do
        local missing=()
        while [ ! -e "$p" ] && [ "$p" != "/" ]; do missing+=("$p"); p=$(dirname "$p"); done
        for ((i = ${#missing[@]} - 1; i >= 0; i--)); do created+=("${missing[i]}"); done
    done
}
# run_sh TEXT NAME: runs a shell block in the scratch directory; a
# compiler's warning fails it too (an example must build cleanly).
run_sh() {
    (cd "$work" && bash -euo pipefail -c "$1") >"$work/run.log" 2>&1 || { cat "$work/run.log"; fail "block '$2' failed: $1"; }
    if grep -q 'warning:' "$work/run.log"; then cat "$work/run.log"; fail "block '$2' warns"; fi
}

export HOME=$work/home
mkdir -p "$HOME"
ln -s "$build" "$work/out"
moduledir_expected=$root/lib/security

echo "== README: install"
run_sh "$(block "$readme" install)" install
prefix=$HOME/pam
[ -e "$prefix/lib/libpam.so.0" ] || fail "the README's install line left no $prefix/lib/libpam.so.0"
export PATH=$prefix/bin:$PATH
# Every installed file is in the README's table of them.
table=$(sed -n '/^What it installs/,/^$/d; /^| File | What |$/,/^$/p' "$readme")
[ -n "$table" ] || fail "the README has no table of installed files"
missing=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|.*/||' |
    sed 's/^modutil-.*\.o$/modutil-<family>.o/; s/^pamTargets.*\.cmake$/pamTargets*.cmake/' | sort -u |
    while read -r name; do grep -qF "$name\`" <<<"$table" || echo "$name"; done)
[ -z "$missing" ] || fail "installed but not in the README's table: $missing"

echo "== guide: the application and the module, built as the guide says"
block "$guide" app >"$work/myapp.c"
block "$guide" module >"$work/pam_allow.c"
cp "$work/myapp.c" "$work/app.c"
# pkg-config answers from the install only (the README's export).
export PKG_CONFIG_LIBDIR=
eval "$(block "$readme" pkg-config | grep '^export ')"
run_sh "$(block "$readme" pkg-config | grep -v '^export ')" pkg-config
[ "$(pkg-config --variable=moduledir pam)" = "$moduledir_expected" ] || fail "moduledir is not $moduledir_expected"
run_sh "$(block "$guide" app-build)" app-build
will_create "$moduledir_expected/pam_allow.so"
run_sh "$(block "$guide" module-build)" module-build
[ -f "$moduledir_expected/pam_allow.so" ] || fail "module-build did not install pam_allow.so"

will_create "$root/etc/pam.d/myapp"
mkdir -p "$root/etc/pam.d"
block "$guide" app-stack | on_root >"$root/etc/pam.d/myapp"
for app in myapp app; do
    out=$("$work/$app" alice secret 2>&1) || fail "$app alice: $out"
    [ "$out" = "myapp: alice may pass" ] || fail "$app alice printed: $out"
    if out=$("$work/$app" mallory secret 2>&1); then fail "$app let mallory in: $out"; fi
    [ "$out" = "myapp: Authentication failure" ] || fail "$app mallory printed: $out"
done
echo "myapp: alice passes, mallory is refused"

echo "== guide: a failed start, and what pamcheck says of it"
mv "$root/etc/pam.d/myapp" "$work/myapp.stack"
mkdir "$root/etc/pam.d/myapp"
if out=$("$work/myapp" alice secret 2>&1); then fail "myapp started without a configuration: $out"; fi
report=$(pamcheck --lint myapp 2>&1) && fail "pamcheck found nothing wrong: $report"
grep -q '(configuration cannot be used)' <<<"$report" || fail "pamcheck does not say the configuration cannot be used: $report"
grep -q 'myapp: the configuration cannot be used: starting this service fails' <<<"$report" ||
    fail "pamcheck does not say the start fails: $report"
rmdir "$root/etc/pam.d/myapp"
mv "$work/myapp.stack" "$root/etc/pam.d/myapp"
echo "myapp: $out; pamcheck explains it"

echo "== README: a consumer with find_package(pam CONFIG)"
mkdir -p "$work/cmake-consumer"
block "$readme" cmake-consumer >"$work/cmake-consumer/CMakeLists.txt"
cp "$work/myapp.c" "$work/cmake-consumer/app.c"
cp "$work/pam_allow.c" "$work/cmake-consumer/pam_mine.c"
(cmake -S "$work/cmake-consumer" -B "$work/cmake-consumer/b" -DCMAKE_PREFIX_PATH="$prefix" &&
    cmake --build "$work/cmake-consumer/b") >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "cmake consumer"; }
out=$("$work/cmake-consumer/b/app" alice secret 2>&1) || fail "the CMake-built app: $out"
[ "$out" = "myapp: alice passes" ] || [ "$out" = "myapp: alice may pass" ] || fail "the CMake-built app printed: $out"
grep -q "libpam.so.0 => $prefix/lib/libpam.so.0" <<<"$(ldd "$work/cmake-consumer/b/app")" ||
    fail "the CMake-built app does not bind to the installed library: $(ldd "$work/cmake-consumer/b/app")"

echo "== guide: termauth with the shipped hash-file module"
block "$guide" termauth >"$work/termauth.c"
# The same program as the example in the tree, past its opening comment.
sed '1,/^ \*\/$/d' "$src/examples/termauth/termauth.c" | cmp -s "$work/termauth.c" - ||
    fail "the guide's termauth differs from examples/termauth/termauth.c"
run_sh "$(block "$guide" termauth-build)" termauth-build
setup=$(block "$guide" termauth-setup | on_root)
will_create "$moduledir_expected/pam_example_hashfile.so" "$moduledir_expected/pam_example_permit.so" \
    "$root/etc/termtest.hashes" "$root/etc/pam.d/termtest"
run_sh "$setup" termauth-setup
block "$guide" termauth-stack | on_root >"$root/etc/pam.d/termtest"
out=$(echo open-sesame | setsid -w "$work/termauth" termtest alice 2>&1) || fail "termauth refused alice: $out"
grep -q '^Password:' <<<"$out" || fail "termauth showed no prompt: $out"
grep -q 'termauth: welcome, alice' <<<"$out" || fail "termauth did not welcome alice: $out"
if out=$(echo wrong | setsid -w "$work/termauth" termtest alice 2>&1); then fail "termauth let a wrong password in: $out"; fi
echo "termauth: the right password passes, a wrong one is refused"
echo "== the documents' examples run as written"
