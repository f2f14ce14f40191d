#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: ostnet_firmware
short_description: Write firmware and PXE images to Ostrel ostnet adapters
version_added: "1.0.0"
description:
  - Writes a firmware image and/or a PXE option ROM into the flash of one adapter card or of
    every card of the host, through C(qxupdate_tool).
  - Idempotent. The tool runs with C(--if-changed), so it does not send a write when the flash
    already holds those bytes, and the task reports C(changed) only when a write was sent.
    A firmware file that covers flash bytes the driver cannot read back (a full image up to
    the end of the PXE area) cannot be compared, so it is written on every run. A firmware
    file of the default size (code and configuration partition) compares whole.
  - In check mode the tool runs with C(--dry-run). It reads the flash, checks the images and
    reports whether a write would be sent, but writes nothing.
options:
  card:
    description:
      - The card to write, given as the PCI address of one of its functions, with or without
        the domain (C(0000:01:00.0) or C(01:00.0)), or as the name of one of its interfaces.
      - Exactly one of I(card) and I(all_cards) is required.
    type: str
  all_cards:
    description:
      - Write every card of the host (C(qxupdate_tool -a)). Cards of different chip groups need
        different images, so use this only on hosts whose cards all take the same image.
    type: bool
    default: false
  firmware:
    description: Path of the firmware image on the managed host.
    type: path
  pxe:
    description: Path of the PXE option ROM on the managed host.
    type: path
  keep_config:
    description:
      - Copy the card's user configuration (MAC addresses, serial number, settings) into the
        firmware image before it is written. If false, the image's own bytes replace it
        (C(--overwrite_all_usr_cfg)).
    type: bool
    default: true
  verify:
    description: Read firmware and PXE writes back and compare them (C(--verify)).
    type: bool
    default: true
  backup_dir:
    description:
      - Before the first write to a card, save the partitions about to change into a new
        directory under this one (C(--backup)). Its parent directory must exist. A run that
        writes nothing takes no backup.
    type: path
  tool:
    description: The qxupdate_tool program on the managed host, a name or a path.
    type: str
    default: qxupdate_tool
author:
  - qxtools developers
notes:
  - Supports check mode.
  - Use C(serial) and C(max_fail_percentage) on the play to roll an update over a fleet a few
    hosts at a time and stop at the first failure.
'''

EXAMPLES = r'''
- name: Update the firmware of the card in slot 01:00.0, saving the card first
  ostrel.ostnet.ostnet_firmware:
    card: "01:00.0"
    firmware: /srv/firmware/qx7_fw.bin
    backup_dir: /var/backups/ostnet

- name: Write a PXE ROM to the card of eth2, without reading it back
  ostrel.ostnet.ostnet_firmware:
    card: eth2
    pxe: /srv/firmware/qx7_pxe.rom
    verify: false

- name: Update every card of the host
  ostrel.ostnet.ostnet_firmware:
    all_cards: true
    firmware: /srv/firmware/qx7_fw.bin
'''

RETURN = r'''
changed:
  description: Whether a write was sent to a card (in check mode, whether a write would be sent).
  returned: always
  type: bool
actions:
  description:
    - The partition writes of the run, as the tool's JSON document lists them, each with the
      C(interface) and C(pci_slot) it was made on. C(carried_out) is false for a write left out,
      with C(reason) C(unchanged) (the flash held its bytes) or C(dry run) (check mode).
  returned: always
  type: list
  elements: dict
  sample:
    - {action: write_partition, partition: PART_FW, id: 1, bytes: 266240, file: /srv/fw.bin,
       user_config_kept: false, crc_trailer: restamped, carried_out: false, reason: unchanged,
       interface: eth1, pci_slot: "0000:01:00.0"}
backup:
  description: The backup directory made by this run, when it made one.
  returned: when a backup was made
  type: str
  sample: /var/backups/ostnet/0000_01_00.0-SN-0001-20260102T030405Z
backups:
  description: Every backup directory made by this run (one per card written).
  returned: always
  type: list
  elements: str
msg:
  description: On failure, the tool's exit status and its own message.
  returned: failure
  type: str
  sample: "qxupdate_tool failed with exit status 255: write Firmware to flash faile"
rc:
  description: The tool's exit status.
  returned: always
  type: int
failure:
  description: The failure object of the tool's JSON document (message and status).
  returned: failure
  type: dict
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.ostrel.ostnet.plugins.module_utils.ostnet_tool import (
    COMMON_ARGS, actions_of, check_selection, fail_from_tool, run_tool, selection_args,
    would_write)


def check_file(module, name):
    path = module.params[name]
    if path is None:
        return
    if not os.path.isfile(path):
        module.fail_json(msg='%s file %s does not exist on the managed host' % (name, path))
    if not os.access(path, os.R_OK):
        module.fail_json(msg='%s file %s is not readable' % (name, path))
    if os.path.getsize(path) == 0:
        module.fail_json(msg='%s file %s is empty' % (name, path))


def check_params(module):
    check_selection(module)
    if module.params['firmware'] is None and module.params['pxe'] is None:
        module.fail_json(msg='nothing to write: give firmware, pxe or both')
    check_file(module, 'firmware')
    check_file(module, 'pxe')
    backup_dir = module.params['backup_dir']
    if backup_dir is not None:
        parent = os.path.dirname(os.path.abspath(backup_dir))
        if os.path.exists(backup_dir) and not os.path.isdir(backup_dir):
            module.fail_json(msg='backup_dir %s is not a directory' % backup_dir)
        if not os.path.isdir(parent):
            module.fail_json(msg='backup_dir %s: its parent directory does not exist' % backup_dir)


def tool_args(module):
    p = module.params
    args = selection_args(module) + ['--if-changed']
    if p['firmware'] is not None:
        args += ['-f', p['firmware']]
        if not p['keep_config']:
            args.append('--overwrite_all_usr_cfg')
    if p['pxe'] is not None:
        args += ['--pxe', p['pxe']]
    if p['verify']:
        args.append('--verify')
    # A dry run would still make the backup; check mode leaves the host as it is.
    if p['backup_dir'] is not None and not module.check_mode:
        args += ['--backup', p['backup_dir']]
    if module.check_mode:
        args.append('--dry-run')
    return args


def main():
    argument_spec = dict(
        firmware=dict(type='path'),
        pxe=dict(type='path'),
        keep_config=dict(type='bool', default=True),
        verify=dict(type='bool', default=True),
        backup_dir=dict(type='path'),
    )
    argument_spec.update(COMMON_ARGS)
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    check_params(module)

    doc, rc, err, command = run_tool(module, tool_args(module))
    actions = actions_of(doc)
    backups = [port['backup'] for port in doc.get('ports', []) if port.get('backup')]
    changed = would_write(actions) if module.check_mode else bool(doc.get('changed'))
    result = dict(changed=changed, actions=actions, backups=backups, rc=rc)
    if backups:
        result['backup'] = backups[0]
    if rc != 0:
        fail_from_tool(module, doc, rc, err, command, **result)
    module.exit_json(cmd=command, **result)


if __name__ == '__main__':
    main()
