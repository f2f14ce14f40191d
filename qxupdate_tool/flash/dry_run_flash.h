#pragma once

#include <cstdint>
#include <vector>

#include "discovery/discovery.h"
#include "flash/flash_backend.h"
#include "layout/flash_layout.h"

// The flash of a dry run: the writes a pass would make are kept here, as flash ranges of its
// port, and laid over every read of the same port that goes through this backend. The load
// after --reset-cfg, the record copied into a firmware image, the reports and --dp then see what
// a real run would show them, while the card itself receives nothing: a write request that
// reaches this backend is refused.
class dry_run_flash final : public flash_backend {
  public:
    // Plans the writes of one pass on net_dev; reads go to inner and come back overlaid.
    dry_run_flash(const eth_dev* net_dev, flash_backend& inner);

    // A write the pass would send: partition and data, as write_flash_partion takes them.
    void planned_write(FLASH_PART partion, const uint8_t* data, size_t len);

    // The user configuration record as the flash held it before the pass (the first reply the
    // pass read for it) and as the pass would leave it; empty before the first read.
    std::vector<uint8_t> record_before() const { return record_before_; }
    std::vector<uint8_t> record_after() const;

    // Lays the planned writes over the data of a read reply of port; other ports' data is left
    // alone.
    void overlay(const eth_dev* port, FLASH_PART partion, uint8_t* data, int len);

    int read(eth_dev* port, FLASH_PART partion, const char* out_bin_fname,
             uint8_t* out_buf) override;
    int write(eth_dev* port, FLASH_PART partion, const uint8_t* data, int dlen) override;

  private:
    struct range {
        uint32_t offset;
        std::vector<uint8_t> bytes;
    };
    void apply(uint32_t offset, uint8_t* data, size_t len) const;

    const eth_dev* net_dev_;
    flash_backend& inner_;
    std::vector<range> writes_;
    std::vector<uint8_t> record_before_;
};
