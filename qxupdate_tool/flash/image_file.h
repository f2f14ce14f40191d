#pragma once

#include "discovery/discovery.h"

// True for the pseudo-port of image-file mode, whose requests are served from the image in
// memory instead of going to a driver.
bool is_image_file_port(const eth_dev* eth_dev);
