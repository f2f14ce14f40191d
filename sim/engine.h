#pragma once

// The simulated ostnet driver without any filesystem around it: the cards with their flash, the
// sysfs tree, the maintain sessions, the faults and the request log. The FUSE front end and the
// tests both drive it through this class.
//
// Safe to use from several threads at once: the description and the tree never change after
// construction, each card serialises its own requests, and the settings, the control file and
// the request log have locks of their own.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "card.h"
#include "description.h"
#include "maintain_session.h"
#include "request_log.h"
#include "sim_clock.h"
#include "sim_tree.h"

namespace ostnet_sim {

class engine {
  public:
    // Opens every card's flash image and the log; throws description_error or
    // std::runtime_error. Time is taken from `clock` (the steady clock when null), which must
    // outlive the engine.
    explicit engine(const sim_description& desc, sim_clock* clock = nullptr);

    const sim_tree& tree() const { return tree_; }
    request_log& log() { return log_; }
    card* card_of(const std::string& ifname);
    card& card_at(size_t index) { return cards_.at(index); }
    size_t card_count() const { return cards_.size(); }

    // A new session on the interface's maintain file; null for an unknown interface.
    std::unique_ptr<maintain_session> open_maintain(const std::string& ifname);

    // Control file commands, one per line: "<target> <setting> <value>" or "<target> reset",
    // the target being an interface name of the card or "all", the setting a fault or a
    // timing figure. False (nothing applied) when a line is bad; the message then says which.
    bool control(std::string_view commands, std::string& message);
    // One line per card: its name, its interfaces, its faults, its timing when set, and "busy"
    // while a request of the card is being carried out.
    std::string control_status() const;

  private:
    std::deque<card> cards_; // deque: cards stay where they are, sessions point at them
    std::map<std::string, size_t> card_by_ifname_;
    sim_tree tree_;
    request_log log_;
    steady_sim_clock steady_clock_;
    sim_clock& clock_;
    std::mutex control_lock_; // one control write at a time, checked and applied as one
};

} // namespace ostnet_sim
