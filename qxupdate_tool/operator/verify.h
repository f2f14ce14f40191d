#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/discovery.h"
#include "layout/cfg.h"
#include "layout/flash_layout.h"
#include "operator/step_result.h"

// What a pass knows of an area it wrote, beside the bytes it sent: what the area held before
// (from the backup, or the record the pass loaded), so that a read-back that differs can say
// what the card now holds, and the command that puts the old content back.
struct readback_context {
    const std::vector<uint8_t>* before = nullptr; // none when the pass kept no copy
    std::string restore_command;                  // "" when no backup was taken
    bool say_compared = false;                    // --verify: print what was compared
};

// Reads the partition back after a firmware or PXE write and compares what the driver returns
// with what was written. A difference, or a partition that cannot be read back, fails with the
// partition, the first differing offset, what the card now holds and the next step.
step_result verify_written(eth_dev* net_dev, FLASH_PART partion, const uint8_t* data, int len,
                           const readback_context& ctx);

// The user configuration record a firmware image carries (copied from the card, or the file's
// own with --overwrite_all_usr_cfg) lies past what a PART_FW read returns: it is read back
// through its own partition. record holds the image's bytes of the area (at most one record).
step_result verify_record_area(eth_dev* net_dev, const std::vector<uint8_t>& record,
                               uint32_t image_offset, const readback_context& ctx);

// The erase of --reset-cfg is read back by the load that follows it: as_stored is the record
// as that load found it, which must be erased (every byte 0xff). ctx.before is what the record
// held before the erase, when the pass kept a copy.
step_result verify_erased(const eth_dev* net_dev, const ucfg_mac_sn& as_stored,
                          const readback_context& ctx);
