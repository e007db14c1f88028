#!/usr/bin/env bash
# Installs the build, then configures and builds the consumer project
# (project/) against the installed tree with find_package(pam CONFIG).
#
#   consumer_test.sh --build DIR --libdir RELDIR [--cross TOOLCHAIN [-DVAR=VALUE]...]
#   consumer_test.sh --build DIR --subdir SOURCE
#
# Natively it installs into a prefix, runs the consumer's application
# through its module and its installed copy, and proves that each maps the
# installed libpam. With --cross it stages the install with DESTDIR for the
# target's prefix (/system), points CMAKE_FIND_ROOT_PATH at the staging
# tree, and only configures and builds (pkg_check_modules as well), with
# the toolchain file and settings of the build under test. With --subdir
# it builds subdir_project/, which takes the source tree in with
# add_subdirectory, and runs its application through its module.
# KEEP=1 leaves the scratch tree (under BUILD/test-tmp) for a look.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build= libdir= toolchain= subdir=
cross_settings=()
while [ $# -gt 0 ]; do
    case $1 in
    --build) build=$2; shift 2 ;;
    --libdir) libdir=$2; shift 2 ;;
    --subdir) subdir=$2; shift 2 ;;
    --cross) toolchain=$2; shift 2; cross_settings=("$@"); break ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done
mkdir -p "$build/test-tmp"
work=$(mktemp -d "$build/test-tmp/consumer.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
quiet() { "$@" >"$work/step.log" 2>&1 || { cat "$work/step.log"; fail "$*"; }; }

if [ -n "$subdir" ]; then
    echo "== configure and build a project holding the source tree"
    quiet cmake -S "$here/subdir_project" -B "$work/consumer" -DPAM_SOURCE_DIR="$subdir"
    quiet cmake --build "$work/consumer" -j 4 --target subdir_app subdir_termauth subdir_module
    mkdir -p "$work/pam.d"
    printf 'auth required %s password=open-sesame\n' "$work/consumer/subdir_module.so" >"$work/pam.d/consumer"
    "$work/consumer/subdir_app" "$work/pam.d" consumer alice open-sesame >"$work/out" 2>&1 ||
        { cat "$work/out"; fail "subdir_app"; }
    grep -qx 'authenticate: 0' "$work/out" || { cat "$work/out"; fail "subdir_app: right password refused"; }
    grep -qx "loaded: $work/consumer/pam/libpam/libpam.so.0" "$work/out" ||
        { cat "$work/out"; fail "subdir_app did not map the libpam it built"; }
    echo "== add_subdirectory of the source tree builds and runs"
    exit 0
fi

if [ -n "$toolchain" ]; then
    stage=$work/stage
    echo "== install staged for /system in $stage"
    DESTDIR=$stage quiet cmake --install "$build" --prefix /system
    lib=$stage/system/$libdir
    echo "== configure and build the consumer for the target"
    # pkg-config answers from the staged tree only, its paths inside the
    # staging tree, while the run path it gives stays the target's.
    PKG_CONFIG_LIBDIR=$lib/pkgconfig PKG_CONFIG_SYSROOT_DIR=$stage PKG_CONFIG_PATH= \
        quiet cmake -S "$here/project" -B "$work/consumer" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        "${cross_settings[@]}" -DCMAKE_FIND_ROOT_PATH="$stage" -DCMAKE_PREFIX_PATH=/system \
        -DPAM_CONSUMER_PKGCONFIG=ON
    quiet cmake --build "$work/consumer" -j 4
    grep -q "^pam_DIR:PATH=$stage/system/lib/cmake/pam$" "$work/consumer/CMakeCache.txt" ||
        fail "find_package took another pam package: $(grep '^pam_DIR' "$work/consumer/CMakeCache.txt")"
    for f in consumer_app consumer_app_pc consumer_termauth; do
        runpath=$(LC_ALL=C readelf -d "$work/consumer/$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
        case ":$runpath:" in
        *":/system/$libdir:"*) ;;
        *) fail "$f's run path '$runpath' does not name /system/$libdir" ;;
        esac
    done
    grep -q 'NEEDED.*\[libpam\.so' <<<"$(LC_ALL=C readelf -d "$work/consumer/consumer_app")" ||
        fail "consumer_app does not need libpam"
    echo "== consumer built for the target with the pam:: targets and with pkg-config"
    exit 0
fi

prefix=$work/prefix
lib=$prefix/$libdir
echo "== install into $prefix"
quiet cmake --install "$build" --prefix "$prefix"
echo "== configure, build and install the consumer"
quiet cmake -S "$here/project" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$work/consumer-install" -DPAM_CONSUMER_PKGCONFIG=ON
quiet cmake --build "$work/consumer" -j 4
quiet cmake --install "$work/consumer"

mkdir -p "$work/pam.d"
printf 'auth required %s password=open-sesame\n' "$work/consumer/consumer_module.so" >"$work/pam.d/consumer"
for app in "$work/consumer/consumer_app" "$work/consumer/consumer_app_pc" "$work/consumer-install/bin/consumer_app"; do
    "$app" "$work/pam.d" consumer alice open-sesame >"$work/out" 2>&1 || { cat "$work/out"; fail "$app"; }
    grep -qx 'authenticate: 0' "$work/out" || { cat "$work/out"; fail "$app: right password refused"; }
    grep -qx "loaded: $lib/libpam.so.0" "$work/out" || { cat "$work/out"; fail "$app did not map $lib/libpam.so.0"; }
    if grep '^loaded: ' "$work/out" | grep -vqx "loaded: $lib/libpam.so.0"; then
        cat "$work/out"
        fail "$app mapped another libpam"
    fi
    "$app" "$work/pam.d" consumer alice wrong >"$work/out" 2>&1 || true
    grep -qx 'authenticate: 7' "$work/out" || { cat "$work/out"; fail "$app: wrong password not refused"; }
    echo "$app: maps $lib/libpam.so.0 only"
done
printf '%s\n' "auth required $work/consumer/consumer_module.so password=open-sesame" \
    "account required $lib/security/pam_example_permit.so" \
    "session required $lib/security/pam_example_permit.so" >"$work/pam.d/termtest"
echo open-sesame | setsid -w "$work/consumer-install/bin/consumer_termauth" termtest alice "$work/pam.d" \
    >"$work/out" 2>&1 || { cat "$work/out"; fail "consumer_termauth refused the right password"; }
grep -q 'welcome, alice' "$work/out" || { cat "$work/out"; fail "consumer_termauth did not let alice in"; }
echo "== the consumer built with find_package(pam CONFIG) runs on the installed library"
