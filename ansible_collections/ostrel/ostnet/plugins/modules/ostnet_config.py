#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: ostnet_config
short_description: Set the user configuration of Ostrel ostnet adapters
version_added: "1.0.0"
description:
  - Sets fields of the user configuration record of one adapter card or of every card of the
    host, through C(qxupdate_tool). The record holds MAC addresses, serial and part number,
    product name, SerDes transmit equalisation, autonegotiation, FEC and link training, LED,
    LLDP, Wake-on-LAN, pack id and forced link state.
  - With I(backup_dir) the record is saved before it is written; I(restore_from) writes a saved
    record back.
  - Idempotent. The tool runs with C(--if-changed), so the record is written only when its
    bytes change, and the task reports C(changed) only then.
  - In check mode the tool runs with C(--dry-run) and reports whether the record would
    change, but writes nothing. In diff mode the task returns the fields that change, before
    and after.
  - Options that are not given leave their fields as the card holds them.
options:
  card:
    description:
      - The card to configure, given as the PCI address of one of its functions, with or
        without the domain, or as the name of one of its interfaces.
      - Exactly one of I(card) and I(all_cards) is required.
    type: str
  all_cards:
    description:
      - Configure every card of the host in one run of the tool (C(qxupdate_tool -a)), every
        card with the same values. Serial numbers and MAC addresses belong to one card, so they
        are refused here; give them per card in I(cards).
    type: bool
    default: false
  cards:
    description:
      - With I(all_cards), each card's own values, keyed by the full PCI address of one of its
        functions (C(0000:01:00.0)), each a dict of I(serial), I(part_number),
        I(product_name), I(mac_base) and I(ports) as the options of the same names take them.
        The module writes them into a plan file for the tool (C(--plan)); the other options
        apply to every card.
    type: dict
  mac_base:
    description:
      - MAC address of port 0, in a form the tool takes (C(00:a0:c9:00:10:00),
        C(00-a0-c9-00-10-00) or C(00a0c9001000)). Ports 1 to I(ports)-1 get the following
        addresses (C(--mac-p0)). Requires I(ports).
    type: str
  ports:
    description: Number of ports that get an address from I(mac_base), 1 to the card's port count.
    type: int
  serial:
    description: Serial number, 1 to 32 printable ASCII characters, not starting with C(-) (C(--sn)).
    type: str
  part_number:
    description: Part number, as I(serial) (C(--pn)).
    type: str
  product_name:
    description: Product name, as I(serial) (C(--pName)).
    type: str
  serdes:
    description:
      - SerDes transmit equalisation per port, keyed by port number (0 to 7), each
        C([main, pre, post, boost]) with main, pre and post 0-63 and boost 0-15, or a list of
        four such lists, one per lane (C(--si-p<n>)).
      - The ports must run from 0 without a gap; the tool refuses a port after a gap.
    type: dict
  led:
    description: The four LED words C([led_ctrl, act_timeout, blink_high, blink_low]) (C(--led)).
    type: list
    elements: int
  lldp_status:
    description: LLDP admin status of ports 0-3, each 0-3 (C(--lldp_status)).
    type: list
    elements: int
  lldp_tx:
    description: LLDP transmit interval of ports 0-3, each 0-255 (C(--lldp_tx)).
    type: list
    elements: int
  wol_enable:
    description: Wake-on-LAN of ports 0-3, each 0 or 1 (C(--wol_en)).
    type: list
    elements: int
  wol_mode:
    description: Wake-on-LAN mode of ports 0-3, each 0-65535 (C(--wol_mode)).
    type: list
    elements: int
  force_state:
    description: Forced link state of ports 0-3, each 0 or 1 (C(--force_state)).
    type: list
    elements: int
  pack_id:
    description: Package identifier pins C([id0_group, id0_pin, id1_group, id1_pin]), each 0-3 (C(--pack_id)).
    type: list
    elements: int
  autoneg:
    description: Autonegotiation of the processed port on or off (C(--an)).
    type: bool
  fec:
    description: Forward error correction of the processed port on or off (C(--fec)).
    type: bool
  link_training:
    description: Link training of the processed port on or off (C(--link-traing)).
    type: bool
  backup_dir:
    description:
      - Before the record is written, save it into a new directory under this one
        (C(--backup)), from which I(restore_from) can write it back. Its parent directory must
        exist. A run that writes nothing takes no backup. At most 199 bytes, not starting with
        C(-).
    type: path
  restore_from:
    description:
      - Write a saved user configuration record back (C(--restore-cfg)), the C(PART_MAC_ADDR)
        file of a backup directory, or a 480-byte record dumped with C(--dp 3). The card keeps
        its own serial number and MAC addresses.
    type: path
  lock_timeout:
    description:
      - How many seconds to wait for a card that another run of the tool is writing
        (C(--lock-timeout)). When it runs out the task fails, with I(code) C(lock_timeout) and
        the other run in I(failure.lock_holder), before the card is read or written. C(0) tries
        once.
      - Without it the task waits as long as the other run holds the card.
    type: int
  tool:
    description: The qxupdate_tool program on the managed host, a name or a path.
    type: str
    default: qxupdate_tool
author:
  - qxtools developers
notes:
  - Supports check mode and diff mode.
'''

EXAMPLES = r'''
- name: Give the card its serial number and MAC range
  ostrel.ostnet.ostnet_config:
    card: "0000:01:00.0"
    serial: SN-0001
    mac_base: "00:a0:c9:00:10:00"
    ports: 4

- name: Wake-on-LAN on ports 0 and 2 of every card, LLDP every 30 seconds
  ostrel.ostnet.ostnet_config:
    all_cards: true
    wol_enable: [1, 0, 1, 0]
    lldp_tx: [30, 30, 30, 30]

- name: Every card's own serial number and MAC range, in one run
  ostrel.ostnet.ostnet_config:
    all_cards: true
    cards:
      "0000:01:00.0": {serial: SN-0001, mac_base: "00:a0:c9:00:10:00", ports: 4}
      "0000:02:00.0": {serial: SN-0002, mac_base: "00:a0:c9:00:10:10", ports: 1}

- name: Save the record, then set the part number
  ostrel.ostnet.ostnet_config:
    card: "0000:01:00.0"
    part_number: PN-0002
    backup_dir: /var/backups/ostnet
  register: configured

- name: Put the saved record back
  ostrel.ostnet.ostnet_config:
    card: "0000:01:00.0"
    restore_from: "{{ configured.backup }}/PART_MAC_ADDR.bin"

- name: SerDes values of ports 0 and 1
  ostrel.ostnet.ostnet_config:
    card: eth1
    serdes:
      0: [29, 0, 12, 15]
      1: [28, 0, 11, 15]
'''

RETURN = r'''
changed:
  description: Whether the record was written (in check mode, whether the real run would write it).
  returned: always
  type: bool
  sample: true
actions:
  description: The writes of the run as the tool's JSON document lists them, with C(interface) and C(pci_slot).
  returned: success
  type: list
  elements: dict
  sample:
    - {action: save_user_config, partition: PART_MAC_ADDR, id: 3, bytes: 480, carried_out: true,
       failed: false, compared: {bytes_differing: 10, not_compared: null}, interface: eth1,
       pci_slot: "0000:01:00.0"}
diff:
  description: The record fields that change, before and after (in diff mode).
  returned: when diff mode is on
  type: dict
  sample: {before: {"0000:01:00.0 pn.text": ""}, after: {"0000:01:00.0 pn.text": PN-RETURNS}}
user_config:
  description:
    - The record of each card as it is after the run (in check mode, as it would be), keyed by
      PCI address, decoded as ostnet_facts gives it.
  returned: success
  type: dict
  sample: {"0000:01:00.0": {pn: {hex: "504e2d52455455524e5300000000000000000000000000000000000000000000", text: PN-RETURNS}}}
backup:
  description: The first backup directory made by this run.
  returned: when a backup was made
  type: str
  sample: /var/backups/ostnet/0000_01_00.0-H1-QX7-20261217T163536Z
backups:
  description: Every backup directory made by this run (one per card written).
  returned: success
  type: list
  elements: str
  sample: [/var/backups/ostnet/0000_01_00.0-H1-QX7-20261217T163536Z]
cmd:
  description: The tool's command line.
  returned: always
  type: list
  elements: str
  sample: [/usr/sbin/qxupdate_tool, -q, --json, --slot, "0000:01:00.0", --if-changed, --dump0, --pn, PN-RETURNS]
rc:
  description: The tool's exit status.
  returned: always
  type: int
  sample: 0
msg:
  description:
    - On failure, one line - the tool's exit status, its own message (C(failure.message), or
      the last line of its standard error when it gave no message), the system's reason in
      parentheses and the failure code in brackets, each left out when the tool gave none.
  returned: failure
  type: str
  sample: "qxupdate_tool failed with exit status 1: card lock not taken within 0 seconds: /sys/bus/pci/drivers/ostnet/0000:01:00.0 [lock_timeout]"
failure:
  description:
    - The C(failure) object of the tool's JSON document, described by the tool's failure codes
      page (C(docs/failure-codes.md)) and its JSON Schema. C(code) is the class of the failure,
      C(message) the line saying what was wrong, C(status) the exit status, C(reason) the
      system's reason when a system call failed, C(option) and C(value) the option whose text
      was refused, C(interface) and C(port_id) the pass the failure ended. C(lock_holder)
      (C(pid), C(command)) is there only when a card lock was not taken in time.
  returned: failure
  type: dict
  sample: {code: lock_timeout, message: "card lock not taken within 0 seconds: /sys/bus/pci/drivers/ostnet/0000:01:00.0",
           status: 1, reason: null, option: null, value: null, interface: eth1, port_id: 0,
           lock_holder: {pid: 8681, command: python3}}
code:
  description:
    - The tool's failure code (C(failure.code)), which a playbook can act on without reading
      the message. One of C(usage), C(bad_value), C(file_refused), C(card_not_found),
      C(lock_timeout), C(flash_io), C(readback_mismatch), C(output_not_written),
      C(record_damaged), C(identity_mismatch), C(duplicate_mac), C(driver_missing),
      C(interrupted), C(internal); a code keeps its meaning in every release of the tool.
    - null when the tool's document has no code (a tool older than its failure codes).
  returned: failure
  type: str
  sample: lock_timeout
reason:
  description:
    - The system's reason for the failure when a system call failed (C(failure.reason)), such
      as C(Input/output error) from the driver, or null.
  returned: failure
  type: str
  sample: Input/output error
stderr:
  description: The tool's standard error, when its document carries no message.
  returned: failure without a message from the tool
  type: str
  sample: ""
card:
  description:
    - On failure, the PCI address of the card the run ended on, or null when the run ended
      before any card (a refused option, a missing driver).
  returned: failure
  type: str
  sample: "0000:02:00.0"
card_states:
  description:
    - On failure, what each card the run was to work on now holds (the tool's C(card_states)),
      in the order of the run. C(state) is C(nothing written) (no write request reached it),
      C(written) (its pass ended before the failure) or C(partly written); C(written) and
      C(failed) name the partitions. Empty when the run ended before the cards were chosen.
  returned: failure
  type: list
  elements: dict
  sample:
    - {card: "0000:02:00.0", port: eth5 port0, state: partly written, written: [],
       failed: [PART_MAC_ADDR]}
failed_action:
  description: On failure, the write that failed or whose read-back did not match, or null.
  returned: failure
  type: dict
'''

import json
import os
import re

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.ostrel.ostnet.plugins.module_utils.ostnet_tool import (
    COMMON_ARGS, MAC_ADDRESS, PATH_MAX, SELECTION_RULES, WRITE_ARGS, actions_of, check_lock_timeout,
    check_selection, check_text, diff_mode, fail_from_tool, lock_timeout_args, pci_text, run_tool,
    selection_args, tool_warnings, would_write)

TEXT_MAX = 32

# Option name, the tool's option, the range of each of its four values.
LISTS = (
    ('led', '--led', 0, 0xffffffff),
    ('lldp_status', '--lldp_status', 0, 3),
    ('lldp_tx', '--lldp_tx', 0, 255),
    ('wol_enable', '--wol_en', 0, 1),
    ('wol_mode', '--wol_mode', 0, 65535),
    ('force_state', '--force_state', 0, 1),
    ('pack_id', '--pack_id', 0, 3),
)
TEXTS = (('serial', '--sn'), ('part_number', '--pn'), ('product_name', '--pName'))
SWITCHES = (('autoneg', '--an'), ('fec', '--fec'), ('link_training', '--link-traing'))
# A card's own values and their keys in the tool's plan file.
CARD_KEYS = (('serial', 'sn'), ('part_number', 'pn'), ('product_name', 'product_name'),
             ('mac_base', 'mac_base'), ('ports', 'ports'))
FULL_PCI_ADDRESS = re.compile(r'^[0-9a-fA-F]{4}:[0-9a-fA-F]{2}:[0-9a-fA-F]{2}\.[0-7]$')
SI_LIMITS = (('main', 63), ('pre', 63), ('post', 63), ('boost', 15))


def fail(module, text):
    module.fail_json(msg=text)


def check_list(module, name, low, high):
    values = module.params[name]
    if values is None:
        return
    if len(values) != 4:
        fail(module, '%s takes exactly four values, got %d' % (name, len(values)))
    for v in values:
        if not low <= v <= high:
            fail(module, '%s: %d is outside %d-%d' % (name, v, low, high))


def as_int(value):
    """An integer, or one written as text (templated values arrive as text); None otherwise."""
    if isinstance(value, bool):
        return None
    if isinstance(value, int):
        return value
    if isinstance(value, str) and re.match(r'^[0-9]+$', value.strip()):
        return int(value)
    return None


def check_quadruple(module, port, quad):
    """The four values of one port or lane as integers, or the module fails saying which."""
    if not isinstance(quad, list) or len(quad) != 4:
        fail(module, 'serdes port %s: give [main, pre, post, boost]' % port)
    values = []
    for (field, high), value in zip(SI_LIMITS, quad):
        number = as_int(value)
        if number is None or not 0 <= number <= high:
            fail(module, 'serdes port %s: %s %r is outside 0-%d' % (port, field, value, high))
        values.append(number)
    return values


def serdes_ports(module):
    """The serdes option as {port: [quadruple, ...]}, checked; ports as integers."""
    serdes = module.params['serdes']
    if serdes is None:
        return {}
    ports = {}
    for key, value in serdes.items():
        try:
            port = int(key)
        except (TypeError, ValueError):
            fail(module, 'serdes: port %r is not a number' % key)
        if not 0 <= port <= 7:
            fail(module, 'serdes: port %d is outside 0-7' % port)
        lanes = value if isinstance(value, list) and value and isinstance(value[0], list) else [value]
        if len(lanes) not in (1, 4):
            fail(module, 'serdes port %d: give one [main, pre, post, boost] or four, one per lane'
                 % port)
        ports[port] = [check_quadruple(module, port, quad) for quad in lanes]
    if sorted(ports) != list(range(len(ports))):
        fail(module, 'serdes: the ports must run from 0 without a gap, got %s' % sorted(ports))
    return ports


def card_value_text(module, where, value):
    if not isinstance(value, str) or value.startswith('-') or not 1 <= len(value) <= TEXT_MAX \
            or not all(' ' <= c <= '~' for c in value):
        fail(module, '%s: 1 to %d printable ASCII characters, not starting with "-"'
             % (where, TEXT_MAX))


def plan_card(module, address, values):
    """One card's values as its plan entry, checked."""
    if not FULL_PCI_ADDRESS.match(str(address)):
        fail(module, 'cards: %r is not a full PCI address like 0000:01:00.0' % address)
    if not isinstance(values, dict) or not values:
        fail(module, 'cards.%s: give a dict of card values' % address)
    unknown = set(values) - set(name for name, _key in CARD_KEYS)
    if unknown:
        fail(module, 'cards.%s: unknown %s' % (address, ', '.join(sorted(unknown))))
    if ('mac_base' in values) != ('ports' in values):
        fail(module, 'cards.%s: mac_base and ports go together' % address)
    entry = {}
    for name, key in CARD_KEYS:
        if name not in values:
            continue
        value = values[name]
        where = 'cards.%s.%s' % (address, name)
        if name == 'ports':
            value = as_int(value)
            if value is None or not 1 <= value <= 8:
                fail(module, '%s must be 1 to 8' % where)
        elif name == 'mac_base':
            if not isinstance(value, str) or not MAC_ADDRESS.match(value):
                fail(module, '%s %r is not a MAC address' % (where, value))
        else:
            card_value_text(module, where, value)
        entry[key] = value
    return entry


def plan_cards(module):
    """The cards option as the plan file's cards, checked."""
    cards = module.params['cards']
    if cards is None:
        return None
    if not module.params['all_cards']:
        fail(module, 'cards needs all_cards: true')
    return dict((address, plan_card(module, address, values)) for address, values in cards.items())


def write_plan(module, cards):
    path = os.path.join(module.tmpdir, 'ostnet-plan.json')
    with open(path, 'w', encoding='utf-8') as out:
        json.dump(dict(cards=cards), out)
    return path


def check_params(module):
    p = module.params
    check_selection(module)
    check_lock_timeout(module)
    for name, _option, low, high in LISTS:
        check_list(module, name, low, high)
    for name, _option in TEXTS:
        check_text(module, name, TEXT_MAX)
    if p['mac_base'] is not None:
        if not MAC_ADDRESS.match(p['mac_base']):
            fail(module, 'mac_base %r is not a MAC address like 00:a0:c9:00:00:10' % p['mac_base'])
        if not 1 <= p['ports'] <= 8:
            fail(module, 'ports must be 1 to 8')
    if p['all_cards'] and (p['serial'] is not None or p['mac_base'] is not None):
        fail(module, 'serial and mac_base belong to one card: give card, not all_cards')
    for name in ('backup_dir', 'restore_from'):
        if p[name] is not None:
            check_text(module, name, PATH_MAX, ascii_only=False)
    if p['backup_dir'] is not None:
        parent = os.path.dirname(os.path.abspath(p['backup_dir']))
        if not os.path.isdir(parent):
            fail(module, 'backup_dir %s: its parent directory does not exist' % p['backup_dir'])
    if p['restore_from'] is not None and not os.path.isfile(p['restore_from']):
        fail(module, 'restore_from file %s does not exist on the managed host' % p['restore_from'])
    serdes = serdes_ports(module)
    cards = plan_cards(module)
    given = [name for name, _o, _l, _h in LISTS] + [name for name, _o in TEXTS]
    given += [name for name, _o in SWITCHES] + ['mac_base', 'restore_from', 'cards']
    if not serdes and all(p[name] is None for name in given):
        fail(module, 'nothing to set')
    return serdes, cards


def tool_args(module, serdes, cards):
    p = module.params
    args = selection_args(module) + ['--if-changed', '--dump0']
    if cards:
        args += ['--plan', write_plan(module, cards)]
    if p['mac_base'] is not None:
        args += ['--mac-p0', p['mac_base'], '--ports', str(p['ports'])]
    for name, option in TEXTS:
        if p[name] is not None:
            args += [option, p[name]]
    for name, option in SWITCHES:
        if p[name] is not None:
            args += [option, '1' if p[name] else '0']
    if p['restore_from'] is not None:
        args += ['--restore-cfg', p['restore_from']]
    # A dry run would still make the backup; check mode leaves the host as it is.
    if p['backup_dir'] is not None and not module.check_mode:
        args += ['--backup', p['backup_dir']]
    for name, option, _low, _high in LISTS:
        if p[name] is not None:
            # The LED words are read as hexadecimal whatever their prefix.
            form = '%#x' if name == 'led' else '%d'
            args += [option, ' '.join(form % v for v in p[name])]
    for port, lanes in sorted(serdes.items()):
        args += ['--si-p%d' % port, ','.join(' '.join(str(v) for v in quad) for quad in lanes)]
    if module.check_mode:
        args.append('--dry-run')
    args += lock_timeout_args(module)
    return args


def leaves(value, path=''):
    """The record as flat {field path: value}; rows that carry a port number are named by it."""
    out = {}
    if isinstance(value, dict):
        for key, item in value.items():
            if key in ('raw', 'hex'):
                continue
            out.update(leaves(item, '%s.%s' % (path, key) if path else key))
    elif isinstance(value, list):
        for i, item in enumerate(value):
            index = item.get('port', i) if isinstance(item, dict) else i
            out.update(leaves(item, '%s[%s]' % (path, index)))
    else:
        out[path] = value
    return out


def record_diff(doc):
    before, after, records = {}, {}, {}
    for port in doc.get('ports', []):
        slot = pci_text(port.get('pci_slot')) or port.get('name')
        old = port.get('user_config')
        new = port.get('user_config_after') or old
        records[slot] = new
        if old is None or new is None:
            continue
        old_leaves, new_leaves = leaves(old), leaves(new)
        for field in sorted(set(old_leaves) | set(new_leaves)):
            if old_leaves.get(field) != new_leaves.get(field):
                before['%s %s' % (slot, field)] = old_leaves.get(field)
                after['%s %s' % (slot, field)] = new_leaves.get(field)
    return before, after, records


def main():
    argument_spec = dict(
        mac_base=dict(type='str'),
        ports=dict(type='int'),
        serial=dict(type='str'),
        part_number=dict(type='str'),
        product_name=dict(type='str'),
        serdes=dict(type='dict'),
        autoneg=dict(type='bool'),
        fec=dict(type='bool'),
        link_training=dict(type='bool'),
        backup_dir=dict(type='path'),
        restore_from=dict(type='path'),
        cards=dict(type='dict'),
    )
    for name, _option, _low, _high in LISTS:
        argument_spec[name] = dict(type='list', elements='int')
    argument_spec.update(COMMON_ARGS)
    argument_spec.update(WRITE_ARGS)
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True,
                           required_together=[('mac_base', 'ports')], **SELECTION_RULES)
    serdes, cards = check_params(module)

    doc, rc, command = run_tool(module, tool_args(module, serdes, cards))
    tool_warnings(module, doc)
    changed = would_write(actions_of(doc)) if module.check_mode else bool(doc.get('changed'))
    if rc != 0:
        fail_from_tool(module, doc, rc, command, changed=changed)
    module.exit_json(**success_result(module, doc, changed, rc, command))


def success_result(module, doc, changed, rc, command):
    before, after, records = record_diff(doc)
    backups = [port['backup'] for port in doc.get('ports', []) if port.get('backup')]
    result = dict(changed=changed, actions=actions_of(doc), rc=rc, cmd=command,
                  user_config=records, backups=backups)
    if backups:
        result['backup'] = backups[0]
    if diff_mode(module):
        result['diff'] = dict(before=before, after=after)
    return result


if __name__ == '__main__':
    main()
