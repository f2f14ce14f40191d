#pragma once

#include "discovery.h"

// Runs the whole tool on an argument vector and gives the exit status; every way the process
// ends, deep failures included, comes back here as a status.
int qxupdate_main(int argc, char** argv);

// The per-device sequence for one port; max_valid_port_num bounds --ports.
void run_device_sequence(eth_dev* net_dev, int max_valid_port_num);
