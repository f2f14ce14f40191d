#pragma once

#include <cstddef>

#include "discovery/discovery.h"
#include "operator/step_result.h"

// What a pass is about to change, known before its first write.
struct backup_scope {
    bool firmware = false;   // PART_FW (-f)
    size_t firmware_len = 0; // bytes of the firmware file, 0 when unknown
    bool pxe = false;        // IPXE (--pxe, or a firmware file that reaches the PXE area)
};

// --backup DIR: saves the partitions the pass is about to change, the user configuration
// record and the configuration partition into a new directory under DIR, with a manifest, and
// prints the command lines that write them back. Anything that cannot be read or saved fails
// the backup with a line saying why; the pass then writes nothing.
step_result take_backup(eth_dev* net_dev, const backup_scope& scope);
