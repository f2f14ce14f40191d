#pragma once

#include "discovery/discovery.h"

// The per-device sequence for one port; max_valid_port_num bounds --ports.
void run_device_sequence(eth_dev* net_dev, int max_valid_port_num);

// The checks a pass makes before its first write (image sizes, chip group, CRC, setting texts,
// MAC range, the dump's output file), made for another port ahead of its pass: prints nothing
// when they pass; a refusal prints the port's line and the refusal and ends the run (255).
void check_pass_inputs(eth_dev* net_dev, int max_valid_port_num);
