#!/usr/bin/python3
"""Checks one qxupdate_tool --json document against the published JSON Schema.

    check_json_document.py SCHEMA DOCUMENT

Prints each place where the document does not meet the schema and ends with status 1; status 0
when it meets it. The end-to-end tests run it on every document the tool prints.
"""
import json
import sys

from jsonschema import Draft202012Validator


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    Draft202012Validator.check_schema(schema)
    with open(sys.argv[2], "rb") as f:
        raw = f.read()
    # Texts from the command line and from flash need not be UTF-8; the tool passes them on.
    try:
        document = json.loads(raw.decode("utf-8", "surrogateescape"))
    except ValueError as e:
        print(f"not a JSON document: {e}")
        return 1
    errors = sorted(Draft202012Validator(schema).iter_errors(document), key=lambda e: list(e.absolute_path))
    for e in errors[:12]:
        for leaf in leaves(e)[:6]:
            where = "/".join(str(p) for p in leaf.absolute_path) or "(the document)"
            print(f"{where}: {leaf.message[:300]}")
    return 1 if errors else 0


def leaves(error):
    """The innermost errors under one: a member of the wrong type deep inside an alternative
    ("anyOf", "oneOf") is named where it is, not as the whole alternative."""
    if not error.context:
        return [error]
    found = [leaf for sub in error.context for leaf in leaves(sub)]
    deepest = max(len(leaf.absolute_path) for leaf in found)
    return [leaf for leaf in found if len(leaf.absolute_path) == deepest]


if __name__ == "__main__":
    sys.exit(main())
