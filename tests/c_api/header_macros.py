#!/usr/bin/env python3
"""Lists the macros the public headers define themselves, and compares them
with the list kept beside this script. Any macro a header gains (a feature
macro, a name a consumer might test to pick another interface's paths and
behaviours) fails here until the list records it, so each one is a
decision made on purpose.

    header_macros.py COMPILER EXPECTED INCLUDE_DIR...
"""
import subprocess
import sys

HEADERS = ["security/pam_appl.h", "security/pam_modules.h", "security/pam_ext.h",
           "security/pam_modutil.h", "security/pam_misc.h"]


def defined_by_headers(compiler, include_dirs):
    source = "".join(f"#include <{h}>\n" for h in HEADERS)
    args = [compiler, "-E", "-dD", "-x", "c", "-"] + [f"-I{d}" for d in include_dirs]
    text = subprocess.run(args, input=source, capture_output=True, text=True, check=True).stdout
    names, current = set(), ""
    for line in text.splitlines():
        if line.startswith("# ") and '"' in line:
            current = line.split('"')[1]  # the file the next lines come from
        elif line.startswith("#define ") and any(current.startswith(d) for d in include_dirs):
            names.add(line.split()[1].split("(")[0])
    return names


def main():
    compiler, expected_path, include_dirs = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(expected_path) as f:
        expected = {l.strip() for l in f if l.strip() and not l.startswith("#")}
    found = defined_by_headers(compiler, [d.rstrip("/") + "/" for d in include_dirs])
    for name in sorted(found - expected):
        print(f"defined by the headers, not in {expected_path}: {name}")
    for name in sorted(expected - found):
        print(f"in {expected_path}, no longer defined by the headers: {name}")
    return 1 if found != expected else 0


if __name__ == "__main__":
    sys.exit(main())
