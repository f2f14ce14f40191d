/*
 * Renders the inventory as Prometheus text exposition: each metric family gets its HELP and TYPE
 * lines, then one sample per card or port with its labels quoted and escaped. Families are written
 * in a fixed order, each complete before the next. Cards whose read failed appear only in
 * scrape_error, port_info and link_up, so their missing series show as an error rather than as
 * zeros. State families are one-hot: one sample per possible state, 1 on the current one and 0 on
 * the rest.
 */
#include "operator/prometheus_text.h"

#include <utility>

namespace {

// The states the user configuration family lists; a card whose record_state is none of these gets
// 0 on all three.
constexpr const char* RECORD_STATES[] = {"valid", "erased", "invalid"};

// Every family here is a gauge; its header has to come before its samples.
void family_header(std::string& out, const char* name, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += " gauge\n";
}

using label = std::pair<const char*, std::string_view>;

// Writes name{k="v",...} value with the labels in the order given; first puts commas only between
// them. Example: one label card "0000:01:00.0" and value 1 give
// ostnet_link_up{card="0000:01:00.0"} 1.
void sample(std::string& out, const char* name, std::initializer_list<label> labels, int value) {
    out += name;
    out += '{';
    bool first = true;
    for (const label& l : labels) {
        if (!first)
            out += ',';
        first = false;
        out += l.first;
        out += "=\"";
        out += prometheus_label_value(l.second);
        out += '"';
    }
    out += "} ";
    out += std::to_string(value);
    out += '\n';
}

} // namespace

// Escapes the three characters a label value may not carry as they stand: backslash, double quote
// and newline; a"b becomes a\"b. The reserve is a lower bound, since each escape adds a byte.
std::string prometheus_label_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string prometheus_text(const std::vector<card_inventory>& cards, bool driver_loaded) {
    std::string out;
    family_header(out, "ostnet_driver_loaded",
                  "Whether the ostnet driver is loaded: 1 yes, 0 no (no card can be seen).");
    // A single sample with no labels.
    out += "ostnet_driver_loaded ";
    out += driver_loaded ? '1' : '0';
    out += '\n';

    family_header(out, "ostnet_scrape_error",
                  "Whether the port's card could not be read for this document: 1 its card's "
                  "series are missing, 0 read.");
    // One sample per port, so every series of a card that could not be read is flagged with 1.
    for (const card_inventory& c : cards)
        for (const port_inventory& p : c.ports)
            sample(out, "ostnet_scrape_error", {{"card", c.card}, {"interface", p.interface}},
                   c.read ? 0 : 1);

    family_header(out, "ostnet_card_info",
                  "Adapter card bound by the ostnet driver, with its chip, running and flashed "
                  "versions and identity; always 1.");
    // Texts left "" (no version record, versions not reported) go out as empty label values.
    for (const card_inventory& c : cards)
        if (c.read)
            sample(out, "ostnet_card_info",
                   {{"card", c.card},
                    {"chip", c.chip},
                    {"vendor_device", c.vendor_device},
                    {"firmware_version", c.firmware},
                    {"pxe_version", c.pxe},
                    {"flashed_firmware_version", c.flashed_firmware},
                    {"flashed_pxe_version", c.flashed_pxe},
                    {"serial_number", c.serial},
                    {"part_number", c.part_number}},
                   1);

    family_header(out, "ostnet_reboot_required",
                  "Whether the card runs other versions than its flash holds, so it needs a "
                  "restart to run what it was given: 1 yes, 0 no.");
    // reboot_required is optional: a card without a version record gets no sample rather than 0.
    for (const card_inventory& c : cards)
        if (c.read && c.reboot_required)
            sample(out, "ostnet_reboot_required", {{"card", c.card}}, *c.reboot_required ? 1 : 0);

    family_header(out, "ostnet_user_config_state",
                  "State of the card's user configuration record: 1 for the state it is in, 0 "
                  "for the others.");
    // record_state is a std::string, so the comparison with each name is by contents.
    for (const card_inventory& c : cards)
        if (c.read)
            for (const char* state : RECORD_STATES)
                sample(out, "ostnet_user_config_state", {{"card", c.card}, {"state", state}},
                       c.record_state == state ? 1 : 0);

    family_header(out, "ostnet_port_info",
                  "Adapter port bound by the ostnet driver, with its function's PCI address and "
                  "its index on the card; always 1.");
    // Label values are text, so the port index goes through to_string.
    for (const card_inventory& c : cards)
        for (const port_inventory& p : c.ports)
            sample(out, "ostnet_port_info",
                   {{"card", c.card},
                    {"interface", p.interface},
                    {"pci_slot", p.pci_slot},
                    {"port", std::to_string(p.port)}},
                   1);

    family_header(out, "ostnet_link_up",
                  "Whether the port has a link (its carrier): 1 up, 0 down.");
    for (const card_inventory& c : cards)
        for (const port_inventory& p : c.ports)
            sample(out, "ostnet_link_up", {{"card", c.card}, {"interface", p.interface}},
                   p.link_up ? 1 : 0);

    family_header(out, "ostnet_mac_address_state",
                  "The port's MAC address in the card's record: 1 for the state it is in (valid, "
                  "unset, zero, group or duplicate on this host), 0 for the others.");
    // Example: a port marked duplicate gives five samples, with 1 only on state="duplicate".
    for (const card_inventory& c : cards)
        if (c.read)
            for (const port_inventory& p : c.ports)
                for (const mac_state state : MAC_STATES)
                    sample(out, "ostnet_mac_address_state",
                           {{"card", c.card},
                            {"interface", p.interface},
                            {"state", mac_state_name(state)}},
                           p.mac_check == state ? 1 : 0);
    return out;
}
