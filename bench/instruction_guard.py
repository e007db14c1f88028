#!/usr/bin/env python3
"""Checks callgrind profiles of the benchmarked operations against the
instruction budgets kept in the tree.

Usage: instruction_guard.py BUDGETS PROFILE_DIR

PROFILE_DIR holds the profiles scripts/check-instructions recorded, each
with the count of operations it measured (callgrind.WHAT and WHAT.count).
The library's share of an operation is what callgrind_split charges to
libpam: its own code and the libc work it asks for. Scale checks compare
whole profiles, whoever spent the instructions: the work at n and at 8n
must grow less than 10 times. Prints every figure with its budget; exits
1 when any is exceeded.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import callgrind_split  # noqa: E402


def read_budgets(path):
    budgets = {}
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                key, value = line.split()
                budgets[key] = float(value)
    return budgets


class Profiles:
    def __init__(self, directory):
        self.directory = directory
        self.cache = {}

    def _load(self, what, library_in_program):
        key = (what, library_in_program)
        if key not in self.cache:
            callgrind_split.LIBRARY_IN_PROGRAM = library_in_program
            profile = callgrind_split.Profile(os.path.join(self.directory, "callgrind." + what))
            with open(os.path.join(self.directory, what + ".count")) as f:
                count = int(f.read())
            self.cache[key] = (callgrind_split.split(profile), profile.total, count)
        return self.cache[key]

    def library(self, what, library_in_program=False):
        """libpam's own instructions per operation."""
        spent, _, count = self._load(what, library_in_program)
        return (spent.get("libpam", 0) + spent.get("libpam-libc", 0)) / count

    def total(self, what, library_in_program=False):
        _, total, count = self._load(what, library_in_program)
        return total / count


def figures(profiles):
    """(budget key, description, measured value)."""
    per_handler = (profiles.library("dispatch-library-100") -
                   profiles.library("dispatch-library-1")) / 99
    return [
        ("resident_transaction", "libpam per resident transaction",
         profiles.library("transaction-resident-library")),
        ("fresh_transaction", "libpam per fresh transaction",
         profiles.library("transaction-library")),
        ("configuration_line", "libpam per configuration line (1,000 lines)",
         profiles.library("parse-1000", True) / 1000),
        ("dispatched_handler", "libpam per dispatched handler (1 to 100)", per_handler),
        ("scale_ratio", "configuration lines, 8,000 against 1,000",
         profiles.total("parse-8000") / profiles.total("parse-1000")),
        ("scale_ratio", "module data items, 8,000 against 1,000",
         profiles.total("data-8000") / profiles.total("data-1000")),
    ]


def main(args):
    if len(args) != 2:
        sys.exit(__doc__)
    budgets = read_budgets(args[0])
    exceeded = 0
    for key, label, value in figures(Profiles(args[1])):
        budget = budgets[key]
        verdict = "ok" if value <= budget else "OVER BUDGET"
        exceeded += value > budget
        shown = "%.2f" % value if budget < 100 else "{:,}".format(round(value))
        shown_budget = "%.2f" % budget if budget < 100 else "{:,}".format(round(budget))
        print("%-48s %12s  budget %10s  %s" % (label, shown, shown_budget, verdict))
    if exceeded:
        print("%d figure(s) over budget: find what made them grow (callgrind_annotate on the "
              "profiles) before raising a budget" % exceeded)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
