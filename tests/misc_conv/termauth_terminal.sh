#!/usr/bin/env bash
# termauth in a real terminal (tmux): the typed password never appears on
# the screen, echo is back afterwards (after a grant, a refusal, an
# interrupt at the prompt, and while stopped at it), answers redirected
# from a file are taken with the terminal attached, and the process maps
# this build's libpam and libpam_misc, never the host's.
#
#   termauth_terminal.sh BUILD_DIR TERMAUTH MODULE [EMULATOR...]
# With an emulator (a cross build), termauth runs through it, and the
# shell's child is the emulator's process, which maps what termauth maps.
set -uo pipefail
build=$1 termauth=$2 module=$3
shift 3
emulator=("$@")
process=termauth
[ ${#emulator[@]} -eq 0 ] || process=$(basename "${emulator[0]}")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/terminal.sh"
. "$here/../support/checks.sh"

mkdir -p "$build/test-tmp"
work=$(mktemp -d "$build/test-tmp/termauth.XXXXXX")
trap 'term_stop; rm -rf "$work"' EXIT
show_screen() { echo "--- screen"; term_screen | sed '/^$/d'; echo "---"; }

password='S3cret-Lantern'
mkdir -p "$work/pam.d"
cat >"$work/pam.d/termtest" <<CONF
auth     required $module password=$password
account  required $module
session  required $module
CONF

# echo_state: "echo" or "-echo", as stty reports the window's terminal.
echo_state() { stty -a -F "$(term_tty)" | tr ' ;' '\n\n' | grep -x -e echo -e -echo; }
# wait_echo_state STATE: waits (bounded) until echo_state is STATE.
wait_echo_state() {
    local tries=100
    while [ "$(echo_state)" != "$1" ]; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}
# maps_ours PID: libpam and libpam_misc are mapped, each from this build only.
maps_ours() {
    local maps=$work/maps
    cat "/proc/$1/maps" >"$maps" 2>/dev/null || return 1
    grep -q "$build/libpam/libpam.so" "$maps" && grep -q "$build/libpam_misc/libpam_misc.so" "$maps" &&
        ! grep -E 'libpam(_misc|c)?\.so' "$maps" | grep -v -q -F " $build/"
}

# term_until_gone NAME: the shell's child NAME has ended (bounded wait).
term_until_gone() {
    local tries=200
    while [ -n "$(term_child "$1")" ]; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}

term_start "$work/tmux.sock"
launch="${emulator[*]+${emulator[*]} }$termauth termtest alice $work/pam.d"
run="$launch; echo RESULT=\$?"

# A grant.
term_line "$run"
check "prompt shown" term_wait_nth "Password: " 1
pid=$(term_child "$process")
check "termauth maps this build's libpam and libpam_misc, never the host's" maps_ours "$pid"
check "echo off while the password is asked" [ "$(echo_state)" = -echo ]
term_type "$password"
term_enter
check "right password: welcome" term_wait "termauth: welcome, alice"
check "right password: exit 0" term_wait "RESULT=0"
check "echo on afterwards" [ "$(echo_state)" = echo ]
term_type "typed-after-grant"
check "typed text shows again" term_wait "typed-after-grant"
term_key C-u
term_enter

# A refusal.
term_line "$run"
term_wait_nth "Password: " 2 >/dev/null
term_type "wrong-$password"
term_enter
check "wrong password: refused" term_wait "RESULT=1"
check "echo on after the refusal" [ "$(echo_state)" = echo ]

# An interrupt at the prompt, halfway through the password.
term_line "$run"
term_wait_nth "Password: " 3 >/dev/null
term_type "${password:0:5}"
term_key C-c
check "interrupted: termauth ends" term_until_gone "$process"
check "echo on after the interrupt" [ "$(echo_state)" = echo ]
term_type "typed-after-interrupt"
check "typed text shows after the interrupt" term_wait "typed-after-interrupt"

# A stop at the prompt (the shell's job control), then fg: echo is on while
# stopped, off again when the prompt goes on, and the password is taken.
term_key C-u
term_enter
term_line "$run"
term_wait_nth "Password: " 4 >/dev/null
term_key C-z
check "stopped at the prompt" term_wait "Stopped"
check "echo on while stopped" [ "$(echo_state)" = echo ]
term_line "fg"
check "echo off again after fg" wait_echo_state -echo
term_type "$password"
term_enter
check "after the stop: welcome" term_wait_nth "termauth: welcome, alice" 2

# Answers redirected from a file while the terminal is attached: read from
# standard input, and the terminal keeps its echo throughout.
printf '%s\n' "$password" >"$work/answers"
term_line "$launch <$work/answers; echo RESULT=\$?"
check "redirected answer: welcome" term_wait_nth "termauth: welcome, alice" 3
check "redirected answer: exit 0" term_wait_nth "RESULT=0" 2
check "redirected answer: echo never turned off" [ "$(echo_state)" = echo ]

check "the password never appeared on the screen" [ "$(term_count "${password:0:5}")" = 0 ]
[ "$failures" -eq 0 ] || show_screen
exit $((failures > 0))
