// Image-file mode: the areas of a flash image held in memory stand in for an adapter's flash.
// Reads are served from the image; writes never reach it.
#include "flash/image_file.h"

#include <cstdio>
#include <cstring>

#include "base/exit.h"

namespace {

// Start-up gives the pseudo-port the device id of the image's chip group, so a QX3 image is
// read at QX3 offsets and every other image at the default ones.
const flash_layout& image_layout() {
    return fake_net_dev != nullptr ? port_layout(fake_net_dev) : QX7_LAYOUT;
}

class image_file final : public flash_backend {
  public:
    int read(eth_dev* port, FLASH_PART partion, const char* out_bin_fname,
             uint8_t* out_buf) override {
        return read_fake_file_eeprom_partion(port, partion, out_bin_fname, out_buf);
    }
    // Image files are never changed.
    int write(eth_dev*, FLASH_PART, const uint8_t*, int) override { return 0; }
};

} // namespace

eth_dev* fake_net_dev = nullptr;
std::vector<uint8_t> in_file_eeprom;
int in_file_eeprom_len = 0;

void reset_image_file() {
    fake_net_dev = nullptr;
    in_file_eeprom.clear();
    in_file_eeprom_len = 0;
}

bool is_image_file_port(const eth_dev* eth_dev) {
    return fake_net_dev != nullptr && eth_dev == fake_net_dev;
}

int read_fake_file_eeprom_partion(eth_dev*, FLASH_PART partion, const char*, uint8_t* out_buf) {
    const auto area = area_of(image_layout(), partion);
    if (!area) {
        std::printf("invalid partion: %d \n", static_cast<int>(partion));
        end_process(255);
    }

    // The buffer is the authority on what can be copied; the recorded length should match it.
    const uint64_t end = static_cast<uint64_t>(area->offset) + area->read_len;
    const uint64_t held = in_file_eeprom_len < 0 ? 0 : static_cast<uint64_t>(in_file_eeprom_len);
    if (end > held || end > in_file_eeprom.size()) {
        std::printf("above eeprom size: part:%d in-size:%d\n", static_cast<int>(partion),
                    in_file_eeprom_len);
        return 0;
    }

    if (out_buf != nullptr)
        std::memcpy(out_buf, in_file_eeprom.data() + area->offset, area->read_len);
    return static_cast<int>(area->read_len);
}

flash_backend& image_file_backend() {
    static image_file backend;
    return backend;
}
