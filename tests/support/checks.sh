# A count of failed checks for test scripts that run whole programs:
#   check WHAT COMMAND...   runs COMMAND, prints "ok: WHAT" or "FAIL: WHAT"
# `failures` holds how many failed; the script ends with
#   exit $((failures > 0))
failures=0

check() {
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
