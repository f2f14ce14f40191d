#pragma once

// The simulated ostnet driver without any filesystem around it: the cards with their flash, the
// sysfs tree, the maintain sessions, the faults and the request log. The FUSE front end and the
// tests both drive it through this class.

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "card.h"
#include "description.h"
#include "maintain_session.h"
#include "request_log.h"
#include "sim_tree.h"

namespace ostnet_sim {

class engine {
  public:
    // Opens every card's flash image and the log; throws description_error or
    // std::runtime_error.
    explicit engine(const sim_description& desc);

    const sim_tree& tree() const { return tree_; }
    request_log& log() { return log_; }
    card* card_of(const std::string& ifname);
    card& card_at(size_t index) { return cards_.at(index); }
    size_t card_count() const { return cards_.size(); }

    // A new session on the interface's maintain file; null for an unknown interface.
    std::unique_ptr<maintain_session> open_maintain(const std::string& ifname);

    // Control file commands, one per line: "<target> <fault> [value]", the target being an
    // interface name of the card or "all". False (nothing applied) when a line is bad; the
    // message then says which.
    bool control(std::string_view commands, std::string& message);
    // One line per card: its name, its interfaces and its faults.
    std::string control_status() const;

  private:
    std::deque<card> cards_; // deque: cards stay where they are, sessions point at them
    std::map<std::string, size_t> card_by_ifname_;
    sim_tree tree_;
    request_log log_;
};

} // namespace ostnet_sim
