#pragma once

// Sets up the image-file pseudo-port the way start-up does, over an image held in memory.

#include <cstdint>
#include <vector>

#include "discovery/discovery.h"

namespace fuzz {

class image_port {
  public:
    image_port(std::vector<uint8_t> image, uint16_t ddevice);
    ~image_port();
    image_port(const image_port&) = delete;
    image_port& operator=(const image_port&) = delete;
    eth_dev* port() { return &node_.net_dev; }

  private:
    dev node_{};
};

} // namespace fuzz
