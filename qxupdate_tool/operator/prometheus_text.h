#pragma once

// The monitoring inventory as a text file for a metrics collector. The card's own facts (chip,
// versions, record, restart pending) are one series per card, labelled with the card's PCI
// address; the port's (link, MAC address, whether it could be read) one per port, with the card
// label as well, so either can be joined to the other. Only formatting here, over what
// port_inventory read, so every case can be checked on prepared data.

#include <string>
#include <string_view>
#include <vector>

#include "operator/port_inventory.h"

// The whole document, families in a fixed order, cards and ports in the order given. A card
// that was not read has only its ports' identity, link and scrape error series.
std::string prometheus_text(const std::vector<card_inventory>& cards, bool driver_loaded);

// A label value as it goes between the double quotes: backslash, double quote and line feed
// escaped, every other byte as it is.
std::string prometheus_label_value(std::string_view text);
