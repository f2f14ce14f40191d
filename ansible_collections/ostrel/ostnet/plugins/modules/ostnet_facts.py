#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: ostnet_facts
short_description: Gather the Ostrel ostnet adapters of a host
version_added: "1.0.0"
description:
  - Lists the adapter cards that the ostnet driver has bound on the managed host, with their
    ports, firmware and PXE versions and the decoded user configuration record, as
    C(ansible_facts.ostnet).
  - Runs C(qxupdate_tool) with C(--json) twice, once for the device table and once for the
    reports of one port per card. Nothing is written to any adapter.
  - A card that cannot be read does not cost the host its facts. The reports are then run card
    by card, and the unreadable card's entry carries its I(error) (the tool's failure code,
    message and reason) while the other cards are returned in full.
  - A host where the ostnet driver is not loaded returns I(driver_loaded) false and no cards,
    instead of failing.
  - The tool's warnings about a card (an erased record, a record without its magic) are passed
    on as Ansible warnings, each naming its card, and kept in the card's I(warnings).
options:
  tool:
    description:
      - The qxupdate_tool program on the managed host, a name looked up in C(PATH) and the sbin
        directories, or a path.
    type: str
    default: qxupdate_tool
author:
  - qxtools developers
notes:
  - Supports check mode; it never changes anything.
'''

EXAMPLES = r'''
- name: Gather the adapters
  ostrel.ostnet.ostnet_facts:

- name: Show the serial number of every card
  ansible.builtin.debug:
    msg: "{{ item.pci_slot }} ({{ item.chip }}): {{ item.user_config.sn.text }}"
  loop: "{{ ansible_facts.ostnet.cards }}"
'''

RETURN = r'''
ansible_facts:
  description: The adapters of the host.
  returned: always
  type: dict
  contains:
    ostnet:
      description: Cards and ports bound by the ostnet driver.
      returned: always
      type: dict
      contains:
        cards:
          description:
            - One entry per card, in PCI address order. The chip and the sizes come from the
              tool, which knows every card it supports; the module keeps no table of its own.
          returned: always
          type: list
          elements: dict
          contains:
            pci_slot:
              description: PCI address of the card's first function.
              returned: always
              type: str
              sample: "0000:01:00.0"
            device_id:
              description: PCI device id.
              returned: always
              type: int
              sample: 33544
            chip:
              description:
                - The tool's chip name in lower case, C(qx7) or C(qx3); the key to pick an
                  image by, as in C(firmware_files[item.chip]).
              returned: always
              type: str
              sample: qx7
            chip_group:
              description: The chip-group word a firmware image for this card must carry.
              returned: always
              type: int
              sample: 2286453512
            ports_on_card:
              description: Ports of the card, the largest I(ports) of ostnet_config.
              returned: always
              type: int
              sample: 4
            default_firmware_size:
              description:
                - Bytes of a firmware file of the default size, code and configuration
                  partition (0x41000 QX7, 0x1E000 QX3). Such a file compares whole, so a card
                  that holds it already is left alone.
              returned: always
              type: int
              sample: 266240
            full_image_size:
              description: Bytes of a full flash image, up to the end of the PXE area.
              returned: always
              type: int
              sample: 827392
            pxe_area_size:
              description: Largest PXE option ROM the card takes.
              returned: always
              type: int
              sample: 524288
            ports:
              description: The card's ports from the device table.
              returned: always
              type: list
              elements: dict
              sample:
                - {name: eth1, port: 0, pci_slot: "0000:01:00.0", mac: "00:a0:c9:00:00:10",
                   link: up, chip: qx7}
            firmware_version:
              description: Running firmware version; null when the card reports none.
              returned: always
              type: str
              sample: "1.4.2.0"
            pxe_version:
              description: Running PXE version; null when the card reports none.
              returned: always
              type: str
              sample: "2.1.0"
            flashed_firmware_version:
              description:
                - The firmware version the card's flash holds, which it runs once it restarts;
                  null when the driver does not report it.
              returned: always
              type: str
              sample: "1.5.0.0"
            flashed_pxe_version:
              description: The PXE version the card's flash holds; null when not reported.
              returned: always
              type: str
              sample: "2.1.0"
            reboot_required:
              description:
                - Whether the card runs other versions than its flash holds, so the host must
                  restart to run them; null when the driver does not report them.
              returned: always
              type: bool
              sample: false
            error:
              description:
                - null for a card that was read. For a card that could not be read, why - the
                  tool's failure C(code) (as I(code) of ostnet_firmware), C(message) (the
                  failure as one line, as I(msg) of the other modules), the system's C(reason)
                  (or null) and the tool's exit C(status); its versions and record are then
                  null.
              returned: always
              type: dict
              sample: null
            user_config:
              description:
                - The decoded user configuration record as the card holds it, as the tool's
                  JSON document gives it; null when it could not be loaded. Texts are objects
                  with C(hex) (the stored bytes) and C(text) (null when not printable).
              returned: always
              type: dict
              sample:
                sn: {hex: "48312d5158370000000000000000000000000000000000000000000000000000", text: H1-QX7}
                pn: {hex: "0000000000000000000000000000000000000000000000000000000000000000", text: ""}
                state: valid
                defaults_used: false
            warnings:
              description: The tool's warnings about the card, such as an erased record.
              returned: always
              type: list
              elements: str
              sample: []
        driver_loaded:
          description: Whether the ostnet driver is loaded; without it there are no cards.
          returned: always
          type: bool
          sample: true
        ports:
          description: The device table, one entry per port, as C(qxupdate_tool -l) lists it.
          returned: always
          type: list
          elements: dict
          sample:
            - {name: eth1, port: 0, pci_slot: "0000:01:00.0", mac: "00:a0:c9:00:00:10",
               link: up, device_id: 33544, chip: qx7}
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.ostrel.ostnet.plugins.module_utils.ostnet_tool import (
    fail_from_tool, failure_text, pci_text, run_tool)

# Where the driver shows itself in sysfs; the tool looks for its adapters there.
DRIVER_DIR = '/sys/bus/pci/drivers/ostnet'


def card_key(slot):
    """Ports of one card share domain, bus and device; the function tells them apart."""
    if not isinstance(slot, dict):
        return None
    return (slot.get('domain'), slot.get('bus'), slot.get('device'))


def chip_name(entry):
    chip = entry.get('chip')
    return chip.lower() if isinstance(chip, str) else None


def table_ports(doc):
    ports = []
    for row in doc.get('devices') or []:
        ports.append(dict(name=row.get('name'), port=row.get('port'),
                          pci_slot=pci_text(row.get('pci_slot')), mac=row.get('mac'),
                          link=row.get('link'), device_id=row.get('device'),
                          chip=chip_name(row), key=card_key(row.get('pci_slot')),
                          slot=row.get('pci_slot')))
    return ports


def card_ports(ports, key, device):
    return [dict((k, v) for k, v in p.items() if k not in ('key', 'device_id', 'slot'))
            for p in ports if p['key'] == key and p['device_id'] == device]


def card_of(ports, entry):
    key = card_key(entry.get('pci_slot'))
    version = entry.get('fw_version') or {}
    return dict(
        pci_slot=pci_text(entry.get('pci_slot')),
        device_id=entry.get('device'),
        chip=chip_name(entry),
        chip_group=entry.get('chip_group'),
        ports_on_card=entry.get('ports_on_card'),
        default_firmware_size=entry.get('default_firmware_size'),
        full_image_size=entry.get('full_image_size'),
        pxe_area_size=entry.get('pxe_area_size'),
        ports=card_ports(ports, key, entry.get('device')),
        firmware_version=version.get('fw'),
        pxe_version=version.get('pxe'),
        flashed_firmware_version=version.get('flashed_fw'),
        flashed_pxe_version=version.get('flashed_pxe'),
        reboot_required=version.get('reboot_required'),
        user_config=entry.get('user_config'),
        warnings=entry.get('warnings', []),
        error=None,
    )


def unread_card(ports, first, doc, status):
    """The entry of a card whose reports failed: what the device table knows, and why."""
    failure = doc.get('failure') or {}
    return dict(
        pci_slot=first['pci_slot'], device_id=first['device_id'], chip=first['chip'],
        chip_group=None, ports_on_card=None, default_firmware_size=None, full_image_size=None,
        pxe_area_size=None, ports=card_ports(ports, first['key'], first['device_id']),
        firmware_version=None, pxe_version=None, flashed_firmware_version=None,
        flashed_pxe_version=None, reboot_required=None, user_config=None, warnings=[],
        error=dict(code=failure.get('code'), message=failure_text(doc, status),
                   reason=failure.get('reason'), status=status),
    )


def first_ports(ports):
    """The first port of each card, in the order of the device table."""
    seen, firsts = set(), []
    for p in ports:
        if (p['key'], p['device_id']) not in seen:
            seen.add((p['key'], p['device_id']))
            firsts.append(p)
    return firsts


def read_cards(module, ports):
    """Every card's reports in one run; when that fails, card by card, so that one card that
    cannot be read leaves the others' facts whole."""
    reports, rc, _command = run_tool(module, ['-a', '--dump0', '--fw-version'])
    if rc == 0:
        return [card_of(ports, entry) for entry in reports.get('ports', [])]
    cards = []
    for first in first_ports(ports):
        reports, rc, _command = run_tool(module, ['--slot', first['pci_slot'], '--dump0',
                                                  '--fw-version'])
        entries = reports.get('ports', [])
        if rc == 0 and entries:
            cards.append(card_of(ports, entries[0]))
        else:
            cards.append(unread_card(ports, first, reports, rc))
    return cards


def main():
    module = AnsibleModule(
        argument_spec=dict(tool=dict(type='str', default='qxupdate_tool')),
        supports_check_mode=True,
    )
    table, rc, command = run_tool(module, ['-l'])
    if rc != 0:
        fail_from_tool(module, table, rc, command)
    ports = table_ports(table)
    cards = read_cards(module, ports) if ports else []
    for card in cards:
        for text in card['warnings']:
            module.warn('%s: %s' % (card['pci_slot'], text))
        if card['error']:
            module.warn('%s: not read: %s' % (card['pci_slot'], card['error']['message']))
    listed = [dict((k, v) for k, v in p.items() if k not in ('key', 'slot')) for p in ports]
    facts = dict(cards=cards, ports=listed, driver_loaded=os.path.isdir(DRIVER_DIR))
    module.exit_json(changed=False, ansible_facts=dict(ostnet=facts))


if __name__ == '__main__':
    main()
