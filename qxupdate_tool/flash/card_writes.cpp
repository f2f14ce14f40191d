/*
 * Keeps one entry per card of the run and turns the results of write requests into the line that
 * closes a failed run. note_run_card must register a card before its writes or its failed pass are
 * recorded: requests to an unregistered card, dry runs and the image-file pseudo-port leave the
 * list alone. card_states_line reads the list in registration order, and forget_run_cards empties
 * it for the next run.
 */
#include "flash/card_writes.h"

#include <algorithm>

#include "base/settings.h"
#include "flash/image_file.h"
#include "layout/partion_names.h"

namespace {

// Shared by every function below; note_run_card keeps each card id in it once.
std::vector<card_state> cards;

// Matches on card_id, so every port of one card finds the same entry; null for a card never
// registered.
card_state* state_of(const eth_dev* port) {
    const std::string id = card_id(port);
    const auto it =
        std::find_if(cards.begin(), cards.end(), [&](const card_state& c) { return c.card == id; });
    return it == cards.end() ? nullptr : &*it;
}

void add_once(std::vector<std::string>& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) == list.end())
        list.push_back(name);
}

std::string joined(const std::vector<std::string>& names, const char* what) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name + what;
    return text;
}

} // namespace

std::string card_state::summary() const {
    if (written.empty() && failed.empty())
        return "nothing written";
    // A pass that ended early may have left writes it meant to make unsent: only a pass that
    // completed with every request done wrote its card whole.
    return failed.empty() && !pass_failed ? "written" : "partly written";
}

void note_run_card(const eth_dev* port, const std::string& port_text) {
    const std::string id = card_id(port);
    // A second port of a registered card keeps the first port's text in the entry.
    if (id.empty() || state_of(port) != nullptr)
        return;
    card_state state;
    state.card = id;
    state.port = port_text;
    cards.push_back(std::move(state));
}

void note_card_write(const eth_dev* port, FLASH_PART part, bool ok) {
    if (port == nullptr || cards.empty() || settings.dry_run || is_image_file_port(port))
        return;
    card_state* state = state_of(port);
    if (state == nullptr)
        return;
    const char* known = partion_enum_name(part);
    // A partition without a known name is listed by its number, such as "7".
    const std::string name = known != nullptr ? known : std::to_string(static_cast<int>(part));
    if (ok) {
        // A later success takes the name off the failed list; a failure after a success leaves it
        // on both lists.
        add_once(state->written, name);
        std::erase(state->failed, name);
    } else {
        add_once(state->failed, name);
    }
}

void note_card_pass_failed(const eth_dev* port) {
    if (card_state* state = state_of(port))
        state->pass_failed = true;
}

const std::vector<card_state>& run_cards() {
    return cards;
}

std::string card_states_line() {
    std::string line;
    for (const card_state& c : cards) {
        std::string text = c.card + " (" + c.port + ") " + c.summary();
        // On a whole card the names stand bare, "(PART_FW)"; otherwise each carries " written".
        const bool whole = c.summary() == "written";
        std::string parts = joined(c.written, whole ? "" : " written");
        const std::string failed = joined(c.failed, " failed");
        if (!failed.empty())
            parts += (parts.empty() ? "" : ", ") + failed;
        if (!parts.empty())
            text += " (" + parts + ")";
        line += (line.empty() ? "" : "; ") + text;
    }
    return line;
}

void forget_run_cards() {
    cards.clear();
}
