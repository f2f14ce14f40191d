// Image files used in place of flash: every partition read and every report over arbitrary
// image bytes.
#include <cstring>

#include "layout/cfg.h"
#include "layout/flash_layout.h"
#include "fuzz_image_mode.h"
#include "fuzz_support.h"
#include "flash/flash_port.h"
#include "flash/maintain.h"
#include "report/reports.h"
#include "base/settings.h"

namespace {

// The image: a length, a fill pattern, and raw bytes laid over the two records the reports
// decode, so the interesting fields are reached without megabytes of input.
std::vector<uint8_t> make_image(fuzz::input_reader& in, bool qx3) {
    const size_t len = in.u32() % (FW_BIN_MAX_SZ + 16);
    std::vector<uint8_t> image = fuzz::pattern_fill(len, {0xff});
    const std::vector<uint8_t> raw = in.rest();
    const flash_layout& layout = qx3 ? QX3_LAYOUT : QX7_LAYOUT;
    const size_t spots[] = {layout.ucfg_off, layout.cfg_off, 0};
    for (size_t spot : spots)
        for (size_t i = 0; i < raw.size() && spot + i < image.size(); ++i)
            image[spot + i] = raw[i];
    return image;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::start_input();
    fuzz::input_reader in(data, size);
    const uint8_t flags = in.byte();
    const int partion = static_cast<int8_t>(in.byte());
    const bool qx3 = flags & 1;
    fuzz::image_port port(make_image(in, qx3), qx3 ? QX3_1_PORT_DEV : QX7_4_PORT_DEV);

    std::vector<uint8_t> buf(PXE_MAX_SZ + FW_MAX_SZ, 0);
    fuzz::run([&] {
        read_flash_partion(port.port(), static_cast<FLASH_PART>(partion), nullptr, buf.data());
    });

    eth_dev* p = port.port();
    fuzz::run([&] { do_dump_ucfg_mac_sn(p); });
    fuzz::run([&] { do_dump_partion1(p); });
    fuzz::run([&] { do_dump_ucfg_si(p); });
    fuzz::run([&] { do_show_sn_pn(p, 1, 1); });
    fuzz::run([&] { do_dump_ucfg_lldp(p); });
    fuzz::run([&] { do_dump_ucfg_wol(p); });
    fuzz::run([&] { do_show_pName(p, 1); });
    fuzz::run([&] { do_show_mac(p, 1); });
    fuzz::run([&] { do_dump_ucfg_pack_id(p); });
    fuzz::run([&] { do_dump_ucfg_force_state(p); });
    return 0;
}
