#!/usr/bin/env python3
"""Splits the instructions of a callgrind profile by who spent them.

Usage: callgrind_split.py [--library-in-program] LABEL PROFILE COUNT ...

--library-in-program: the program links the library statically, so its own
code counts as the library's.

Each PROFILE was recorded with collection toggled on inside bench_measured
only, which ran one operation COUNT times. The code that the operation runs
directly is the library (libpam) or the benchmark program (the floor's
code, the benchmark loop); what those call elsewhere is sorted by what it
is: the loader, libc's file I/O, the modules, the audit calls, and the rest
of libc (memory, strings, formatting), which is charged to its caller.
Prints instructions per operation for each profile side by side.
"""
import re
import sys
from collections import defaultdict

CATEGORIES = [
    ("libpam", "libpam itself"),
    ("libpam-libc", "libc memory/strings/formatting for libpam"),
    ("bench", "benchmark code (floor, loop)"),
    ("bench-libc", "libc memory/strings/formatting for it"),
    ("io", "libc file I/O (configuration files)"),
    ("loader", "loader (dlopen, dlsym, dlclose)"),
    ("modules", "modules"),
    ("audit", "audit calls (no-op libaudit)"),
    ("other", "other"),
]

IO_FUNCTIONS = {
    "fopen", "fopen64", "_IO_new_fopen", "__fopen_internal", "fgets", "_IO_fgets",
    "fgets_unlocked", "fclose", "_IO_new_fclose", "_IO_fclose", "fstat", "fstat64",
    "__fstat64", "__fstat64_time64", "stat", "stat64", "__stat64", "__stat64_time64",
    "fileno", "feof", "getline", "getdelim", "__getdelim", "open", "open64", "__libc_open64",
    "read", "__libc_read", "close", "__close", "__libc_close",
}
AUDIT_FUNCTIONS = {"audit_open", "audit_log_acct_message", "audit_close"}
ALLOCATOR_HOOK = {"malloc", "calloc", "realloc", "free"}


def base_name(function):
    return re.sub(r"@.*$", "", function)


class Profile:
    def __init__(self, path):
        self.self_cost = defaultdict(int)       # (object, function) -> Ir
        self.calls = defaultdict(int)           # (caller, callee) -> inclusive Ir
        self.names = {}
        self.total = 0
        self._read(path)

    def _name(self, kind, text):
        # "(id) name" defines, "(id)" refers back; uncompressed is the name itself.
        match = re.match(r"\((\d+)\)\s*(.*)", text)
        if not match:
            return text
        key = (kind, match.group(1))
        if match.group(2):
            self.names[key] = match.group(2)
        return self.names.get(key, "?")

    def _read(self, path):
        obj = function = None
        call_obj = call_fn = None
        pending_call = False
        with open(path) as f:
            for raw in f:
                line = raw.rstrip("\n")
                if not line:
                    continue
                head = line.split("=", 1)[0] if "=" in line.split(" ", 1)[0] else None
                if head in ("ob",):
                    obj = self._name("ob", line[3:])
                elif head == "fn":
                    function = self._name("fn", line[3:])
                    call_obj = None
                elif head == "cob":
                    call_obj = self._name("ob", line[4:])
                elif head == "cfn":
                    call_fn = self._name("fn", line[4:])
                elif head in ("fl", "fi", "fe"):
                    self._name("fl", line[3:])
                elif head in ("cfi", "cfl"):
                    self._name("fl", line[4:])
                elif head == "calls":
                    pending_call = True
                elif head is not None:
                    continue
                elif line[0].isdigit() or line[0] in "+-*":
                    parts = line.split()
                    cost = int(parts[1]) if len(parts) > 1 else 0
                    if pending_call:
                        target = (call_obj if call_obj is not None else obj, call_fn)
                        self.calls[((obj, function), target)] += cost
                        pending_call = False
                        call_obj = None
                    else:
                        self.self_cost[(obj, function)] += cost
                        self.total += cost
                elif line.startswith("totals:") or line.startswith("summary:"):
                    continue


LIBRARY_IN_PROGRAM = False


def is_libpam(obj):
    return "libpam.so" in obj or (LIBRARY_IN_PROGRAM and re.search(r"/bench_parse$", obj) is not None)


def is_bench(obj, function):
    return re.search(r"/bench_(pam|parse)$", obj) is not None and \
        base_name(function) not in ALLOCATOR_HOOK | AUDIT_FUNCTIONS


def callee_category(profile, callee, depth=0):
    obj, function = callee
    name = base_name(function)
    if re.search(r"/bench_(alpha|beta|gamma)\.so$", obj):
        return "modules"
    if "ld-linux" in obj or name.startswith("dl") or name.startswith("_dl"):
        return "loader"
    if name in AUDIT_FUNCTIONS:
        return "audit"
    if name in IO_FUNCTIONS:
        return "io"
    if obj == "???" and depth == 0:
        # An unnamed stub: it is what it forwards to.
        for (caller, target), _ in profile.calls.items():
            if caller == callee:
                return callee_category(profile, target, 1)
    return "libc"


def is_direct(function):
    obj, name = function
    if base_name(name) in ALLOCATOR_HOOK | AUDIT_FUNCTIONS:
        return False
    return is_libpam(obj) or is_bench(obj, name)


def measured_functions(profile):
    """The library and benchmark functions that bench_measured reaches
    through each other: the frames around it (main...) cost nothing
    measured but their call arcs carry it."""
    reached = {f for f in profile.self_cost if base_name(f[1]) == "bench_measured"}
    if not reached:
        sys.exit("no bench_measured in the profile: was it recorded with "
                 "--toggle-collect=bench_measured?")
    edges = defaultdict(list)
    for caller, callee in profile.calls:
        edges[caller].append(callee)
    frontier = list(reached)
    while frontier:
        for callee in edges[frontier.pop()]:
            if is_direct(callee) and callee not in reached:
                reached.add(callee)
                frontier.append(callee)
    return reached


def split(profile):
    spent = defaultdict(int)
    measured = measured_functions(profile)
    for function in measured:
        spent["libpam" if is_libpam(function[0]) else "bench"] += profile.self_cost.get(function, 0)
    for (caller, callee), cost in profile.calls.items():
        if caller not in measured:
            continue
        side = "libpam" if is_libpam(caller[0]) else "bench"
        if is_direct(callee):
            continue  # counted by its own lines
        category = callee_category(profile, callee)
        spent[side + "-libc" if category == "libc" else category] += cost
    accounted = sum(spent.values())
    spent["other"] += profile.total - accounted
    return spent


def main(args):
    global LIBRARY_IN_PROGRAM
    if args and args[0] == "--library-in-program":
        LIBRARY_IN_PROGRAM = True
        args = args[1:]
    if len(args) < 3 or len(args) % 3:
        sys.exit(__doc__)
    runs = []
    for i in range(0, len(args), 3):
        profile = Profile(args[i + 1])
        count = int(args[i + 2])
        runs.append((args[i], count, split(profile), profile.total))
    header = "%-44s" % "instructions per operation"
    for label, _, _, _ in runs:
        header += " %16s" % label[:16]
    print(header)
    for key, label in CATEGORIES:
        if all(spent.get(key, 0) == 0 for _, _, spent, _ in runs):
            continue
        row = "  %-42s" % label
        for _, count, spent, _ in runs:
            row += " %16s" % "{:,}".format(round(spent.get(key, 0) / count))
        print(row)
    row = "%-44s" % "total"
    for _, count, _, total in runs:
        row += " %16s" % "{:,}".format(round(total / count))
    print(row)


if __name__ == "__main__":
    main(sys.argv[1:])
