// The fixed order of stages one run applies to every selected port.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "layout/cfg.h"
#include "base/exit.h"
#include "base/pass_stage.h"
#include "base/stdout_capture.h"
#include "image/images.h"
#include "json/json_account.h"
#include "flash/card_lock.h"
#include "flash/flash_port.h"
#include "flash/maintain.h"
#include "operator/pass_writes.h"
#include "cli/device_sequence.h"
#include "report/reports.h"
#include "record/setters.h"
#include "base/settings.h"
#include "record/ucfg.h"

namespace {

// -m is parsed into this buffer on every pass; it is not cleared between passes.
uint8_t mac_addr[8];

// The image files of a pass, read and checked before its first write.
struct pass_images {
    std::optional<std::vector<uint8_t>> pxe;
    std::optional<std::vector<uint8_t>> firmware;
    // check_crc's result on the firmware file, whose trailer it leaves zeroed for add_crc.
    int firmware_crc = 1;
};

constexpr const char* DUMP_FAILED = "read flash dump_para failed ";

[[noreturn]] void fail(const char* line) {
    std::printf("%s\n", line);
    end_process(255);
}

// A name of fewer than two characters does not count as a file name.
bool names_file(const char* name) {
    return std::strlen(name) >= 2;
}

// Images larger than the area they go to are refused before anything is written: the driver
// would otherwise program past the end of the flash or into the next area.
void check_image_fits(const char* kind, const char* name, size_t len, uint32_t room) {
    if (len <= room)
        return;
    std::printf("%s file %s is %zu bytes, larger than the %u bytes this adapter has for it\n", kind,
                name, len, room);
    end_process(255);
}

// Every port's layout has these areas.
partion_area port_area(const eth_dev* net_dev, FLASH_PART partion) {
    return *area_of(port_layout(net_dev), partion);
}

uint32_t firmware_room(const eth_dev* net_dev) {
    return port_area(net_dev, PART_FW).write_limit;
}

uint32_t pxe_room(const eth_dev* net_dev) {
    return port_area(net_dev, IPXE).write_limit;
}

// Where the user configuration area lies in a firmware image of the port's own layout.
uint32_t firmware_ucfg_offset(const eth_dev* net_dev) {
    return port_area(net_dev, PART_MAC_ADDR).offset;
}

std::vector<uint8_t> read_image_or_fail(const char* name) {
    std::string why;
    auto image = read_file(name, &why);
    if (!image) {
        std::printf("canot' read %s\n", name);
        report_file_reason(name, why);
        end_process(255);
    }
    return std::move(*image);
}

void write_pxe(const std::vector<uint8_t>& image, pass_writes& writes) {
    if (writes.write_pxe(image) != 0)
        fail("write PXE to flash failed ");
}

// Copies the port's current user configuration into the image, at the user configuration area
// of the port's own layout, so that a firmware update keeps MACs, serial number and settings.
// Gives the number of bytes copied.
size_t keep_user_configuration(eth_dev* net_dev, std::vector<uint8_t>& image) {
    const uint32_t ucfg_off = firmware_ucfg_offset(net_dev);
    if (image.size() <= ucfg_off + MAC_SN_PRE_LEN - 1)
        return 0;
    uint8_t macsn[sizeof(ucfg_mac_sn)] = {};
    // The read fills a buffer of the partition's full request size.
    std::vector<uint8_t> reply(static_cast<size_t>(partion_max_sz(PART_MAC_ADDR)), 0);
    // Anything but a whole record would put zeros or a partial record into the image and so
    // erase the card's MACs and serial number with the firmware update.
    if (read_flash_partion(net_dev, PART_MAC_ADDR, nullptr, reply.data()) !=
        static_cast<int>(sizeof(macsn))) {
        std::fputs("io eeprom error!", stdout);
        end_process(255);
    }
    std::memcpy(macsn, reply.data(), sizeof(macsn));
    // A file that ends inside the area receives only the bytes that fit.
    const size_t room = image.size() - ucfg_off;
    const size_t copied = room < sizeof(macsn) ? room : sizeof(macsn);
    std::memcpy(image.data() + ucfg_off, macsn, copied);
    if (trace3())
        buf_dump("xx", macsn, sizeof(macsn));
    return copied;
}

void write_firmware(eth_dev* net_dev, std::vector<uint8_t> image, int crc_state,
                    pass_writes& writes) {
    const int len = static_cast<int>(image.size());
    firmware_prep prep;
    prep.file = settings.fw_bin;
    prep.ucfg_off = firmware_ucfg_offset(net_dev);
    prep.reaches_ucfg = image.size() > prep.ucfg_off + MAC_SN_PRE_LEN - 1;
    prep.crc_state = crc_state;
    if (!settings.overwrite_all_usr_cfg)
        prep.kept = keep_user_configuration(net_dev, image);
    if (prep.crc_state == 0)
        add_crc(image.data(), len);
    if (writes.write_firmware(image, prep) != 0)
        fail("write Firmware to flash faile ");
}

void apply_si_option(eth_dev* net_dev, ucfg_mac_sn* cfg_cur) {
    struct si txsi[4] = {};
    const int lanes = str_2_si_v2(settings.si_str, txsi);
    if (lanes == 1)
        do_si_set(net_dev->port_id, cfg_cur, txsi[0].tx_eq_main, txsi[0].tx_eq_pre,
                  txsi[0].tx_eq_post, txsi[0].boost);
    else
        do_si_set_25_40g(net_dev->port_id, cfg_cur, txsi[0], txsi[1], txsi[2], txsi[3]);
}

void apply_settings(eth_dev* net_dev, ucfg_mac_sn* cfg_cur) {
    if (settings.si_str[0] != '\0')
        apply_si_option(net_dev, cfg_cur);
    cfg_si_batch_set(cfg_cur);

    cfg_led_batch_set(cfg_cur);
    cfg_lldp_batch_set(cfg_cur);
    cfg_wol_batch_set(cfg_cur);
    cfg_pack_id_batch_set(cfg_cur);
    cfg_force_state_batch_set(cfg_cur);

    if (settings.in_mac_addr[0] != '\0') {
        if (str_2_mac(settings.in_mac_addr, mac_addr) != 0) {
            std::printf("invalid mac-addr:[%s]\n", settings.in_mac_addr);
            end_process(255);
        }
        mac_set(cfg_cur, net_dev->port_id, mac_addr);
    }

    if (settings.in_an_en != -1 || settings.in_link_traing != -1 || settings.in_fec != -1)
        lane_misc_set(cfg_cur, net_dev->port_id, settings.in_an_en, settings.in_link_traing,
                      settings.in_fec);

    if (settings.vdp_pn_valid >= 0)
        sn_pn_set(cfg_cur, settings.vdp_pn, 0);
    if (settings.vdp_sn_valid >= 0)
        sn_pn_set(cfg_cur, settings.vdp_sn, 1);
    if (settings.vdp_pName_valid >= 0)
        pName_set(cfg_cur, settings.vdp_pName);
}

// Hands what the reports read to the run's account, also when a report ends the run.
class report_reads_to_account {
  public:
    ~report_reads_to_account() { json_note_report_reads(take_report_reads()); }
};

void run_reports(eth_dev* net_dev) {
    report_reads_to_account account;
    if (settings.dump_ucfg_mac_sn)
        do_dump_ucfg_mac_sn(net_dev);
    if (settings.dump_cfg_partion1)
        do_dump_partion1(net_dev);
    if (settings.show_si)
        do_dump_ucfg_si(net_dev);
    if (settings.show_sn || settings.show_pn)
        do_show_sn_pn(net_dev, settings.show_sn, settings.show_pn);
    if (settings.show_lldp)
        do_dump_ucfg_lldp(net_dev);
    if (settings.show_wol)
        do_dump_ucfg_wol(net_dev);
    if (settings.show_pName)
        do_show_pName(net_dev, settings.show_pName);
    if (settings.show_mac)
        do_show_mac(net_dev, settings.show_mac);
    if (settings.show_pack_id)
        do_dump_ucfg_pack_id(net_dev);
    if (settings.show_force_state)
        do_dump_ucfg_force_state(net_dev);
}

void show_firmware_version(eth_dev* net_dev) {
    fw_version fw_ver;
    std::memset(&fw_ver, 0, sizeof(fw_ver));
    if (get_fw_version(net_dev, &fw_ver) != 0) {
        std::printf(" show fw version not supported!\n");
        json_note_fw_version(nullptr);
        return;
    }
    json_note_fw_version(&fw_ver);
    std::printf(" FW\t: %s\n", fw_version_text(fw_ver.cur_fw_version).c_str());
    std::printf(" PXE\t: %s\n", pxe_version_text(fw_ver.cur_pxe_version).c_str());
    // What the flash holds runs after the card restarts; the driver gives 0 for a part it
    // does not know.
    const uint32_t fw = fw_ver.availble_fw_version;
    const uint32_t pxe = fw_ver.availble_pxe_version;
    std::printf(" Flashed\t: FW %s, PXE %s\n", fw != 0 ? fw_version_text(fw).c_str() : "-",
                pxe != 0 ? pxe_version_text(pxe).c_str() : "-");
}

void dump_partition(eth_dev* net_dev) {
    const int dumped = read_flash_partion(net_dev, static_cast<FLASH_PART>(settings.dump_para),
                                          settings.out_bin_f, nullptr);
    // An empty reply (an identifier the card has no area for) writes no file either.
    if (dumped <= 0)
        fail(DUMP_FAILED);
    json_note_dump(settings.dump_para, settings.out_bin_f, dumped);
}

// The dump, the reports and the version write no flash. Once the pass has written, the record
// it changed must still be saved: an erase or a firmware write without it would leave the card
// without its MACs and serial number. Such a failure has printed its message where it stood; the
// pass skips the rest of these stages, saves, and then ends with the failure's status.
std::optional<process_exit> run_reading_stages(eth_dev* net_dev, const pass_writes& writes) {
    try {
        if (settings.dump_para > 0)
            dump_partition(net_dev);
        note_pass_stage(pass_stage::reading);
        run_reports(net_dev);
        if (settings.show_version)
            show_firmware_version(net_dev);
    } catch (const process_exit& failure) {
        if (!writes.has_written())
            throw;
        return failure;
    }
    return std::nullopt;
}

// --mac-p0: the addresses of every port of the card, from port 0's.
void set_port_macs(ucfg_mac_sn* cfg, int max_valid_port_num) {
    if (settings.in_mac_addr_p0[0] == '\0')
        return;
    if (settings.port_cnts_of_card < 1 || settings.port_cnts_of_card > max_valid_port_num) {
        std::printf("ports param is must 1 to %d \n", max_valid_port_num);
        end_process(255);
    }
    mac_batch_set(cfg, settings.in_mac_addr_p0, settings.port_cnts_of_card);
}

// Runs a stage's setters on a scratch record, before the pass writes anything, for the values
// they refuse: a refused value then ends the run with its own message while the card is still
// as it was. What the setters print on the way is shown only when they refuse something; the
// stage itself prints it again when it runs.
template <typename Stage>
void rehearse(Stage stage) {
    const int dirty = ucfg_mac_sn_dirty;
    ucfg_mac_sn scratch;
    std::memset(&scratch, 0, sizeof(scratch));
    stdout_capture held;
    try {
        stage(&scratch);
    } catch (const process_exit&) {
        const std::string said = held.release();
        std::fputs(said.c_str(), stdout);
        throw;
    }
    ucfg_mac_sn_dirty = dirty;
}

std::vector<uint8_t> read_pxe_checked(const eth_dev* net_dev) {
    std::vector<uint8_t> image = read_image_or_fail(settings.pxe_bin);
    check_image_fits("PXE", settings.pxe_bin, image.size(), pxe_room(net_dev));
    return image;
}

// A firmware file built for the other chip, or no firmware at all (an option ROM given to -f),
// would leave the card without working firmware.
void read_firmware_checked(const eth_dev* net_dev, pass_images& images) {
    std::vector<uint8_t> image = read_image_or_fail(settings.fw_bin);
    check_image_fits("firmware", settings.fw_bin, image.size(), firmware_room(net_dev));
    const flash_layout& layout = port_layout(net_dev);
    if (!firmware_fits_chip_group(image.data(), image.size(), layout.chip_group))
        fail(("fw bin is not for " + std::string(layout.chip) + " !").c_str());
    images.firmware_crc = check_crc(image.data(), static_cast<int>(image.size()));
    if (images.firmware_crc == -1)
        fail("file crc error");
    images.firmware = std::move(image);
}

// A dump that cannot produce its file is refused before the pass writes anything: an identifier
// the request functions refuse, or an output name where no file can be made. Found only after an
// erase or a firmware write, the failure would leave the pass's record to be saved on the way out.
void check_dump_request() {
    if (settings.dump_para == -1)
        return;
    if (settings.dump_para < 1 || settings.dump_para > PART_MAX)
        fail(DUMP_FAILED);
    const int error = output_file_error(settings.out_bin_f);
    if (error != 0) {
        errno = error;
        std::perror("save faild!\n");
        fail(DUMP_FAILED);
    }
}

// Everything the pass was given is checked before its first write, in the order of the stages
// that use it, so that a refused value or file leaves the card untouched: the MAC texts and
// port count, the image files, every setting text, the dump request.
pass_images check_inputs(eth_dev* net_dev, int max_valid_port_num) {
    rehearse([&](ucfg_mac_sn* cfg) { set_port_macs(cfg, max_valid_port_num); });
    pass_images images;
    if (names_file(settings.pxe_bin))
        images.pxe = read_pxe_checked(net_dev);
    if (names_file(settings.fw_bin))
        read_firmware_checked(net_dev, images);
    rehearse([&](ucfg_mac_sn* cfg) { apply_settings(net_dev, cfg); });
    check_dump_request();
    return images;
}

} // namespace

void check_pass_inputs(eth_dev* net_dev, int max_valid_port_num) {
    stdout_capture held;
    try {
        (void)check_inputs(net_dev, max_valid_port_num);
    } catch (const process_exit&) {
        const std::string said = held.release();
        // Said as the card's own pass would say it.
        json_note_port(net_dev);
        std::printf("%s port%d\n", net_dev->name, net_dev->port_id);
        std::fputs(said.c_str(), stdout);
        throw;
    }
}

void run_device_sequence(eth_dev* net_dev, int max_valid_port_num) {
    std::printf("%s port%d\n", net_dev->name, net_dev->port_id);
    note_pass_stage(pass_stage::reading);
    json_note_port(net_dev);
    pass_images images = check_inputs(net_dev, max_valid_port_num);
    pass_writes writes(net_dev, images.firmware ? std::optional<size_t>(images.firmware->size())
                                                : std::nullopt);
    // Held until the pass ends, so no other run loads or saves this card's record meanwhile.
    std::optional<card_lock> card;
    if (pass_writes_card(net_dev))
        card.emplace(net_dev);
    writes.check_restore_identity();

    if (settings.do_reset_cfg) {
        if (writes.erase_record() != 0)
            fail("do_reset_cfg failed ");
    }

    ucfg_mac_sn cfg_cur;
    std::memset(&cfg_cur, 0, sizeof(cfg_cur));
    ucfg_mac_sn as_stored;
    if (load_mac_sn_as_stored(net_dev, &cfg_cur, &as_stored) != 0)
        fail("canot load mac-sn from flash");
    json_note_record_loaded(as_stored);
    writes.restore_record(&cfg_cur);

    set_port_macs(&cfg_cur, max_valid_port_num);

    if (images.pxe)
        write_pxe(*images.pxe, writes);
    if (images.firmware)
        write_firmware(net_dev, std::move(*images.firmware), images.firmware_crc, writes);

    apply_settings(net_dev, &cfg_cur);

    const std::optional<process_exit> failed = run_reading_stages(net_dev, writes);

    if (ucfg_mac_sn_dirty) {
        if (writes.save_record(&cfg_cur) != 0)
            fail("flash write faild!");
    }
    if (failed)
        end_process(failed->status);
    writes.finish();
    json_note_pass_end();
}
