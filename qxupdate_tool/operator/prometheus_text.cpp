#include "operator/prometheus_text.h"

#include <utility>

namespace {

constexpr const char* RECORD_STATES[] = {"valid", "erased", "invalid"};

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

std::string prometheus_text(const std::vector<port_inventory>& ports) {
    std::string out;
    family_header(out, "ostnet_port_info",
                  "Adapter port bound by the ostnet driver, with its card's chip, versions and "
                  "identity; always 1.");
    for (const port_inventory& p : ports)
        sample(out, "ostnet_port_info",
               {{"interface", p.interface},
                {"pci_address", p.pci_address},
                {"chip", p.chip},
                {"vendor_device", p.vendor_device},
                {"firmware_version", p.firmware},
                {"pxe_version", p.pxe},
                {"serial_number", p.serial},
                {"part_number", p.part_number}},
               1);

    family_header(out, "ostnet_user_config_state",
                  "State of the card's user configuration record: 1 for the state it is in, 0 "
                  "for the others.");
    for (const port_inventory& p : ports)
        for (const char* state : RECORD_STATES)
            sample(out, "ostnet_user_config_state", {{"interface", p.interface}, {"state", state}},
                   p.record_state == state ? 1 : 0);

    family_header(out, "ostnet_link_up",
                  "Whether the port has a link (its carrier): 1 up, 0 down.");
    for (const port_inventory& p : ports)
        sample(out, "ostnet_link_up", {{"interface", p.interface}}, p.link_up ? 1 : 0);
    return out;
}
