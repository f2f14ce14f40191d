#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "discovery/discovery.h"
#include "layout/flash_layout.h"
#include "operator/step_result.h"

// What a pass is about to change, known before its first write.
struct backup_scope {
    bool firmware = false;   // PART_FW (-f)
    size_t firmware_len = 0; // bytes of the firmware file, 0 when unknown
    bool pxe = false;        // IPXE (--pxe, or a firmware file that reaches the PXE area)
};

// What a backup saved, for a later read-back that differs: the bytes each saved partition held,
// and the command that writes each back ("" when none does).
struct backup_taken {
    struct part {
        FLASH_PART partion;
        std::vector<uint8_t> bytes;
        std::string restore_command;
    };
    std::vector<part> parts;

    const part* find(FLASH_PART partion) const {
        for (const part& p : parts)
            if (p.partion == partion)
                return &p;
        return nullptr;
    }
};

// --backup DIR: saves the partitions the pass is about to change, the user configuration
// record and the configuration partition into a new directory under DIR, with a manifest, and
// prints the command lines that write them back. Anything that cannot be read or saved fails
// the backup with a line saying why; the pass then writes nothing. taken receives what was
// saved; it stays empty for an image file.
step_result take_backup(eth_dev* net_dev, const backup_scope& scope, backup_taken& taken);
