#!/usr/bin/env bash
# scripts/demo as a person runs it, in a real terminal (tmux): it reaches
# the password prompt, the typed password never appears on the screen, a
# right one is let in and a wrong one refused, and the demo runs to its end.
# Also runs it without a terminal, where the prompt is skipped with a note.
#
#   tests/demo/demo_terminal.sh
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
. "$src/tests/support/terminal.sh"
. "$src/tests/support/checks.sh"

work=$(mktemp -d)
trap 'term_stop; rm -rf "$work"' EXIT
show_screen() { echo "--- screen"; term_screen | sed '/^$/d'; echo "---"; }
password=open-sesame

# Without a terminal: every part but the prompt, to the end.
"$src/scripts/demo" </dev/null >"$work/plain.out" 2>&1
check "without a terminal: exit 0" [ $? = 0 ]
check "without a terminal: the prompt is skipped with a note" grep -q "skipped: not on a terminal" "$work/plain.out"
check "without a terminal: selfauth granted, then refused" \
    grep -Pzq '(?s)granted \(exit status 0\).*refused \(exit status 1\)' "$work/plain.out"
check "without a terminal: runs to segcrypt" grep -q '^abhfCpXqd4GrIatlJWV' "$work/plain.out"

term_start "$work/tmux.sock"
for attempt in right wrong; do
    typed=$password
    [ "$attempt" = right ] || typed=not-$password
    n=$([ "$attempt" = right ] && echo 1 || echo 2)
    term_line "$src/scripts/demo; echo DEMO-END=\$?"
    check "$attempt: the demo asks for the password" term_wait_nth "Password: " "$n" 120
    term_type "$typed"
    term_enter
    if [ "$attempt" = right ]; then
        check "right: welcome" term_wait "termauth: welcome, alice"
        check "right: granted" term_wait_nth "granted (exit status 0)" 2
    else
        check "wrong: refused" term_wait "termauth: authenticate: Authentication failure"
    fi
    check "$attempt: the demo runs to its end" term_wait_nth "DEMO-END=0" "$n"
done
check "the typed password never appeared on the screen" [ "$(term_count "sesame" | tr -d ' ')" = \
    "$(term_screen | grep -c -F 'type the password for alice: open-sesame')" ]
check "nothing follows a password prompt on its line" sh -c "! tmux -S '$work/tmux.sock' capture-pane -p -J -S -5000 | grep -q 'Password: .'"
[ "$failures" -eq 0 ] || show_screen
[ -z "${DEMO_SHOW_SCREEN:-}" ] || show_screen
exit $((failures > 0))
