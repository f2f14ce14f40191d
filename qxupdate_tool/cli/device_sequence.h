#pragma once

#include "discovery/discovery.h"

// The per-device sequence for one port; max_valid_port_num bounds --ports.
void run_device_sequence(eth_dev* net_dev, int max_valid_port_num);
