#pragma once

// The monitoring inventory of the adapter ports as a text file for a metrics collector: one
// identity series per port and gauges for its user configuration record and its link. Only
// formatting here, over what port_inventory read, so every case can be checked on prepared data.

#include <string>
#include <string_view>
#include <vector>

#include "operator/port_inventory.h"

// The whole document, families in a fixed order, ports in the order given.
std::string prometheus_text(const std::vector<port_inventory>& ports);

// A label value as it goes between the double quotes: backslash, double quote and line feed
// escaped, every other byte as it is.
std::string prometheus_label_value(std::string_view text);
