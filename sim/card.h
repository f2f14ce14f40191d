#pragma once

#include <string>

#include "description.h"
#include "flash_store.h"

namespace ostnet_sim {

// One adapter: its flash is shared by every port of every function of the card.
class card {
  public:
    explicit card(const card_desc& desc)
        : desc_(desc), flash_(desc.flash_path, desc.flash_size), faults_(desc.faults) {}

    const card_desc& desc() const { return desc_; }
    flash_store& flash() { return flash_; }
    const flash_store& flash() const { return flash_; }
    fault_settings& faults() { return faults_; }
    const fault_settings& faults() const { return faults_; }

  private:
    card_desc desc_;
    flash_store flash_;
    fault_settings faults_;
};

} // namespace ostnet_sim
