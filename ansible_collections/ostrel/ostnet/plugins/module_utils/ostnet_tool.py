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
# Options of the modules that write to a card.
WRITE_ARGS = dict(
    lock_timeout=dict(type='int'),
)

# The card selection, declared so that Ansible refuses a wrong one before the module runs.
SELECTION_RULES = dict(
    mutually_exclusive=[('card', 'all_cards')],
    required_one_of=[('card', 'all_cards')],
)

# The JSON document versions this collection reads; a tool that prints another one is refused
# before its document is trusted.
SCHEMA_VERSIONS = (2,)

# The MAC address forms the tool takes: six pairs of hex digits separated by ':' or '-' (which
# may be mixed), or twelve digits with no separator.
MAC_ADDRESS = re.compile(r'^([0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}$|^[0-9A-Fa-f]{12}$')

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
    # all_cards: false counts as given for required_one_of, so it is checked here as well.
    if module.params['all_cards']:
        return
    if not card:
        module.fail_json(msg='one of the following is required: card, all_cards')
    if not PCI_ADDRESS.match(card) and not INTERFACE_NAME.match(card):
        module.fail_json(msg='card %r is neither a PCI address (0000:01:00.0 or 01:00.0) '
                             'nor an interface name' % card)


def check_lock_timeout(module):
    lock_timeout = module.params['lock_timeout']
    if lock_timeout is not None and lock_timeout < 0:
        module.fail_json(msg='lock_timeout must be 0 or more seconds, got %d' % lock_timeout)


def lock_timeout_args(module):
    """--lock-timeout for a run that writes: without it the tool waits for another run's card
    lock as long as that run lasts."""
    lock_timeout = module.params['lock_timeout']
    if lock_timeout is None:
        return []
    return ['--lock-timeout', str(lock_timeout)]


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
    document (the tool crashed, or is not qxupdate_tool) fails the module here with the tool's
    standard error, and so does a document of a schema version this collection does not read."""
    command = [find_tool(module), '-q', '--json'] + args
    rc, out, err = module.run_command(command)
    try:
        doc = json.loads(out)
    except ValueError:
        module.fail_json(msg='%s printed no JSON document (exit status %d)%s'
                             % (command[0], rc, stderr_tail(err)),
                         rc=rc, stdout=out, stderr=err, cmd=command)
    if not isinstance(doc, dict) or 'ports' not in doc:
        module.fail_json(msg='%s printed an unexpected document' % command[0], rc=rc,
                         stdout=out, stderr=err, cmd=command)
    if doc.get('schema_version') not in SCHEMA_VERSIONS:
        module.fail_json(msg='%s printed a JSON document of schema version %s; this collection '
                             'reads version %s' % (command[0], doc.get('schema_version'),
                                                   ', '.join(str(v) for v in SCHEMA_VERSIONS)),
                         rc=rc, cmd=command)
    doc['_stderr'] = err
    return doc, rc, command


def stderr_tail(err):
    """The last line the tool printed on standard error, which says why, as ': <line>'."""
    lines = [line for line in (err or '').splitlines() if line.strip()]
    return ': %s' % lines[-1] if lines else ''


def failure_text(doc, status):
    """The tool's failure as one line: its message (or the last line of its standard error when
    the document has none), the system's reason and its failure code."""
    failure = doc.get('failure') or {}
    message = (failure.get('message') or '').strip()
    if not message:
        tail = stderr_tail(doc.get('_stderr'))
        message = tail[2:] if tail else 'no message'
    parts = [message]
    if failure.get('reason'):
        parts.append('(%s)' % failure['reason'])
    if failure.get('code'):
        parts.append('[%s]' % failure['code'])
    return 'qxupdate_tool failed with exit status %d: %s' % (status, ' '.join(parts))


def failed_action(doc):
    """The write that failed (or whose read-back did not match), or None when the run ended
    elsewhere."""
    for action in reversed(actions_of(doc)):
        verify = action.get('verify') or {}
        if action.get('failed') or verify.get('result') not in (None, 'equal'):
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
    """Fails with the tool's failure code, message and reason (or its standard error), its exit
    status, the card the run ended on, the write that failed and what each card of the run now
    holds; nothing more, so a failed loop item stays short."""
    failure = doc.get('failure') or {}
    if not failure.get('message'):
        # Without the tool's message, its standard error is what says why.
        result['stderr'] = doc.get('_stderr') or ''
    module.fail_json(msg=failure_text(doc, status), rc=status, failure=failure,
                     code=failure.get('code'), reason=failure.get('reason'),
                     card=failure_card(doc, failure), failed_action=failed_action(doc),
                     card_states=doc.get('card_states') or [], cmd=command, **result)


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
