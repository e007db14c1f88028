# What the terminal cases (pamtester, su, login) share: each runs its
# program in a real terminal (tmux, tests/support/terminal.sh) with this
# build's libpam and libpam_misc first in the library path, answers the
# password prompt that misc_conv shows, and proves from /proc/PID/maps,
# taken while the prompt waits, which libraries the program mapped.
# Sourced after lib.sh, needs and enter_namespace.
# shellcheck source=../support/terminal.sh
. "$programs_src/../support/terminal.sh"

our_misc_libdir=$PROGRAMS_BUILD/libpam_misc
[ -e "$our_misc_libdir/libpam_misc.so.0" ] || { echo "no libpam_misc.so.0 in $PROGRAMS_BUILD" >&2; exit 2; }

# Starts the case's terminal; it is ended when the case ends.
start_terminal() {
    term_start "$case_dir/tmux.sock" "LD_LIBRARY_PATH=$our_libdir:$our_misc_libdir" \
        PATH=/usr/sbin:/usr/bin:/sbin:/bin
    trap term_stop EXIT
}

# answer_prompt N PROGRAM LABEL TEXT : waits for the N-th "Password: " on
# the screen, keeps the maps of PROGRAM (the shell's child of that name)
# as maps.LABEL, checks echo is off, and types TEXT and Enter.
answer_prompt() {
    local n=$1 program=$2 label=$3 text=$4 pid
    if ! term_wait_nth "Password: " "$n"; then
        fail "$label: the password prompt appears" "$(term_screen | sed '/^$/d' | tail -5)"
        return 1
    fi
    pid=$(term_child "$program")
    cat "/proc/$pid/maps" >"$case_dir/maps.$label" 2>/dev/null
    echo_state_is -echo "$label: echo off at the prompt"
    term_type "$text"
    term_enter
}

# echo_state_is STATE LABEL : one check that the terminal's echo flag, as
# another process sees it with stty, is STATE ("echo" or "-echo").
echo_state_is() {
    if stty -a -F "$(term_tty)" | tr ' ;' '\n\n' | grep -qx -- "$1"; then
        pass "$2"
    else
        fail "$2" "$(stty -a -F "$(term_tty)" | head -4)"
    fi
}

# screen_shows TEXT LABEL : one check that the screen holds TEXT.
screen_shows() {
    if term_wait "$1"; then
        pass "$2"
    else
        fail "$2" "$(term_screen | sed '/^$/d' | tail -5)"
    fi
}

# misc_proof LABEL : the maps kept at that prompt show our libpam_misc
# (beside the libpam that maps_proof checks).
misc_proof() {
    local id
    id=$(file_id "$(readlink -f "$our_misc_libdir/libpam_misc.so.0")")
    if awk -v id="$id" '$4 ":" $5 == id { found = 1 } END { exit !found }' "$case_dir/maps.$1" 2>/dev/null; then
        pass "$1: our libpam_misc.so.0 is mapped"
    else
        fail "$1: our libpam_misc.so.0 is mapped" "$(grep -F libpam "$case_dir/maps.$1" 2>/dev/null | head -3)"
    fi
}

# never_shown_and_echo_back TEXT : the typed password never reached the screen, and echo
# is back on the terminal.
never_shown_and_echo_back() {
    check "the typed passwords never appear on the screen" [ "$(term_count "$1")" = 0 ]
    check "echo is on again afterwards" \
        sh -c "stty -a -F '$(term_tty)' | tr ' ;' '\n\n' | grep -qx echo"
}
