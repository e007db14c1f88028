# Helpers for tests that run whole programs in a real terminal: a private
# tmux server (its own socket, no configuration file) with one window
# running a plain shell. What the screen shows is what the tests check.
#
#   term_start SOCKET [VAR=value...]   starts the server and an sh in its window
#   term_type TEXT                     types TEXT (no Enter)
#   term_enter                         presses Enter
#   term_line TEXT                     types TEXT and presses Enter
#   term_key KEY                       presses a tmux key (C-c, C-z, ...)
#   term_screen                        prints the screen and its history
#   term_wait TEXT [SECONDS]           waits until TEXT is on the screen (default 20 s)
#   term_wait_nth TEXT N [SECONDS]     waits until N screen lines hold TEXT
#   term_count TEXT                    how many screen lines hold TEXT
#   term_tty                           the window's terminal device
#   term_child NAME                    pid of the shell's child called NAME
#   term_stop                          ends the server
term_socket=

term_start() {
    term_socket=$1
    shift
    rm -f "$term_socket"
    # A fixed, wide window: long lines are not wrapped into pieces that a
    # search would miss. sh has no line editor that could echo by itself.
    tmux -S "$term_socket" -f /dev/null new-session -d -x 200 -y 50 \
        env "$@" PS1='$ ' sh
    tmux -S "$term_socket" set-option -g history-limit 5000 >/dev/null
    term_wait '$ ' 10
}

term_type() { tmux -S "$term_socket" send-keys -l -- "$1"; }
term_enter() { tmux -S "$term_socket" send-keys Enter; }
term_line() { term_type "$1"; term_enter; }
term_key() { tmux -S "$term_socket" send-keys "$1"; }
term_screen() { tmux -S "$term_socket" capture-pane -p -J -S -5000; }
term_count() { term_screen | grep -c -F -- "$1"; }

term_wait() {
    local text=$1 tries=$((${2:-20} * 10))
    while ! term_screen | grep -q -F -- "$text"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}

term_wait_nth() {
    local text=$1 n=$2 tries=$((${3:-20} * 10))
    while [ "$(term_count "$text")" -lt "$n" ]; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}

term_tty() { tmux -S "$term_socket" display-message -p '#{pane_tty}'; }

term_child() {
    local shell
    shell=$(tmux -S "$term_socket" display-message -p '#{pane_pid}')
    pgrep -P "$shell" -x "$1" | head -1
}

term_stop() {
    [ -n "$term_socket" ] && tmux -S "$term_socket" kill-server 2>/dev/null
    rm -f "$term_socket"
    term_socket=
}
