#pragma once

#include "discovery/discovery.h"
#include "operator/step_result.h"

// --restore-backup DIR: checks every file the backup's MANIFEST lists against its length and
// CRC, then turns the backup into the options that write it back, so that the ordinary pass
// does the work with all its checks: -f with --overwrite_all_usr_cfg for the firmware
// partition, --pxe for the PXE area, and --restore-cfg for the user configuration record (the
// card's identity is then checked as for --restore-cfg), or --reset-cfg for a record that was
// saved erased. Fails, before anything is read from a card, with the line saying why.
step_result plan_backup_restore(const char* dir);

// The backup was taken from a card of the port's chip; a MANIFEST that does not say which chip
// leaves that to the firmware file's own check.
step_result check_backup_chip(const eth_dev* port);
