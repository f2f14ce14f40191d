#include "engine.h"

#include <sstream>
#include <vector>

namespace ostnet_sim {
namespace {

std::vector<std::string> words_of(std::string_view line) {
    std::vector<std::string> words;
    std::istringstream in{std::string(line)};
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

} // namespace

engine::engine(const sim_description& desc, sim_clock* clock)
    : tree_(desc), log_(desc.log_path), clock_(clock ? *clock : steady_clock_) {
    for (const auto& cd : desc.cards) {
        cards_.emplace_back(cd);
        for (const auto& fn : cd.functions)
            for (const auto& port : fn.ports)
                card_by_ifname_[port.ifname] = cards_.size() - 1;
    }
}

card* engine::card_of(const std::string& ifname) {
    auto it = card_by_ifname_.find(ifname);
    return it == card_by_ifname_.end() ? nullptr : &cards_[it->second];
}

std::unique_ptr<maintain_session> engine::open_maintain(const std::string& ifname) {
    card* c = card_of(ifname);
    if (!c)
        return nullptr;
    return std::make_unique<maintain_session>(*c, ifname, log_, clock_);
}

namespace {

struct setting_change {
    size_t card;
    std::string name, value; // value empty for a reset
};

// A restart of the card runs what its flash holds: the flashed versions become the running ones.
bool restart_card(card_settings& settings, const std::string& value) {
    if (value != "now")
        return false;
    if (settings.version && settings.version->size() >= 20)
        std::copy(settings.version->begin() + 12, settings.version->begin() + 20,
                  settings.version->begin());
    return true;
}

bool apply_setting(card_settings& settings, const setting_change& change) {
    if (change.name == "restart")
        return restart_card(settings, change.value);
    return is_timing_name(change.name) ? apply_timing(settings.timing, change.name, change.value)
                                       : apply_fault(settings.faults, change.name, change.value);
}

} // namespace

bool engine::control(std::string_view commands, std::string& message) {
    std::lock_guard hold(control_lock_);
    // Every line is checked (on copies) before anything is applied, so a bad line anywhere
    // leaves every card as it was.
    std::vector<card_settings> trial;
    for (const auto& c : cards_)
        trial.push_back(c.settings());
    std::vector<setting_change> changes;
    std::istringstream lines{std::string(commands)};
    for (std::string line; std::getline(lines, line);) {
        auto words = words_of(line);
        if (words.empty() || words[0].front() == '#')
            continue;
        const bool is_reset = words.size() == 2 && words[1] == "reset";
        if (words.size() != 3 && !is_reset) {
            message = "expected '<ifname|all> <setting> <value>' or '<ifname|all> reset': " + line;
            return false;
        }
        std::vector<size_t> targets;
        if (words[0] == "all") {
            for (size_t i = 0; i < cards_.size(); ++i)
                targets.push_back(i);
        } else if (auto it = card_by_ifname_.find(words[0]); it != card_by_ifname_.end()) {
            targets.push_back(it->second);
        } else {
            message = "no interface " + words[0] + ": " + line;
            return false;
        }
        for (size_t i : targets) {
            setting_change change{i, words[1], is_reset ? "" : words[2]};
            if (!apply_setting(trial[i], change)) {
                message = "bad setting: " + line;
                return false;
            }
            changes.push_back(std::move(change));
        }
    }
    // Applied to the current settings under the card's lock: a request that counted a fault
    // down meanwhile is not undone. A change that passed its trial cannot fail here, since
    // whether a setting is taken depends on its name and value only.
    for (size_t i = 0; i < cards_.size(); ++i) {
        cards_[i].update_settings([&](card_settings& settings) {
            for (const auto& change : changes)
                if (change.card == i)
                    apply_setting(settings, change);
        });
    }
    message.clear();
    return true;
}

std::string engine::control_status() const {
    std::string out;
    for (size_t i = 0; i < cards_.size(); ++i) {
        const card& c = cards_[i];
        const card_settings settings = c.settings();
        out += "card " + std::to_string(i);
        if (!c.desc().name.empty())
            out += " (" + c.desc().name + ")";
        out += ":";
        for (const auto& fn : c.desc().functions)
            for (const auto& port : fn.ports)
                out += " " + port.ifname;
        out += " faults: " + describe_faults(settings.faults);
        if (const std::string timing = describe_timing(settings.timing); !timing.empty())
            out += " timing: " + timing;
        if (c.busy())
            out += " busy";
        out += "\n";
    }
    return out;
}

} // namespace ostnet_sim
