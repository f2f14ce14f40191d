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

engine::engine(const sim_description& desc) : tree_(desc), log_(desc.log_path) {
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
    return std::make_unique<maintain_session>(*c, ifname, log_);
}

bool engine::control(std::string_view commands, std::string& message) {
    // Checked on copies first, so a bad line anywhere leaves every card as it was.
    std::vector<fault_settings> next;
    for (const auto& c : cards_)
        next.push_back(c.faults());
    std::istringstream lines{std::string(commands)};
    for (std::string line; std::getline(lines, line);) {
        auto words = words_of(line);
        if (words.empty() || words[0].front() == '#')
            continue;
        if (words.size() < 2 || words.size() > 3) {
            message = "expected '<ifname|all> <fault> [value]': " + line;
            return false;
        }
        std::vector<size_t> targets;
        if (words[0] == "all") {
            for (size_t i = 0; i < cards_.size(); ++i)
                targets.push_back(i);
        } else if (auto it = card_by_ifname_.find(words[0]); it != card_by_ifname_.end()) {
            targets.push_back(it->second);
        } else {
            message = "no interface " + words[0];
            return false;
        }
        const std::string value = words.size() == 3 ? words[2] : "";
        for (size_t i : targets) {
            if (!apply_fault(next[i], words[1], value)) {
                message = "bad fault setting: " + line;
                return false;
            }
        }
    }
    for (size_t i = 0; i < cards_.size(); ++i)
        cards_[i].faults() = next[i];
    message.clear();
    return true;
}

std::string engine::control_status() const {
    std::string out;
    for (size_t i = 0; i < cards_.size(); ++i) {
        const card& c = cards_[i];
        out += "card " + std::to_string(i);
        if (!c.desc().name.empty())
            out += " (" + c.desc().name + ")";
        out += ":";
        for (const auto& fn : c.desc().functions)
            for (const auto& port : fn.ports)
                out += " " + port.ifname;
        out += " faults: " + describe_faults(c.faults()) + "\n";
    }
    return out;
}

} // namespace ostnet_sim
