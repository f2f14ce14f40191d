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

# The longest file name the tool keeps for -f, --pxe and --backup (its buffers hold 200 bytes).
PATH_MAX = 199

# The partition writes of a run; the other actions (dumps) change nothing.
WRITE_ACTIONS = ('erase_user_config', 'write_partition', 'save_user_config')


def check_text(module, name, max_len, ascii_only=True):
    """Refuses a parameter text the tool cannot take: one it would read as an option (a leading
    '-'), one with characters outside ASCII, one longer than the tool keeps."""
    text = module.params[name]
    if text is None:
        return
    if text.startswith('-'):
        module.fail_json(msg='%s %r starts with "-": the tool would read it as an option'
                             % (name, text))
    if ascii_only and not all(' ' <= c <= '~' for c in text):
        module.fail_json(msg='%s %r: only printable ASCII characters are allowed' % (name, text))
    if not 1 <= len(text.encode('utf-8')) <= max_len:
        module.fail_json(msg='%s must be 1 to %d bytes long' % (name, max_len))


def check_selection(module):
    """Refuses a card selection the tool would not understand, before running it."""
    check_text(module, 'card', 15)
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


def diff_mode(module):
    """Whether the task runs with --diff; AnsibleModule keeps it in _diff, which is how modules
    are meant to ask."""
    return module._diff  # pylint: disable=protected-access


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
    """Runs the tool with --json and gives (document, rc, command). A run that printed no
    document (the tool crashed, or is not qxupdate_tool) fails the module here."""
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
    return doc, rc, command


def failed_action(doc):
    """The write that failed, or None when the run ended elsewhere."""
    for action in reversed(actions_of(doc)):
        if action.get('failed'):
            return action
    return None


def failure_card(doc, failure):
    """The PCI address of the card the run ended on, or its interface name when the document
    has no entry for it (a failure before any card was started has neither)."""
    interface = failure.get('interface')
    for port in doc.get('ports', []):
        if port.get('name') == interface:
            return pci_text(port.get('pci_slot')) or interface
    return interface


def fail_from_tool(module, doc, status, command, **result):
    """Fails with the tool's own message and exit status, the card the run ended on and the
    write that failed; nothing more, so a failed loop item stays short."""
    failure = doc.get('failure') or {}
    message = failure.get('message') or 'no message'
    module.fail_json(msg='qxupdate_tool failed with exit status %d: %s' % (status, message),
                     rc=status, failure=failure, card=failure_card(doc, failure),
                     failed_action=failed_action(doc), cmd=command, **result)


def tool_warnings(module, doc):
    """Passes the tool's warnings on to Ansible, one line each: among them the flash ranges a
    firmware file reaches that cannot be read back, which make it written on every run."""
    for port in doc.get('ports', []):
        for text in port.get('warnings', []):
            module.warn('%s: %s' % (port.get('name'), text))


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
