// Image-file mode: the areas of a flash image held in memory stand in for an adapter's flash.
// Reads are served from the image. Writes are dropped, unless the run writes its image to an
// output file: then they change the image in memory as a card's flash would take them.
#include "flash/image_file.h"

#include <cstdio>
#include <cstring>

#include "base/exit.h"
#include "base/settings.h"
#include "flash/maintain.h"

namespace {

// Start-up gives the pseudo-port the device id of the image's chip group, so a QX3 image is
// read at QX3 offsets and every other image at the default ones.
const flash_layout& image_layout() {
    return fake_net_dev != nullptr ? port_layout(fake_net_dev) : QX7_LAYOUT;
}

// A dump (--dp) gets the area's bytes in its file, as a card's dump does.
int read_image_area(eth_dev* port, FLASH_PART partion, const char* out_bin_fname,
                    uint8_t* out_buf) {
    if (out_bin_fname == nullptr)
        return read_fake_file_eeprom_partion(port, partion, nullptr, out_buf);
    const auto area = area_of(image_layout(), partion);
    std::vector<uint8_t> data(area ? area->read_len : 0);
    const int got = read_fake_file_eeprom_partion(port, partion, nullptr, data.data());
    if (got <= 0)
        return got;
    return deliver_reply(data.data(), got, out_bin_fname, out_buf);
}

class image_file final : public flash_backend {
  public:
    int read(eth_dev* port, FLASH_PART partion, const char* out_bin_fname,
             uint8_t* out_buf) override {
        return read_image_area(port, partion, out_bin_fname, out_buf);
    }
    // Without an output file the image is never changed.
    int write(eth_dev*, FLASH_PART, const uint8_t*, int) override { return 0; }
};

class writable_image_file final : public flash_backend {
  public:
    int read(eth_dev* port, FLASH_PART partion, const char* out_bin_fname,
             uint8_t* out_buf) override {
        return read_image_area(port, partion, out_bin_fname, out_buf);
    }
    int write(eth_dev*, FLASH_PART partion, const uint8_t* data, int dlen) override {
        return write_image_area(partion, data, dlen);
    }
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

namespace {

// Whether the image reaches the end of the partition's area, so that a read of the partition
// returns it; false for a partition without an area.
bool image_holds_area(FLASH_PART partion) {
    const auto area = area_of(image_layout(), partion);
    if (!area)
        return false;
    // The buffer is the authority on what can be copied; the recorded length should match it.
    const uint64_t end = static_cast<uint64_t>(area->offset) + area->read_len;
    const uint64_t held = in_file_eeprom_len < 0 ? 0 : static_cast<uint64_t>(in_file_eeprom_len);
    return end <= held && end <= in_file_eeprom.size();
}

} // namespace

image_end image_end_against(const partion_area& area) {
    const size_t len = in_file_eeprom.size();
    if (len <= area.offset)
        return image_end::before_area;
    return len < static_cast<size_t>(area.offset) + area.read_len ? image_end::inside_area
                                                                 : image_end::past_area;
}

std::string image_length_beside_record(const partion_area& record) {
    char words[80];
    std::snprintf(words, sizeof words, "(%zu bytes; the record takes 0x%x-0x%x)",
                  in_file_eeprom.size(), record.offset, record.offset + record.read_len - 1);
    return words;
}

int read_fake_file_eeprom_partion(eth_dev*, FLASH_PART partion, const char*, uint8_t* out_buf) {
    const auto area = area_of(image_layout(), partion);
    if (!area) {
        std::printf("invalid partion: %d \n", static_cast<int>(partion));
        end_process(255);
    }

    if (!image_holds_area(partion)) {
        std::printf("above eeprom size: part:%d in-size:%d\n", static_cast<int>(partion),
                    in_file_eeprom_len);
        return 0;
    }

    if (out_buf != nullptr)
        std::memcpy(out_buf, in_file_eeprom.data() + area->offset, area->read_len);
    return static_cast<int>(area->read_len);
}

int write_image_area(FLASH_PART partion, const uint8_t* data, int dlen) {
    const auto area = area_of(image_layout(), partion);
    if (!area || dlen < 0 || (dlen > 0 && data == nullptr)) {
        std::printf("write to image: partition %d cannot be written\n", static_cast<int>(partion));
        return -22;
    }
    // The driver refuses a write larger than its partition; so does the image.
    if (static_cast<uint32_t>(dlen) > area->write_limit) {
        std::printf("write to image: %d bytes do not fit partition %d (at most %u)\n", dlen,
                    static_cast<int>(partion), area->write_limit);
        return -27;
    }
    // An image shorter than the write grows with erased flash, which is what a card holding the
    // short image has behind it.
    const size_t end = static_cast<size_t>(area->offset) + static_cast<size_t>(dlen);
    if (end > in_file_eeprom.size())
        in_file_eeprom.resize(end, 0xff);
    if (dlen > 0)
        std::memcpy(in_file_eeprom.data() + area->offset, data, static_cast<size_t>(dlen));
    in_file_eeprom_len = static_cast<int>(in_file_eeprom.size());
    return 0;
}

flash_backend& image_file_backend() {
    static image_file read_only;
    static writable_image_file writable;
    if (settings.eeprom_out[0] != '\0')
        return writable;
    return read_only;
}
