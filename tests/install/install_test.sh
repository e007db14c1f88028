#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks the installed tree,
# builds a C application and a C module from the installed headers and
# pam.pc alone, and runs the application through the module with the
# installed library.
#
#   install_test.sh --build DIR --libdir RELDIR --moduledir RELDIR --soname NAME
#                   --misc-soname NAME --cc COMPILER [--cflags FLAGS]
#                   [--program NAME]... [--check-only] [-- EMULATOR ARGS...]
#
# The sonames are the build's: versioned (libpam.so.0, the file a versioned
# name, libpam.so the link to build with) or, on Android, unversioned
# (libpam.so is the file and its own soname).
# --check-only stops after building the application and the module.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build= libdir= moduledir= soname= misc_soname= cc= cflags= check_only=0
programs=()
emulator=()
while [ $# -gt 0 ]; do
    case $1 in
    --build) build=$2; shift 2 ;;
    --libdir) libdir=$2; shift 2 ;;
    --moduledir) moduledir=$2; shift 2 ;;
    --soname) soname=$2; shift 2 ;;
    --misc-soname) misc_soname=$2; shift 2 ;;
    --cc) cc=$2; shift 2 ;;
    --cflags) cflags=$2; shift 2 ;;
    --program) programs+=("$2"); shift 2 ;;
    --check-only) check_only=1; shift ;;
    --) shift; emulator=("$@"); break ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

mkdir -p "$build/test-tmp"
work=$(mktemp -d "$build/test-tmp/install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }

echo "== installed tree"
lib=$prefix/$libdir
for f in "$lib/libpam.so" "$lib/$soname" "$lib/pkgconfig/pam.pc" \
         "$lib/libpam_misc.so" "$lib/$misc_soname" "$lib/pkgconfig/pam_misc.pc" \
         "$prefix/include/security/pam_misc.h" \
         "$prefix/include/security/pam_appl.h" "$prefix/include/security/pam_modules.h" \
         "$prefix/include/security/pam_ext.h" "$prefix/include/security/pam_modutil.h" \
         "$prefix/include/security/_pam_types.h"; do
    [ -e "$f" ] || fail "missing $f"
done
# The file a soname leads to: a versioned file behind a versioned soname,
# the file itself behind an unversioned one.
check_library_file() {
    local name=$1 real
    real=$(readlink -f "$lib/$name")
    case $name in
    *.so) [ "$real" = "$lib/$name" ] || fail "$name is a link, to $real" ;;
    *) case $(basename "$real") in
       "$name".*) ;;
       *) fail "$name does not lead to a versioned file: $real" ;;
       esac ;;
    esac
    local got
    got=$(LC_ALL=C readelf -d "$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [ "$got" = "$name" ] || fail "soname of $real is '$got', not $name"
}
check_library_file "$soname"
check_library_file "$misc_soname"
real=$(readlink -f "$lib/$soname")
misc=$(readlink -f "$lib/$misc_soname")
grep -q "NEEDED.*\[${soname//./\\.}\]" <<<"$(LC_ALL=C readelf -d "$misc")" || fail "libpam_misc does not need $soname"
grep -q ' misc_conv@@LIBPAM_MISC_1\.0$' <<<"$(LC_ALL=C readelf --dyn-syms -W "$misc")" ||
    fail "libpam_misc does not define misc_conv in node LIBPAM_MISC_1.0"
misc_exports=$(LC_ALL=C readelf --dyn-syms -W "$misc" | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" && $4 != "OBJECT" && $8 != "" {print $8}' | grep -v '^LIBPAM_MISC_1\.0$' | sort -u)
[ "$misc_exports" = "misc_conv@@LIBPAM_MISC_1.0" ] || fail "libpam_misc exports more than misc_conv: $misc_exports"
for p in "${programs[@]}"; do
    [ -x "$prefix/bin/$p" ] || fail "missing program bin/$p"
done
for page in man8/pamcheck.8 man8/selfauth.8 man5/pam.conf.5 man3/pam.3 man3/pam_sm.3 \
            man3/pam_modutil.3 man3/misc_conv.3; do
    [ -f "$prefix/share/man/$page" ] || fail "missing manual page share/man/$page"
done
# man finds the installed page by name (where man is installed).
if command -v man >/dev/null; then
    [ "$(man -M "$prefix/share/man" -w pamcheck)" = "$prefix/share/man/man8/pamcheck.8" ] ||
        fail "man -M $prefix/share/man does not find pamcheck(8)"
fi
objects=()
if [ -d "$lib/pam-modutil" ]; then
    for o in "$lib"/pam-modutil/*.o; do
        [ -e "$o" ] && objects+=("$o")
    done
fi
echo "installed: $(basename "$real") (soname $soname), ${#programs[@]} program(s), ${#objects[@]} module-utility object(s)"

echo "== build against pam.pc"
# Only the installed pam.pc may answer, never one of the host.
export PKG_CONFIG_LIBDIR=$lib/pkgconfig PKG_CONFIG_PATH= PKG_CONFIG_SYSROOT_DIR=
pc_cflags=$(pkg-config --cflags pam)
pc_libs=$(pkg-config --libs pam)
[ "$(pkg-config --variable=modutildir pam)" = "$lib/pam-modutil" ] || fail "modutildir in pam.pc"
warn=(-std=c99 -Wall -Wextra -Werror)
# shellcheck disable=SC2086 # the pkg-config answers are word lists
"$cc" "${warn[@]}" $cflags $pc_cflags -o "$work/app" "$here/app.c" $pc_libs \
    || fail "application does not build"
# The module links every installed module-utility object, so each must
# resolve against the installed library and the platform alone.
# shellcheck disable=SC2086
"$cc" "${warn[@]}" $cflags -fPIC -shared $pc_cflags -o "$work/pam_installtest.so" "$here/module.c" \
    "${objects[@]}" $pc_libs -Wl,--no-undefined || fail "module does not build"
# The terminal program of the guide, built the way the guide says.
# shellcheck disable=SC2086
"$cc" "${warn[@]}" $cflags -o "$work/termauth" "$here/../../examples/termauth/termauth.c" \
    $(pkg-config --cflags --libs pam_misc) || fail "termauth does not build against pam_misc.pc"
echo "== the installed files and the applications find the installed libpam"
# This machine may hold another copy of libpam.so.0 in the loader's default
# path; each file that needs libpam must carry a run path to the installed
# one: the installed programs and libraries a relative one, an
# application built through pam.pc the installed library directory.
runpath() { LC_ALL=C readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'; }
needs_libpam() { grep -q 'NEEDED.*\[libpam\.so' <<<"$(LC_ALL=C readelf -d "$1")"; }
installed_users=("$misc" "$lib"/security/*.so)
[ -x "$prefix/bin/selfauth" ] && installed_users+=("$prefix/bin/selfauth")
for f in "${installed_users[@]}" "$work/app" "$work/termauth"; do
    needs_libpam "$f" || continue
    rp=$(runpath "$f")
    [ -n "$rp" ] || fail "$f needs libpam but has no run path"
    case $f in
    "$work"/app | "$work"/termauth) [ "$rp" = "$lib" ] || fail "$f's run path is '$rp', not $lib" ;;
    *) case $rp in
        '$ORIGIN'*) ;;
        *) fail "installed $f's run path '$rp' is not relative to itself" ;;
        esac ;;
    esac
    # Where the loader finds libpam for it (natively only: ldd runs the
    # host's loader).
    if [ ${#emulator[@]} -eq 0 ] && [[ $cflags != *--target=* ]]; then
        found=$(ldd "$f" | awk '$1 == "libpam.so.0" {print $3}')
        [ "$(readlink -f "$found")" = "$real" ] || fail "$f resolves libpam.so.0 to '$found', not $lib"
    fi
    echo "  $(basename "$f"): run path $rp"
done
if [ -e /lib/x86_64-linux-gnu/libpam.so.0 ] || [ -e /usr/lib/x86_64-linux-gnu/libpam.so.0 ]; then
    echo "  (this machine has another libpam.so.0 in the loader's path; none of these binds to it)"
fi
if [ "$check_only" = 1 ]; then
    echo "== built application and module (run not requested)"
    exit 0
fi

echo "== run the application through the module"
mkdir -p "$work/pam.d"
printf 'auth required %s password=open-sesame\n' "$work/pam_installtest.so" >"$work/pam.d/installtest"
run() {
    "${emulator[@]}" "$work/app" "$work/pam.d" installtest alice "$1" >"$work/out" 2>&1 \
        || { cat "$work/out"; fail "application failed with password '$1'"; }
    cat "$work/out"
}
run open-sesame
grep -qx 'authenticate: 0' "$work/out" || fail "right password not accepted"
grep -qx 'env: alice' "$work/out" || fail "module's environment entry not seen"
grep -q '^loaded: ' "$work/out" || fail "no libpam reported loaded"
if grep '^loaded: ' "$work/out" | grep -v -F "loaded: $lib/"; then
    fail "a library other than the installed one was loaded"
fi
run wrong-word
grep -qx "authenticate: 7" "$work/out" || fail "wrong password not refused with PAM_AUTH_ERR"
grep -qx 'env: (none)' "$work/out" || fail "refused run left an environment entry"
echo "== termauth through the installed libpam_misc"
# Without a controlling terminal (a new session), misc_conv reads standard input.
printf '%s\n' \
    "auth required $work/pam_installtest.so password=open-sesame" \
    "account required $prefix/$moduledir/pam_example_permit.so" \
    "session required $prefix/$moduledir/pam_example_permit.so" >"$work/pam.d/termtest"
termauth() {
    printf '%s\n' "$1" | setsid -w "${emulator[@]}" "$work/termauth" termtest alice "$work/pam.d" \
        >"$work/out" 2>&1
}
termauth open-sesame || { cat "$work/out"; fail "termauth refused the right password"; }
grep -q 'welcome, alice' "$work/out" || { cat "$work/out"; fail "termauth did not let alice in"; }
if termauth wrong-word; then
    cat "$work/out"
    fail "termauth let a wrong password in"
fi
echo "== installed library, application and module work"
