#!/usr/bin/python3
"""Holds results the modules returned in a real run against their RETURN documentation.

    check_returns.py MODULES_DIR RESULT.json...

Each result file is named <module>-<case>.json. Every key a module returned must be documented
(the keys Ansible adds itself aside), and every key documented as returned always must be there,
with its documented type. Values inside lists and dicts are checked where the documentation
names their members (contains). A value may be null only where its description says so.
Exit status 0 when every result agrees with its documentation, 1 otherwise.
"""

import ast
import json
import os
import sys

import yaml

# Keys Ansible itself puts into a registered result.
ANSIBLE_KEYS = {'invocation', 'failed', 'warnings', 'deprecations', 'skipped', 'changed',
                '_ansible_no_log', 'ansible_facts_modified'}
TYPES = {'str': str, 'int': int, 'bool': bool, 'list': list, 'dict': dict, 'complex': dict,
         'float': float}


def return_doc(modules_dir, module):
    with open(os.path.join(modules_dir, module + '.py'), encoding='utf-8') as source:
        tree = ast.parse(source.read())
    for node in tree.body:
        if isinstance(node, ast.Assign) and getattr(node.targets[0], 'id', None) == 'RETURN':
            return yaml.safe_load(node.value.value)
    raise SystemExit('%s has no RETURN' % module)


def description_text(doc):
    text = doc.get('description', '')
    return ' '.join(text) if isinstance(text, list) else text


def type_matches(value, doc):
    if value is None:
        return 'null' in description_text(doc)
    wanted = doc.get('type', 'raw')
    if wanted == 'raw':
        return True
    if wanted == 'int' and isinstance(value, bool):
        return False
    return isinstance(value, TYPES[wanted])


def applies(doc, failed):
    returned = doc.get('returned', '')
    if returned == 'always':
        return True
    if returned == 'success':
        return not failed
    if returned == 'failure':
        return failed
    return False


def check(result, docs, failed, path, problems):
    """result: a dict of returned keys; docs: their documentation by key."""
    for key, value in result.items():
        if path == '' and key in ANSIBLE_KEYS and key not in docs:
            continue
        doc = docs.get(key)
        where = path + key
        if doc is None:
            problems.append('%s is returned but not documented' % where)
            continue
        if not type_matches(value, doc):
            problems.append('%s is %s, documented as %s' % (where, type(value).__name__,
                                                            doc.get('type')))
            continue
        check_inner(value, doc, failed, where, problems)
    for key, doc in docs.items():
        if key not in result and applies(doc, failed) and doc.get('returned') != 'when diff mode is on':
            problems.append('%s%s is documented as returned %s but missing'
                            % (path, key, doc.get('returned')))


def check_inner(value, doc, failed, where, problems):
    contains = doc.get('contains')
    if not contains:
        return
    if isinstance(value, dict):
        check(value, contains, failed, where + '.', problems)
    elif isinstance(value, list):
        for i, item in enumerate(value):
            if isinstance(item, dict):
                check(item, contains, failed, '%s[%d].' % (where, i), problems)


def main():
    modules_dir, files = sys.argv[1], sys.argv[2:]
    problems = []
    for name in files:
        module = os.path.basename(name).split('-')[0]
        with open(name, encoding='utf-8') as result_file:
            result = json.load(result_file)
        failed = bool(result.get('failed'))
        found = []
        check(result, return_doc(modules_dir, module), failed, '', found)
        problems += ['%s: %s' % (os.path.basename(name), p) for p in found]
    for line in problems:
        print(line)
    if not files:
        print('no results to check')
        return 1
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
