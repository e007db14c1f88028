#!/usr/bin/env bash
# pam_example_hashfile through termauth, the password fed on standard input:
# a table of hash files, users and typed passwords with the outcome each
# must give. termauth must map this build's libpam, never the host's.
#
#   hashfile_module.sh BUILD_DIR TERMAUTH HASHFILE_MODULE PERMIT_MODULE
set -uo pipefail
build=$1 termauth=$2 module=$3 permit=$4

mkdir -p "$build/test-tmp"
work=$(mktemp -d "$build/test-tmp/hashfile.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# "open-sesame" and "other-pass" hashed (SHA-512 crypt, fixed salts).
sesame='$6$demodemodemo$xWo1WMMUkB7FJT0H0ijyEhZsVOIR9gtzoSN0hqvNk2m1jAK.ARVDKvGNdEhu9RNk7mDJUfSNNQ7PZnp7X8RpU1'
other='$6$othersalt$Wkbba.oyo7gTyzeWPZUW2eEx81wV7CgFxQDL1Xc4gu3bm.9wbOHH6RKJNVe7VRcb33Ov0xBjTF/i1oaB54uDP.'

# run_case NAME FILE-TEXT USER TYPED EXPECTED-STATUS [FILE-ARG]
run_case() {
    local name=$1 text=$2 user=$3 typed=$4 expected=$5 file=${6:-$work/hashes}
    printf '%s' "$text" >"$work/hashes"
    cat >"$work/pam.d/hashtest" <<CONF
auth     required $module file=$file
account  required $permit
session  required $permit
CONF
    local out status before=$failures
    out=$(printf '%s\n' "$typed" | "$termauth" hashtest "$user" "$work/pam.d" 2>&1)
    status=$?
    [ "$status" = "$expected" ] || fail "$name: exit status $status, expected $expected: $out"
    # Asked before any refusal: the prompt does not tell who has a line.
    case $out in
    Password:*) ;;
    *) fail "$name: no password prompt: $out" ;;
    esac
    [ "$failures" != "$before" ] || echo "ok: $name"
}
mkdir -p "$work/pam.d"

run_case "right password" "alice $sesame"$'\n' alice open-sesame 0
run_case "wrong password" "alice $sesame"$'\n' alice open-sesamE 1
run_case "the user's own line among others" \
    "bob $other"$'\n'"alice $sesame"$'\n'"carol $other"$'\n' alice open-sesame 0
run_case "another user's password" "bob $other"$'\n'"alice $sesame"$'\n' alice other-pass 1
run_case "user name in another case" "alice $sesame"$'\n' Alice open-sesame 1
run_case "user name a prefix of a listed one" "alice $sesame"$'\n' ali open-sesame 1
run_case "listed name a prefix of the user's" "ali $sesame"$'\n' alice open-sesame 1
run_case "user without a line" "bob $other"$'\n' alice other-pass 1
run_case "commented-out line" "#alice $sesame"$'\n' '#alice' open-sesame 1
run_case "line without a hash" "alice"$'\n' alice "" 1
run_case "empty hash, empty password" "alice "$'\n' alice "" 1
run_case "damaged hash" "alice *"$'\n' alice "*" 1
run_case "hash cut short" "alice ${sesame:0:40}"$'\n' alice open-sesame 1
run_case "last line without a newline" "alice $sesame" alice open-sesame 0
run_case "file missing" "" alice open-sesame 1 "$work/no-such-file"

# Which library termauth loads.
libs=$(ldd "$termauth")
grep -q "libpam.so.0 => $build/libpam/" <<<"$libs" || fail "termauth does not load this build's libpam: $libs"

exit $((failures > 0))
