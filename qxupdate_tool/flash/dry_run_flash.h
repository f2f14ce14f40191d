#pragma once

#include <cstdint>
#include <vector>

#include "discovery/discovery.h"
#include "layout/flash_layout.h"

// The flash of a dry run: the writes a pass would make are kept here, as flash ranges of its
// port, and laid over every later read of the same port in the pass. The load after --reset-cfg,
// the record copied into a firmware image, the reports and --dp then see what a real run would
// show them, while the card itself receives nothing.
class dry_run_flash {
  public:
    // Collects the writes of one pass on net_dev until the object goes.
    explicit dry_run_flash(const eth_dev* net_dev);
    ~dry_run_flash();
    dry_run_flash(const dry_run_flash&) = delete;
    dry_run_flash& operator=(const dry_run_flash&) = delete;

    // A write the pass would send: partition and data, as write_flash_partion takes them.
    void planned_write(FLASH_PART partion, const uint8_t* data, size_t len);

    // The user configuration record as the flash held it before the pass (the first reply the
    // pass read for it) and as the pass would leave it; empty before the first read.
    std::vector<uint8_t> record_before() const { return record_before_; }
    std::vector<uint8_t> record_after() const;

    // Lays the planned writes over the data of a read reply; called by read_flash_partion for
    // every read while a dry run of the port is on.
    static void overlay(const eth_dev* net_dev, FLASH_PART partion, uint8_t* data, int len);

  private:
    struct range {
        uint32_t offset;
        std::vector<uint8_t> bytes;
    };
    void apply(uint32_t offset, uint8_t* data, size_t len) const;

    const eth_dev* net_dev_;
    std::vector<range> writes_;
    std::vector<uint8_t> record_before_;
};
