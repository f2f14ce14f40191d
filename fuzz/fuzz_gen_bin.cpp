// Offline image generation from arbitrary firmware and PXE bytes and settings. The output never
// exceeds the largest flash image.
#include <cstdlib>
#include <cstring>

#include "layout/cfg.h"
#include "layout/flash_layout.h"
#include "fuzz_support.h"
#include "image/images.h"
#include "base/settings.h"

namespace {

void set_text(char* dst, size_t cap, const std::string& text) {
    // snprintf cuts the text to cap - 1 bytes and always terminates it when cap is nonzero.
    std::snprintf(dst, cap, "%s", text.c_str());
}

std::vector<uint8_t> make_file(fuzz::input_reader& in, uint32_t max_len) {
    // Lengths run up to max_len + 0xFF, so files somewhat larger than the maximum are generated
    // too.
    const size_t len = in.u32() % (max_len + 0x100);
    // The three pattern bytes are read in left-to-right order, because a braced list sequences its
    // elements.
    std::vector<uint8_t> bytes = fuzz::pattern_fill(len, {in.byte(), in.byte(), in.byte()});
    const uint8_t word_choice = in.byte() % 4;
    // A choice of 0 or a file shorter than 64 bytes keeps the pattern. A choice of 3 writes an
    // arbitrary word taken from the input.
    if (len >= 64 && word_choice != 0) {
        const uint32_t word = word_choice == 1   ? QX7_CHIP_GROUP
                              : word_choice == 2 ? QX3_CHIP_GROUP
                                                 : in.u32();
        std::memcpy(bytes.data() + CHIP_GROUP_OFFSET, &word, 4);
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::start_input();
    fuzz::input_reader in(data, size);

    const uint8_t flags = in.byte();
    // Port counts from 0 to 11 are tried, including 0.
    settings.port_cnts_of_card = in.byte() % 12;
    std::vector<uint8_t> fw = make_file(in, FW_BIN_MAX_SZ);
    std::vector<uint8_t> pxe = make_file(in, PXE_MAX_SZ);
    fuzz::mem_file fw_file(fw);
    fuzz::mem_file pxe_file(pxe);
    // The output file starts empty; the check at the end reads what do_gen_bin wrote to it.
    fuzz::mem_file out_file(nullptr, 0);

    if (flags & 1)
        set_text(settings.fw_bin, sizeof(settings.fw_bin), fw_file.path());
    if (flags & 2)
        set_text(settings.pxe_bin, sizeof(settings.pxe_bin), pxe_file.path());
    set_text(settings.out_bin_f, sizeof(settings.out_bin_f), out_file.path());
    set_text(settings.in_pci_speed, sizeof(settings.in_pci_speed), in.text(9));
    set_text(settings.in_mac_addr_p0, sizeof(settings.in_mac_addr_p0), in.text(29));
    if (flags & 4) {
        set_text(settings.vdp_sn, sizeof(settings.vdp_sn), in.text(32));
        // The valid field is set to the length of the text as it was stored after truncation,
        // never more than the buffer holds.
        settings.vdp_sn_valid = static_cast<int>(std::strlen(settings.vdp_sn));
    }
    if (flags & 8) {
        set_text(settings.vdp_pName, sizeof(settings.vdp_pName), in.text(32));
        settings.vdp_pName_valid = static_cast<int>(std::strlen(settings.vdp_pName));
    }
    set_text(settings.si_0, sizeof(settings.si_0), in.text(99));
    set_text(settings.led_str, sizeof(settings.led_str), in.text(99));
    set_text(settings.lldp_status_str, sizeof(settings.lldp_status_str), in.text(99));
    set_text(settings.wol_mode_str, sizeof(settings.wol_mode_str), in.text(99));
    set_text(settings.force_status_str, sizeof(settings.force_status_str), in.text(99));
    settings.verbose2 = (flags & 16) ? 1 : 0;
    // Arbitrary bytes rarely carry a trailer: with the override they still reach the stages
    // behind the content checks.
    settings.no_image_check = (flags & 32) ? 1 : 0;

    fuzz::run([&] { do_gen_bin(); });
    // Output larger than FW_BIN_MAX_SZ aborts the run, so the fuzzer records it as a crash.
    if (out_file.contents().size() > FW_BIN_MAX_SZ)
        std::abort();
    return 0;
}
