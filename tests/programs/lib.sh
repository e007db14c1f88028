# Shared helpers of the real-program cases (sourced by tests/programs/*.case).
#
# A case runs Debian's own binaries, unpacked from the archive and never
# installed, against the libpam.so.0 of one build. It runs inside a private
# mount namespace: the host's /etc, /usr, /var and /run are only ever seen
# through overlays whose writes land in the case's own directory, and the
# library's configuration directory is the case's own. Nothing on the host
# changes.
#
# Adding a case: tests/programs/NAME.case, executable, which sources this
# file, names its packages with `needs` (its first command), calls
# `enter_namespace "$@"`, lays out its private trees (private_dir,
# private_run, overlay_usr, add_account), writes its stacks into
# $case_dir/pam.d, runs the program, makes its checks (check, pass, fail,
# maps_proof, no_loader_message) and ends with `finish`. The runner picks it
# up by its name.
#
# Environment set by tests/programs/run:
#   PROGRAMS_BUILD  the build whose library the programs load
#   PROGRAMS_WORK   scratch tree of the stage: packages, unpacked files, cases
# shellcheck disable=SC2034 # the cases use the paths set here
set -uo pipefail

: "${PROGRAMS_BUILD:?run the cases through tests/programs/run}"
: "${PROGRAMS_WORK:?run the cases through tests/programs/run}"
programs_src=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
debs=$PROGRAMS_WORK/debs
# Every fetched package is unpacked into this one tree, laid out as an
# installed system would be.
pkgroot=$PROGRAMS_WORK/debian
our_libpam=$(readlink -f "$PROGRAMS_BUILD/libpam/libpam.so.0")
our_libdir=$(dirname "$our_libpam")
system_root=$(sed -n 's/^PAM_SYSTEM_ROOT:[A-Z]*=//p' "$PROGRAMS_BUILD/CMakeCache.txt")
multiarch=$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
security_dir=$pkgroot/lib/$multiarch/security
# Module arguments that pam_script hands on to the scripts of this tree.
script_dir=$programs_src/pam-script

case_name=$(basename "$0" .case)
# A case asked with the word "packages" only lists what it needs (below).
case_mode=${1:-run}
case_dir=$PROGRAMS_WORK/cases/$case_name
passed=0
failed=0

# --- packages ---------------------------------------------------------------

# `needs PKG...`, a case's first command, names the Debian packages it runs.
# Asked with the word "packages" the case only lists them and stops (the
# runner fetches them all first); otherwise it checks they are unpacked.
needs() {
    if [ "$case_mode" = packages ]; then
        printf '%s\n' "$@"
        exit 0
    fi
    local p
    for p in "$@"; do
        [ -e "$debs/$p.unpacked" ] || { echo "$p is not unpacked: run tests/programs/run" >&2; exit 2; }
    done
}

# Downloads each package from the archive (no dependency, no package script)
# and unpacks it into the shared tree, once per stage tree.
fetch_packages() {
    mkdir -p "$debs" "$pkgroot"
    local p deb
    for p in "$@"; do
        [ -e "$debs/$p.unpacked" ] && continue
        if ! ls "$debs/${p}"_*.deb >/dev/null 2>&1; then
            (cd "$debs" && apt-get download -q "$p" >/dev/null 2>&1) ||
                { apt-get update -qq && (cd "$debs" && apt-get download -q "$p" >/dev/null); } ||
                { echo "cannot download $p" >&2; return 1; }
        fi
        for deb in "$debs/${p}"_*.deb; do
            dpkg-deb -x "$deb" "$pkgroot" || return 1
        done
        touch "$debs/$p.unpacked"
    done
}

# --- namespace and private trees -------------------------------------------

# Re-runs the calling case inside a private mount namespace, and a private
# process namespace whose first process is the case: when the case ends, or
# is killed, the kernel ends every daemon it started, and the mounts vanish
# with them.
enter_namespace() {
    if [ -z "${PROGRAMS_IN_NAMESPACE:-}" ]; then
        exec unshare --mount --propagation private --pid --fork --mount-proc --kill-child \
            env PROGRAMS_IN_NAMESPACE="$(readlink /proc/self/ns/mnt)" "$0" "$@"
    fi
    require_private_namespace
    # The case's users (and the scripts that modules run as them) reach the
    # case's directory and the scripts through a private /tmp, even when the
    # build tree is closed to them; the files stay in the build tree. It
    # comes first: a tree under /tmp is bound back without the mounts made
    # inside it.
    private_tmp
    rm -rf "$case_dir"
    mkdir -p "$case_dir/overlay" "$case_dir/pam.d" "$case_dir/record"
    # The library reads only the case's configuration directory.
    mkdir -p "$system_root/etc/pam.d"
    mount --bind "$case_dir/pam.d" "$system_root/etc/pam.d"
    mkdir /tmp/case /tmp/pam-script
    mount --bind "$case_dir" /tmp/case
    mount --bind "$script_dir" /tmp/pam-script
    case_dir=/tmp/case
    script_dir=/tmp/pam-script
    chmod 755 "$case_dir"
    chmod 1777 "$case_dir/record"
}

# An empty private /tmp. A source or build tree kept under /tmp would vanish
# beneath it, so such a tree is opened first and bound back at its own path
# (through the open descriptor: by then its path names the empty directory).
private_tmp() {
    require_private_namespace
    local tree fd kept=()
    for tree in "$(realpath "$programs_src/../..")" "$(realpath "$PROGRAMS_BUILD")"; do
        case "$tree/" in
        /tmp/*)
            exec {fd}<"$tree"
            kept+=("$fd:$tree")
            ;;
        esac
    done
    mount -t tmpfs -o mode=1777 tmpfs /tmp
    for tree in ${kept[@]+"${kept[@]}"}; do
        fd=${tree%%:*}
        mkdir -p "${tree#*:}"
        mount --no-canonicalize --bind "/proc/self/fd/$fd" "${tree#*:}"
        exec {fd}<&-
    done
}

# Every helper that mounts calls this first: a mount made outside a private
# namespace would change the host for everyone.
require_private_namespace() {
    if [ -z "${PROGRAMS_IN_NAMESPACE:-}" ] ||
        [ "$(readlink /proc/self/ns/mnt)" = "$PROGRAMS_IN_NAMESPACE" ]; then
        echo "refusing to mount outside a private mount namespace (call needs and enter_namespace first)" >&2
        exit 2
    fi
}

# Makes a host directory writable for the case: its writes land in the
# case's directory, the host's copy never changes.
private_dir() {
    require_private_namespace
    local target=$1 name
    name=$(echo "$target" | tr / _)
    mkdir -p "$case_dir/overlay/$name.upper" "$case_dir/overlay/$name.work"
    mount -t overlay overlay \
        -o "lowerdir=$target,upperdir=$case_dir/overlay/$name.upper,workdir=$case_dir/overlay/$name.work" "$target"
}

# An empty private /run: pid files, privilege-separation and time-stamp
# directories of the programs.
private_run() {
    require_private_namespace
    mount -t tmpfs -o mode=755 tmpfs /run
}

# Shows the unpacked packages at their installed paths, with the layers
# given first (later ones below): programs with compiled-in paths (sudo's
# plugins and run path) find their files where they expect them.
# Read-only: the case has no reason to write below /usr.
overlay_usr() {
    require_private_namespace
    local layers="" layer
    for layer in "$@"; do layers+="$layer:"; done
    mount -t overlay overlay -o "lowerdir=${layers}$pkgroot/usr:/usr" /usr
}

# Adds an account (and its group) to the private /etc. private_dir /etc first.
add_account() {
    local name=$1 id=$2 home=$3 shell=${4:-/bin/sh}
    grep -q "^$name:" /etc/passwd && return 0
    echo "$name:x:$id:$id::$home:$shell" >>/etc/passwd
    grep -q "^$name:" /etc/group || echo "$name:x:$id:" >>/etc/group
}

# Writes a password file for pam_pwdfile: user:crypt-hash per line.
write_pwdfile() {
    local file=$1 user=$2 password=$3
    echo "$user:$(openssl passwd -6 -salt "$(head -c 6 /dev/urandom | base64 | tr -dc a-zA-Z0-9)" "$password")" >"$file"
}

# --- checks -----------------------------------------------------------------

pass() { passed=$((passed + 1)); echo "ok: $case_name: $1"; }
fail() { failed=$((failed + 1)); echo "FAIL: $case_name: $1"; shift; local line; for line in "$@"; do echo "    $line"; done; }

# check DESCRIPTION COMMAND... : one check, passed when the command succeeds.
check() {
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}

# "major:minor:inode" of a file, written as the kernel writes them in a maps
# line (device numbers in hexadecimal, at least two digits).
file_id() {
    local major minor inode
    read -r major minor inode < <(stat -L -c '%Hd %Ld %i' "$1")
    printf '%02x:%02x:%s\n' "$major" "$minor" "$inode"
}

# Identities of the libraries of that family: ours (every one this build
# made) and the host's. Taken by the runner, before any case lays an overlay
# over /usr, and handed down.
library_ids() {
    local f
    for f in "$@"; do [ -e "$f" ] && printf '%s ' "$(file_id "$f")"; done
    return 0
}
if [ -z "${PROGRAMS_OUR_IDS:-}" ]; then
    mapfile -t ours < <(find "$PROGRAMS_BUILD" -path "$PROGRAMS_WORK" -prune -o \
        -type f -name 'libpam*.so.*' -print)
    PROGRAMS_OUR_IDS=$(library_ids "${ours[@]}")
    PROGRAMS_HOST_IDS=$(library_ids /lib/"$multiarch"/libpam.so.0 /lib/"$multiarch"/libpam_misc.so.0 \
        /lib/"$multiarch"/libpamc.so.0)
    export PROGRAMS_OUR_IDS PROGRAMS_HOST_IDS
fi

# maps_problems MAPS : prints what is wrong with the libraries a maps file
# (a /proc/PID/maps or a copy of one) shows. Our libpam.so.0 must be there;
# every library of the family (libpam, libpam_misc, libpamc) must be one of
# ours, and no mapping may be one of the host's, whatever its name.
# Compared by device and inode, since a run-path link or a bind mount shows
# our file under another name. Prints nothing when all is well.
maps_problems() {
    local maps=$1
    if [ ! -r "$maps" ]; then
        echo "no maps at $maps"
        return
    fi
    awk -v ours="$PROGRAMS_OUR_IDS" -v hosts="$PROGRAMS_HOST_IDS" -v libpam="$(file_id "$our_libpam")" '
        BEGIN {
            n = split(ours, list, " "); for (i = 1; i <= n; i++) our[list[i]] = 1
            n = split(hosts, list, " "); for (i = 1; i <= n; i++) host[list[i]] = 1
        }
        {
            id = $4 ":" $5
            name = $6; sub(/.*\//, "", name)
            if (id in host) print "host library mapped: " $0
            else if (name ~ /^libpam(_misc|c)?\.so/ && !(id in our)) print "a library not ours: " $0
            if (id == libpam) seen = 1
        }
        END { if (!seen) print "our libpam.so.0 (" libpam ") is not mapped" }' "$maps" 2>&1 ||
        echo "the maps could not be read"
}

# maps_proof MAPS LABEL : one check of maps_problems.
maps_proof() {
    local problems
    problems=$(maps_problems "$1")
    if [ -z "$problems" ]; then
        pass "$2 maps our libpam.so.0 and never the host's"
    else
        fail "$2 maps our libpam.so.0 and never the host's" "$problems"
    fi
}

# no_loader_message FILE... : the dynamic loader complained about nothing
# (a missing symbol version node shows as "no version information available").
no_loader_message() {
    local lines
    lines=$(grep -h -e 'no version information available' -e 'error while loading shared libraries' \
        -e 'symbol lookup error' "$@" 2>/dev/null)
    if [ -z "$lines" ]; then
        pass "no loader message"
    else
        fail "no loader message" "$(echo "$lines" | sort -u | head -5)"
    fi
}

# wait_for SECONDS COMMAND... : polls the command every 0.2 s.
wait_for() {
    local tries=$(($1 * 5))
    shift
    while ! "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.2
    done
}

# Ends the case: its counts go to the runner.
finish() {
    echo "$passed $failed" >"$case_dir/counts"
    [ "$failed" -eq 0 ]
}
