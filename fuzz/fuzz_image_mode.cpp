/*
 * The constructor builds a one-node device chain whose next points to itself, moves the image into
 * the tool's image-file globals and sets fake_net_dev. The destructor clears all three.
 */
#include "fuzz_image_mode.h"

#include <cstring>

#include "flash/image_file.h"
#include "flash/maintain.h"

namespace fuzz {

image_port::image_port(std::vector<uint8_t> image, uint16_t ddevice) {
    std::strcpy(node_.net_dev.name, "fake");
    node_.net_dev.vendor = OSTREL_VENDOR_ID;
    node_.net_dev.ddevice = ddevice;
    node_.net_dev.port_id = 0;
    node_.next = &node_;
    in_file_eeprom = std::move(image);
    // The length is narrowed to int, so it only holds sizes up to INT_MAX.
    in_file_eeprom_len = static_cast<int>(in_file_eeprom.size());
    fake_net_dev = &node_.net_dev;
}

image_port::~image_port() {
    fake_net_dev = nullptr;
    in_file_eeprom.clear();
    in_file_eeprom_len = 0;
}

} // namespace fuzz
