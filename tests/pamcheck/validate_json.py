#!/usr/bin/env python3
"""Validates JSON documents against a JSON Schema (which is checked first).

validate_json.py SCHEMA DOCUMENT...: exit 0 when every document is valid,
1 with each error (document, place in it, message) on standard error.
"""
import json
import sys

import jsonschema


def main(argv):
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    failed = False
    for path in argv[2:]:
        with open(path, encoding="utf-8") as f:
            document = json.load(f)
        for error in validator.iter_errors(document):
            place = "/".join(str(p) for p in error.absolute_path)
            print(f"{path}: /{place}: {error.message}", file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
