# -*- coding: utf-8 -*-
# Shared by the ostnet modules: choosing the cards, running qxupdate_tool with --json and reading
# the one document it prints on standard output.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import re

# PCI address forms qxupdate_tool takes with --slot: with or without the domain.
PCI_ADDRESS = re.compile(r'^([0-9a-fA-F]{4}:)?[0-9a-fA-F]{2}:[0-9a-fA-F]{2}\.[0-7]$')
# What Linux accepts as an interface name: 1 to 15 characters, no slash, colon or white space.
INTERFACE_NAME = re.compile(r'^[^/:\s]{1,15}$')

# Options every module shares.
COMMON_ARGS = dict(
    card=dict(type='str'),
    all_cards=dict(type='bool', default=False),
    tool=dict(type='str', default='qxupdate_tool'),
)

CHIPS = {0x8308: 'qx7', 0x8208: 'qx3'}

# The partition writes of a run; the other actions (dumps) change nothing.
WRITE_ACTIONS = ('erase_user_config', 'write_partition', 'save_user_config')


def check_selection(module):
    """Refuses a card selection the tool would not understand, before running it."""
    card = module.params['card']
    if module.params['all_cards']:
        if card:
            module.fail_json(msg='card and all_cards are mutually exclusive')
        return
    if not card:
        module.fail_json(msg='one of card or all_cards: true is required')
    if not PCI_ADDRESS.match(card) and not INTERFACE_NAME.match(card):
        module.fail_json(msg='card %r is neither a PCI address (0000:01:00.0 or 01:00.0) '
                             'nor an interface name' % card)


def selection_args(module):
    if module.params['all_cards']:
        return ['-a']
    card = module.params['card']
    if PCI_ADDRESS.match(card):
        return ['--slot', card]
    return ['-d', card]


def find_tool(module):
    tool = module.params['tool']
    if os.sep in tool:
        if not (os.path.isfile(tool) and os.access(tool, os.X_OK)):
            module.fail_json(msg='tool %s is not an executable file' % tool)
        return tool
    path = module.get_bin_path(tool, opt_dirs=['/usr/sbin', '/sbin', '/usr/local/sbin'])
    if path is None:
        module.fail_json(msg='tool %s not found on the managed host' % tool)
    return path


def run_tool(module, args):
    """Runs the tool with --json and gives (document, rc, stderr, command). A run that printed
    no document (the tool crashed, or is not qxupdate_tool) fails the module here."""
    command = [find_tool(module), '-q', '--json'] + args
    rc, out, err = module.run_command(command)
    try:
        doc = json.loads(out)
    except ValueError:
        module.fail_json(msg='%s printed no JSON document (exit status %d)' % (command[0], rc),
                         rc=rc, stdout=out, stderr=err, cmd=command)
    if not isinstance(doc, dict) or 'ports' not in doc:
        module.fail_json(msg='%s printed an unexpected document' % command[0], rc=rc,
                         stdout=out, stderr=err, cmd=command)
    return doc, rc, err, command


def fail_from_tool(module, doc, status, err, command, **result):
    """Fails with the tool's own message and exit status."""
    failure = doc.get('failure') or {}
    message = failure.get('message') or 'no message'
    result['rc'] = status
    module.fail_json(msg='qxupdate_tool failed with exit status %d: %s' % (status, message),
                     failure=failure, stderr=err, cmd=command, **result)


def actions_of(doc):
    """Every action of the run, each with the interface it was carried out on."""
    actions = []
    for port in doc.get('ports', []):
        for action in port.get('actions', []):
            entry = dict(action)
            entry['interface'] = port.get('name')
            entry['pci_slot'] = pci_text(port.get('pci_slot'))
            actions.append(entry)
    return actions


def would_write(actions):
    """In a dry run with --if-changed: whether any write would have been sent."""
    return any(a.get('action') in WRITE_ACTIONS and a.get('reason') == 'dry run'
               for a in actions)


def pci_text(slot):
    if isinstance(slot, dict):
        return slot.get('text')
    return slot


def chip_of(device):
    return CHIPS.get(device, 'unknown')
