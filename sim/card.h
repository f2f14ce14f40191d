#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "description.h"
#include "flash_store.h"
#include "timing.h"

namespace ostnet_sim {

// What can be changed about a card while it runs (control file), beside what it was described
// with.
struct card_settings {
    fault_settings faults;
    flash_timing timing;
    // The version record the driver reports: a firmware write changes what it says the flash
    // holds, a restart makes that the running version.
    std::optional<std::vector<uint8_t>> version;
};

// One adapter: its flash is shared by every port of every function of the card.
//
// Requests to different cards are served at the same time, requests to one card one after the
// other: a request holds the card's request lock from its first byte to its settling. The
// settings have a lock of their own, so the control file can be read and written while a slow
// request holds the card.
class card {
  public:
    explicit card(const card_desc& desc)
        : desc_(desc), flash_(desc.flash_path, desc.flash_size),
          settings_{desc.faults, desc.timing, desc.fw_version} {}
    card(const card&) = delete;
    card& operator=(const card&) = delete;

    const card_desc& desc() const { return desc_; }
    flash_store& flash() { return flash_; }
    const flash_store& flash() const { return flash_; }
    std::mutex& request_lock() { return request_lock_; }

    card_settings settings() const {
        std::lock_guard hold(settings_lock_);
        return settings_;
    }
    void set_settings(const card_settings& next) {
        std::lock_guard hold(settings_lock_);
        settings_ = next;
    }
    // Runs change on the settings under their lock and returns what it returns: a read and a
    // count-down of a fault happen as one step.
    template <typename Change>
    auto update_settings(Change change) {
        std::lock_guard hold(settings_lock_);
        return change(settings_);
    }

    // Requests being carried out right now (a slow one counts while it waits), for the status.
    std::atomic<int>& busy_count() { return busy_count_; }
    bool busy() const { return busy_count_.load() > 0; }

  private:
    const card_desc desc_;
    flash_store flash_;
    std::mutex request_lock_;
    mutable std::mutex settings_lock_;
    card_settings settings_;
    std::atomic<int> busy_count_{0};
};

} // namespace ostnet_sim
