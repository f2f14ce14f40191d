// Offline generation of a whole flash image from a firmware file, an optional PXE option ROM
// and the user settings of the command line, without any adapter.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>

#include "base/file_io.h"
#include "layout/cfg.h"
#include "discovery/discovery.h"
#include "base/exit.h"
#include "base/failure.h"
#include "layout/flash_layout.h"
#include "image/images.h"
#include "flash/maintain.h"
#include "record/setters.h"
#include "base/settings.h"
#include "record/ucfg.h"

namespace {

std::optional<generated_image> last_image;


static_assert(UCFG_MAX_SZ == QX3_UCFG_MAX_SZ, "both layouts give the record a 4 KiB area");

// One buffer for the life of the process, large enough for the largest layout. The files are
// read straight into their places in it, and each generation writes every byte before the
// output, so it is not cleared when allocated.
uint8_t* image_buffer() {
    static const std::unique_ptr<uint8_t[]> buf(new uint8_t[FW_BIN_MAX_SZ]);
    return buf.get();
}

// No adapter is looked at in this mode, so the firmware file itself says which chip the image
// is for. Only the QX3 word selects the QX3 layout; anything else is built as a QX7 image and
// left to the chip check.
uint32_t target_chip_group(uint32_t word) {
    return word == QX3_CHIP_GROUP ? QX3_CHIP_GROUP : QX7_CHIP_GROUP;
}

// Files without a chip-group word predate it and were all built for QX7.
bool chip_accepted(uint32_t word, uint32_t group) {
    return word == group || (group == QX7_CHIP_GROUP && word == 0);
}

// The record starts with the erased MAC rows the buffer would give it.
ucfg_mac_sn fresh_record() {
    ucfg_mac_sn rec;
    std::memset(&rec, 0xff, sizeof(rec));
    ucfg_mac_sn_reset(&rec);
    return rec;
}

// Erased flash behind the firmware file, and the fresh record wherever the file does not reach:
// a file that ends inside the record covers only its head.
void erase_behind_firmware(uint8_t* image, size_t fw_len, uint32_t ucfg_off,
                           const ucfg_mac_sn& fresh) {
    std::fill(image + fw_len, image + FW_BIN_MAX_SZ, 0xff);
    const size_t rec_end = ucfg_off + sizeof(fresh);
    if (fw_len >= rec_end)
        return;
    const size_t from = std::max<size_t>(fw_len, ucfg_off);
    std::memcpy(image + from, reinterpret_cast<const uint8_t*>(&fresh) + (from - ucfg_off),
                rec_end - from);
}

bool fits(const char* kind, const char* name, size_t len, uint32_t room, const char* area) {
    if (len <= room)
        return true;
    std::printf("%s file %s is %zu bytes, larger than the %u bytes of the %s\n", kind, name, len,
                room, area);
    return false;
}

bool content_accepted(const char* kind, const char* name, const std::string& fault) {
    if (fault.empty() || settings.no_image_check)
        return true;
    std::printf("%s\n", image_check_refusal(kind, name, fault).c_str());
    return false;
}

// A text the card cannot run at would be stored as it is and leave the link untrained, and a
// text matched only in part (x4 for four lanes) would silently keep the defaults.
bool pci_speed_accepted() {
    int gen = 0;
    int lanes = 0;
    if (settings.in_pci_speed[0] == '\0' || parse_pci_speed(settings.in_pci_speed, &gen, &lanes))
        return true;
    std::printf("--pci %s: give gen<N> or gen<N>x<M>, N from 1 to 6, M one of 1, 2, 4, 8, 16\n",
                settings.in_pci_speed);
    return false;
}

// A MAC address for a port the chip does not have would be stored all the same.
bool port_count_accepted(uint32_t group) {
    const bool qx3 = group == QX3_CHIP_GROUP;
    const int most = qx3 ? 1 : 4;
    if (settings.port_cnts_of_card >= 1 && settings.port_cnts_of_card <= most)
        return true;
    if (qx3)
        std::printf("--ports %d: a QX3 image is for a card of 1 port; give --ports 1\n",
                    settings.port_cnts_of_card);
    else
        std::printf("--ports %d: a QX7 image is for a card of 1 to 4 ports; give --ports 1 to 4\n",
                    settings.port_cnts_of_card);
    return false;
}

// The PCI link speed lives in the configuration record, whose checksum must be redone after
// the edit; the checksum covers the length the record claims, in the buffer as it stands.
void apply_pci_speed(uint8_t* cfg) {
    int gen = 3;
    int lanes = 8;
    parse_pci_speed(settings.in_pci_speed, &gen, &lanes);

    net_config rec;
    std::memcpy(&rec, cfg, sizeof(rec));
    rec.pci.pci_lanes = static_cast<uint8_t>(lanes);
    rec.pci.pci_gen_speed = static_cast<uint8_t>(gen);
    if (trace2())
        std::printf("gen%dX%d\n", gen, lanes);
    rec.csum = 0;
    std::memcpy(cfg, &rec, sizeof(rec));
    rec.csum = crxsum(cfg, rec.len);
    std::memcpy(cfg + offsetof(net_config, csum), &rec.csum, sizeof(rec.csum));
}

void apply_user_settings(ucfg_mac_sn* rec) {
    if (settings.in_mac_addr_p0[0] != '\0')
        mac_batch_set(rec, settings.in_mac_addr_p0, settings.port_cnts_of_card);
    if (settings.vdp_sn_valid >= 0)
        sn_pn_set(rec, settings.vdp_sn, 1);
    if (settings.vdp_pn_valid >= 0)
        sn_pn_set(rec, settings.vdp_pn, 0);
    if (settings.vdp_pName_valid >= 0)
        pName_set(rec, settings.vdp_pName);
    cfg_si_batch_set(rec);
    cfg_led_batch_set(rec);
    cfg_lldp_batch_set(rec);
    cfg_wol_batch_set(rec);
    cfg_force_state_batch_set(rec);
}

} // namespace

bool parse_pci_speed(const char* text, int* gen, int* lanes) {
    if (std::strncmp(text, "gen", 3) != 0 || text[3] < '1' || text[3] > '6')
        return false;
    const int n = text[3] - '0';
    const char* rest = text + 4;
    int m = 8;
    if (*rest == 'x') {
        static const char* const widths[] = {"1", "2", "4", "8", "16"};
        const char* const* found =
            std::find_if(std::begin(widths), std::end(widths),
                         [&](const char* w) { return std::strcmp(rest + 1, w) == 0; });
        if (found == std::end(widths))
            return false;
        m = std::atoi(*found);
    } else if (*rest != '\0') {
        return false;
    }
    *gen = n;
    *lanes = m;
    return true;
}

std::optional<generated_image> last_generated_image() {
    return last_image;
}

void forget_generated_image() {
    last_image.reset();
}

int do_gen_bin() {
    if (settings.port_cnts_of_card == 0) {
        std::printf("please set numbers of ports by -ports <num-ports>\n");
        return -1;
    }
    if (!pci_speed_accepted())
        return -1;
    const ucfg_mac_sn fresh = fresh_record();

    if (settings.fw_bin[0] == '\0') {
        std::printf("please input fw.bin\n");
        end_process(255, failure_code::usage);
    }
    uint8_t* image = image_buffer();
    size_t fw_size = 0;
    std::string why;
    const size_t fw_len = read_file_into(settings.fw_bin, image, FW_BIN_MAX_SZ, &fw_size, &why);
    if (fw_len == 0) {
        std::printf("canot' read %s\n", settings.fw_bin);
        report_file_reason(settings.fw_bin, why);
        return -1;
    }

    const uint32_t word = chip_group_word(image, fw_len);
    const uint32_t group = target_chip_group(word);
    const flash_layout& layout = layout_for_chip_group(group);
    if (!chip_accepted(word, group)) {
        std::printf("fw bin is not for %s !\n", group == QX7_CHIP_GROUP ? "QX7" : "QX3");
        return -1;
    }
    if (!port_count_accepted(group))
        return -1;
    if (!fits("firmware", settings.fw_bin, fw_size, layout.full_len, "image"))
        return -1;
    // The firmware file is checked as a flash write checks it: the image is meant to be flashed.
    if (!content_accepted("firmware", settings.fw_bin, firmware_file_fault(image, fw_len)))
        return -1;
    const int crc_state = check_crc(image, static_cast<int>(fw_len));
    if (crc_state == -1) {
        std::printf("file crc error\n");
        return -1;
    }
    erase_behind_firmware(image, fw_len, layout.ucfg_off, fresh);
    uint32_t out_len = std::max(layout.default_len, static_cast<uint32_t>(fw_len));

    if (settings.pxe_bin[0] != '\0') {
        size_t pxe_size = 0;
        const size_t pxe_len = read_file_into(settings.pxe_bin, image + layout.pxe_off,
                                              layout.pxe_max, &pxe_size, &why);
        if (pxe_len == 0) {
            std::printf("canot' read %s\n", settings.pxe_bin);
            report_file_reason(settings.pxe_bin, why);
            return -1;
        }
        if (!fits("PXE", settings.pxe_bin, pxe_size, layout.pxe_max, "PXE area"))
            return -1;
        if (!content_accepted("PXE", settings.pxe_bin,
                              pxe_file_fault(image + layout.pxe_off, pxe_len)))
            return -1;
        out_len = layout.full_len;
    }

    if (settings.in_pci_speed[0] != '\0')
        apply_pci_speed(image + layout.cfg_off);

    // The setters work on a copy that goes back in place; nothing else touches the area.
    ucfg_mac_sn rec;
    std::memcpy(&rec, image + layout.ucfg_off, sizeof(rec));
    apply_user_settings(&rec);
    if (ucfg_mac_sn_dirty) {
        // A record copied from the firmware file may lack the magic, and not every setter
        // stamps it.
        rec.magic = MAC_SN_MAGIC;
        out_len = std::max(out_len, layout.ucfg_off + UCFG_MAX_SZ);
    }
    std::memcpy(image + layout.ucfg_off, &rec, sizeof(rec));
    // The file's trailer described the file; the image, with the PXE file, the PCI speed and the
    // record in it, gets one of its own, so that it is flashed as the file would have been.
    if (crc_state == 0)
        add_crc(image, static_cast<int>(out_len));

    if (write_to_file(image, static_cast<int>(out_len), settings.out_bin_f) < 0)
        return -1;
    std::printf("gen bin: %s %d bytes\n", settings.out_bin_f, static_cast<int>(out_len));
    last_image = generated_image{settings.out_bin_f, static_cast<int>(out_len)};
    return 0;
}
