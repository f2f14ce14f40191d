// Firmware files: the CRC trailer operations on raw bytes, and the whole firmware write stage
// (CRC check, user configuration copy from the card, trailer redo) on an image-file port.
#include <cstdlib>
#include <cstring>

#include "layout/cfg.h"
#include "layout/flash_layout.h"
#include "fuzz_image_mode.h"
#include "fuzz_support.h"
#include "image/images.h"
#include "cli/qxupdate_tool.h"
#include "cli/device_sequence.h"
#include "base/settings.h"

namespace {

// A trailer verified and then stamped again over unchanged bytes comes back byte for byte.
void check_trailer_round_trip(const uint8_t* data, size_t size) {
    std::vector<uint8_t> buf(data, data + size);
    const int len = static_cast<int>(buf.size());
    if (check_crc(buf.data(), len) != 0)
        return;
    add_crc(buf.data(), len);
    if (std::memcmp(buf.data(), data, size) != 0)
        std::abort();
}

struct firmware_shape {
    size_t len;
    uint8_t bits;
};

std::vector<uint8_t> make_firmware(firmware_shape shape, const std::vector<uint8_t>& pattern) {
    std::vector<uint8_t> fw = fuzz::pattern_fill(shape.len, pattern);
    if (shape.len >= 64 && (shape.bits & 1)) {
        const uint32_t word = (shape.bits & 2) ? QX3_CHIP_GROUP : QX7_CHIP_GROUP;
        std::memcpy(fw.data() + CHIP_GROUP_OFFSET, &word, 4);
    }
    if (shape.len >= 512 && (shape.bits & 4)) {
        std::memset(fw.data() + CRC_OFFSET, 0, 8);
        add_crc(fw.data(), static_cast<int>(shape.len));
    }
    return fw;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::start_input();
    check_trailer_round_trip(data, size);

    fuzz::input_reader in(data, size);
    const uint8_t flags = in.byte();
    const size_t image_len = in.u32() % (FW_BIN_MAX_SZ + 16);
    firmware_shape shape;
    shape.len = in.u32() % (FW_BIN_MAX_SZ + 0x1000);
    shape.bits = in.byte();
    const std::vector<uint8_t> pattern = in.rest();
    std::vector<uint8_t> firmware = make_firmware(shape, pattern);

    fuzz::mem_file fw_file(firmware);
    fuzz::image_port port(fuzz::pattern_fill(image_len, pattern),
                          (flags & 1) ? QX3_1_PORT_DEV : QX7_4_PORT_DEV);
    std::snprintf(settings.fw_bin, sizeof(settings.fw_bin), "%s", fw_file.path().c_str());
    settings.overwrite_all_usr_cfg = (flags & 2) ? 1 : 0;
    settings.verbose3 = (flags & 4) ? 1 : 0;

    fuzz::run([&] { run_device_sequence(port.port(), 0); });
    return 0;
}
