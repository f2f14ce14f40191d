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
    msg: "{{ item.pci_slot }}: {{ item.user_config.sn }}"
  loop: "{{ ansible_facts.ostnet.cards }}"
'''

RETURN = r'''
ansible_facts:
  description: The adapters of the host.
  returned: always
  type: complex
  contains:
    ostnet:
      description: Cards and ports bound by the ostnet driver.
      type: complex
      contains:
        cards:
          description: One entry per card, in PCI address order.
          type: list
          elements: dict
          sample:
            - pci_slot: "0000:01:00.0"
              device_id: 0x8308
              chip: qx7
              ports:
                - {name: eth1, port: 0, pci_slot: "0000:01:00.0", mac: "00:a0:c9:00:00:10", link: up}
              firmware_version: "1.4.2.0"
              pxe_version: "2.1.0"
              user_config: {sn: "SN-0001", pn: "PN-42", pName: "Quad port adapter"}
        ports:
          description: The device table, one entry per port, as C(qxupdate_tool -l) lists it.
          type: list
          elements: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.ostrel.ostnet.plugins.module_utils.ostnet_tool import (
    chip_of, fail_from_tool, pci_text, run_tool)


def card_key(slot):
    """Ports of one card share domain, bus and device; the function tells them apart."""
    if not isinstance(slot, dict):
        return None
    return (slot.get('domain'), slot.get('bus'), slot.get('device'))


def table_ports(doc):
    ports = []
    for row in doc.get('devices') or []:
        ports.append(dict(name=row.get('name'), port=row.get('port'),
                          pci_slot=pci_text(row.get('pci_slot')), mac=row.get('mac'),
                          link=row.get('link'), device_id=row.get('device'),
                          key=card_key(row.get('pci_slot'))))
    return ports


def cards_of(ports, reports):
    cards = []
    for entry in reports.get('ports', []):
        key = card_key(entry.get('pci_slot'))
        version = entry.get('fw_version') or {}
        cards.append(dict(
            pci_slot=pci_text(entry.get('pci_slot')),
            device_id=entry.get('device'),
            chip=chip_of(entry.get('device')),
            ports_on_card=entry.get('ports_on_card'),
            ports=[dict((k, v) for k, v in p.items() if k not in ('key', 'device_id'))
                   for p in ports if p['key'] == key and p['device_id'] == entry.get('device')],
            firmware_version=version.get('fw'),
            pxe_version=version.get('pxe'),
            user_config=entry.get('user_config'),
            warnings=entry.get('warnings', []),
        ))
    return cards


def main():
    module = AnsibleModule(
        argument_spec=dict(tool=dict(type='str', default='qxupdate_tool')),
        supports_check_mode=True,
    )
    table, rc, err, command = run_tool(module, ['-l'])
    if rc != 0:
        fail_from_tool(module, table, rc, err, command)
    ports = table_ports(table)
    cards = []
    if ports:
        reports, rc, err, command = run_tool(module, ['-a', '--dump0', '--fw-version'])
        if rc != 0:
            fail_from_tool(module, reports, rc, err, command)
        cards = cards_of(ports, reports)
    listed = [dict((k, v) for k, v in p.items() if k != 'key') for p in ports]
    module.exit_json(changed=False, ansible_facts=dict(ostnet=dict(cards=cards, ports=listed)))


if __name__ == '__main__':
    main()
