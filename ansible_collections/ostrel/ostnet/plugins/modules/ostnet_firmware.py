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
  - Which firmware files compare whole. A file of the card's default firmware size (code and
    configuration partition, 0x41000 bytes QX7, 0x1E000 QX3, the C(default_firmware_size) of
    ostnet_facts, and what C(qx-mkimage firmware) makes by default) is made only of bytes the
    driver returns, so a card that holds it is left alone. A longer file (one that reaches the
    user configuration record or beyond, up to a full image) covers flash bytes the driver
    cannot return; it cannot be shown to be unneeded, so it is written on every run, the task
    reports C(changed) every time and returns the tool's line naming those bytes as a warning.
  - With I(backup_dir) such a longer file also makes a new backup on every run. That is on
    purpose, as the module cannot tell whether the card was changed by something else since the
    last run, and a write without a backup of what it replaces is the one thing a backup is for.
    Use files of the default size to keep the backups to the runs that change a card.
  - In check mode the tool runs with C(--dry-run). It reads the flash, checks the images and
    reports the same C(changed) as the real run would, but writes nothing.
  - In diff mode the task returns, per card, the running firmware and PXE versions before and
    after the run and each partition that is (or in check mode would be) written, with how many
    of its bytes differ from the flash. A card runs a new image only after it restarts, so the
    running versions after a run are still the old ones.
  - After the run the task reads each card's running versions and the versions its flash holds
    (C(qxupdate_tool --fw-version)) and returns I(reboot_required) when any card runs other
    versions than its flash holds, as after an update until the host restarts.
options:
  card:
    description:
      - The card to write, given as the PCI address of one of its functions, with or without
        the domain (C(0000:01:00.0) or C(01:00.0)), or as the name of one of its interfaces.
      - Exactly one of I(card) and I(all_cards) is required.
    type: str
  all_cards:
    description:
      - Write every card of the host in one run of the tool (C(qxupdate_tool -a)). Every card
        is checked before the first is written, and the run stops at the first card that
        fails, so the cards after it are left as they were.
      - With I(firmware) or I(pxe) every card takes the same image, so use those only on hosts
        whose cards all take it; with I(files) each card takes the image of its chip.
    type: bool
    default: false
  files:
    description:
      - With I(all_cards), the images of each chip, keyed by the chip as ostnet_facts names it
        (C(qx7), C(qx3)), each a dict of C(firmware) and/or C(pxe) paths on the managed host.
        The module writes them into a plan file for the tool (C(--plan)), so a host with cards
        of both chips is updated by one task. Every chip the host has must be given.
      - Excludes I(firmware) and I(pxe).
    type: dict
  firmware:
    description:
      - Path of the firmware image on the managed host, at most 199 bytes, not starting with
        C(-).
    type: path
  pxe:
    description: Path of the PXE option ROM on the managed host, as for I(firmware).
    type: path
  keep_config:
    description:
      - Copy the card's user configuration (MAC addresses, serial number, settings) into the
        firmware image before it is written. If false, the image's own bytes replace it
        (C(--overwrite_all_usr_cfg)).
    type: bool
    default: true
  verify:
    description:
      - Print what the read-back of firmware and PXE writes compared (C(--verify)). The tool
        reads every firmware and PXE write back without it, and fails the task on a difference.
    type: bool
    default: true
  backup_dir:
    description:
      - Before the first write to a card, save the partitions about to change into a new
        directory under this one (C(--backup)). Its parent directory must exist; a directory
        that cannot be used fails the task before any card is written. A backup that fails
        part-way is removed. A run that writes nothing takes no backup. At most 199 bytes, not
        starting with C(-).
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

- name: Update every card of the host, each with the image of its chip
  ostrel.ostnet.ostnet_firmware:
    all_cards: true
    files:
      qx7: {firmware: /srv/firmware/qx7_fw.bin, pxe: /srv/firmware/qx7_pxe.rom}
      qx3: {firmware: /srv/firmware/qx3_fw.bin}
    backup_dir: /var/backups/ostnet
'''

RETURN = r'''
changed:
  description: Whether a write was sent to a card (in check mode, whether the real run would send one).
  returned: always
  type: bool
  sample: true
actions:
  description:
    - The partition writes of the run, as the tool's JSON document lists them, each with the
      C(interface) and C(pci_slot) it was made on. C(carried_out) is false for a write left out,
      with C(reason) C(unchanged) (the flash held its bytes) or C(dry run) (check mode).
      C(compared) says how many bytes differed from the flash, or which flash bytes could not
      be read back to compare. C(user_config_kept) is null for a file that ends before the user
      configuration record (nothing to keep).
  returned: success
  type: list
  elements: dict
  sample:
    - {action: write_partition, partition: PART_FW, id: 1, bytes: 266240, file: /srv/qx7-v1.bin,
       user_config_kept: null, crc_trailer: restamped, carried_out: true, failed: false,
       compared: {bytes_differing: 261080, not_compared: null},
       verify: {result: equal, bytes_compared: 266240, bytes_not_compared: 0,
                first_difference: null},
       interface: eth1, pci_slot: "0000:01:00.0"}
backup:
  description: The first backup directory made by this run.
  returned: when a backup was made
  type: str
  sample: /var/backups/ostnet/0000_01_00.0-H1-QX7-20261217T163536Z
backups:
  description: Every backup directory made by this run (one per card written).
  returned: always
  type: list
  elements: str
  sample: [/var/backups/ostnet/0000_01_00.0-H1-QX7-20261217T163536Z]
cmd:
  description: The tool's command line.
  returned: always
  type: list
  elements: str
  sample: [/usr/sbin/qxupdate_tool, -q, --json, --slot, "0000:01:00.0", --if-changed, -f, /srv/qx7-v1.bin, --verify]
diff:
  description:
    - In diff mode, per card (keys start with its PCI address) the running firmware and PXE
      versions and every partition written, or in check mode to be written, with its file, its
      length and how many bytes differ.
  returned: when diff mode is on
  type: dict
  sample:
    before: {"0000:01:00.0 firmware_version": "1.4.2.0", "0000:01:00.0 pxe_version": "2.1.0",
             "0000:01:00.0 PART_FW": "flash as it is"}
    after: {"0000:01:00.0 firmware_version": "1.4.2.0", "0000:01:00.0 pxe_version": "2.1.0",
            "0000:01:00.0 PART_FW": "/srv/qx7-v1.bin: 266240 bytes, 261080 differ"}
reboot_required:
  description:
    - Whether a card of the run runs other firmware or PXE versions than its flash holds after
      the run, so the host must restart to run what it was given. True after an update, and
      on every rerun until the restart; false for a card whose driver does not report the
      flashed versions.
  returned: success
  type: bool
  sample: true
reboot_required_cards:
  description: The PCI addresses of the cards that need a restart.
  returned: success
  type: list
  elements: str
  sample: ["0000:01:00.0"]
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
  sample: "qxupdate_tool failed with exit status 255: write Firmware to flash faile (Input/output error) [flash_io]"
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
  sample: {code: flash_io, message: "write Firmware to flash faile ", status: 255,
           reason: Input/output error, option: null, value: null, interface: eth5, port_id: 0}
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
  sample: flash_io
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
    - {card: "0000:05:00.0", port: eth1 port0, state: partly written, written: [],
       failed: [PART_FW]}
    - {card: "0000:06:00.0", port: eth5 port0, state: nothing written, written: [], failed: []}
failed_action:
  description:
    - On failure, the write that failed or whose read-back did not match (as in I(actions)),
      or null.
  returned: failure
  type: dict
'''

import json
import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.ostrel.ostnet.plugins.module_utils.ostnet_tool import (
    COMMON_ARGS, PATH_MAX, SELECTION_RULES, WRITE_ARGS, actions_of, check_lock_timeout, check_selection,
    check_text, diff_mode, fail_from_tool, lock_timeout_args, pci_text, run_tool, selection_args,
    tool_warnings, would_write)


CHIPS = ('qx7', 'qx3')


def check_file(module, name, path=None):
    if path is None:
        path = module.params[name]
        if path is None:
            return
        check_text(module, name, PATH_MAX, ascii_only=False)
    elif path.startswith('-') or len(path.encode('utf-8')) > PATH_MAX:
        module.fail_json(msg='%s %r must be at most %d bytes long and not start with "-"'
                             % (name, path, PATH_MAX))
    if not os.path.isfile(path):
        module.fail_json(msg='%s file %s does not exist on the managed host' % (name, path))
    if not os.access(path, os.R_OK):
        module.fail_json(msg='%s file %s is not readable' % (name, path))
    if os.path.getsize(path) == 0:
        module.fail_json(msg='%s file %s is empty' % (name, path))


def check_files(module):
    """The files option: chips the tool knows, each with firmware and/or pxe files that exist."""
    files = module.params['files']
    if files is None:
        return
    if not module.params['all_cards']:
        module.fail_json(msg='files needs all_cards: true')
    if not files:
        module.fail_json(msg='files names no chip')
    for chip, images in files.items():
        if chip not in CHIPS:
            module.fail_json(msg='files: unknown chip %r, expected one of %s' % (chip, ', '.join(CHIPS)))
        if not isinstance(images, dict) or not images or set(images) - {'firmware', 'pxe'}:
            module.fail_json(msg='files.%s: give a dict of firmware and/or pxe paths' % chip)
        for kind, path in images.items():
            if not isinstance(path, str) or not path:
                module.fail_json(msg='files.%s.%s: give a path' % (chip, kind))
            check_file(module, 'files.%s.%s' % (chip, kind), path)


def check_params(module):
    check_selection(module)
    check_lock_timeout(module)
    check_file(module, 'firmware')
    check_file(module, 'pxe')
    check_files(module)
    backup_dir = module.params['backup_dir']
    if backup_dir is not None:
        check_text(module, 'backup_dir', PATH_MAX, ascii_only=False)
        parent = os.path.dirname(os.path.abspath(backup_dir))
        if os.path.exists(backup_dir) and not os.path.isdir(backup_dir):
            module.fail_json(msg='backup_dir %s is not a directory' % backup_dir)
        if not os.path.isdir(parent):
            module.fail_json(msg='backup_dir %s: its parent directory does not exist' % backup_dir)


def write_plan(module):
    """The files option as a plan file for the tool, in the module's temporary directory."""
    plan = dict(files=dict((chip, dict(images)) for chip, images in module.params['files'].items()))
    path = os.path.join(module.tmpdir, 'ostnet-plan.json')
    with open(path, 'w', encoding='utf-8') as out:
        json.dump(plan, out)
    return path


def tool_args(module):
    p = module.params
    args = selection_args(module) + ['--if-changed']
    if p['files'] is not None:
        args += ['--plan', write_plan(module)]
        if not p['keep_config']:
            args.append('--overwrite_all_usr_cfg')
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
    args += lock_timeout_args(module)
    # The versions are read at the end of the run, after the writes: what the card runs and
    # what its flash now holds.
    args.append('--fw-version')
    return args


def versions(doc):
    """{"<card> firmware_version": ..., "<card> pxe_version": ...} of each card of the run."""
    out = {}
    for port in doc.get('ports', []):
        slot = pci_text(port.get('pci_slot')) or port.get('name')
        version = port.get('fw_version') or {}
        out['%s firmware_version' % slot] = version.get('fw')
        out['%s pxe_version' % slot] = version.get('pxe')
    return out


def reboot_pending(doc):
    """The cards (PCI addresses) that run other versions than their flash holds."""
    return [pci_text(port.get('pci_slot')) or port.get('name') for port in doc.get('ports', [])
            if (port.get('fw_version') or {}).get('reboot_required')]


def write_text(action):
    compared = action.get('compared') or {}
    text = '%s: %d bytes' % (action.get('file'), action.get('bytes'))
    if compared.get('bytes_differing') is not None:
        return '%s, %d differ' % (text, compared['bytes_differing'])
    if compared.get('not_compared'):
        return '%s, flash bytes %s cannot be read back to compare' % (
            text, compared['not_compared'])
    return text


def firmware_diff(before_doc, doc, actions):
    before, after = versions(before_doc), versions(doc)
    for action in actions:
        if action.get('action') != 'write_partition' or action.get('reason') == 'unchanged':
            continue
        key = '%s %s' % (action.get('pci_slot') or action.get('interface'),
                         action.get('partition'))
        before[key] = 'flash as it is'
        after[key] = write_text(action)
    return dict(before=before, after=after)


def main():
    argument_spec = dict(
        firmware=dict(type='path'),
        pxe=dict(type='path'),
        files=dict(type='dict'),
        keep_config=dict(type='bool', default=True),
        verify=dict(type='bool', default=True),
        backup_dir=dict(type='path'),
    )
    argument_spec.update(COMMON_ARGS)
    argument_spec.update(WRITE_ARGS)
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True,
                           required_one_of=SELECTION_RULES['required_one_of'] + [('firmware', 'pxe', 'files')],
                           mutually_exclusive=SELECTION_RULES['mutually_exclusive'] + [('files', 'firmware'), ('files', 'pxe')])
    check_params(module)

    before_doc = None
    if diff_mode(module):
        before_doc, rc, command = run_tool(module, selection_args(module) + ['--fw-version'])
        if rc != 0:
            fail_from_tool(module, before_doc, rc, command, changed=False)
    doc, rc, command = run_tool(module, tool_args(module))
    tool_warnings(module, doc)
    actions = actions_of(doc)
    backups = [port['backup'] for port in doc.get('ports', []) if port.get('backup')]
    changed = would_write(actions) if module.check_mode else bool(doc.get('changed'))
    if rc != 0:
        fail_from_tool(module, doc, rc, command, changed=changed, backups=backups)
    pending = reboot_pending(doc)
    result = dict(changed=changed, actions=actions, backups=backups, rc=rc, cmd=command,
                  reboot_required=bool(pending), reboot_required_cards=pending)
    if backups:
        result['backup'] = backups[0]
    if diff_mode(module):
        result['diff'] = firmware_diff(before_doc, doc, actions)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
