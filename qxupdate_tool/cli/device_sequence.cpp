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
#include "base/failure.h"
#include "base/pass_stage.h"
#include "base/stdout_capture.h"
#include "image/images.h"
#include "json/json_account.h"
#include "flash/card_lock.h"
#include "flash/flash_port.h"
#include "flash/maintain.h"
#include "flash/image_file.h"
#include "layout/flash_layout.h"
#include "operator/backup_files.h"
#include "operator/backup_manifest.h"
#include "operator/mac_uniqueness.h"
#include "operator/dump_image.h"
#include "operator/integrity.h"
#include "operator/pass_writes.h"
#include "operator/restore_backup.h"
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

// code is the class of a failure whose site noted none.
[[noreturn]] void fail(const char* line, failure_code code) {
    std::printf("%s\n", line);
    end_process(255, code);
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
    end_process(255, failure_code::file_refused);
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
        note_failure_reason(why);
        end_process(255, failure_code::file_refused);
    }
    // A file of a backup is written back only as it was saved.
    const std::string mismatch = backup_file_mismatch(name, *image);
    if (!mismatch.empty()) {
        std::printf("%s refused: %s\n", name, mismatch.c_str());
        end_process(255, failure_code::file_refused);
    }
    return std::move(*image);
}

void write_pxe(const std::vector<uint8_t>& image, pass_writes& writes) {
    if (writes.write_pxe(image) != 0)
        fail("write PXE to flash failed ", failure_code::flash_io);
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
        end_process(255, failure_code::flash_io);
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
        fail("write Firmware to flash faile ", failure_code::flash_io);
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
    if (settings.si_str[0] != '\0') {
        const option_in_hand option("-s", settings.si_str);
        apply_si_option(net_dev, cfg_cur);
    }
    cfg_si_batch_set(cfg_cur);

    cfg_led_batch_set(cfg_cur);
    cfg_lldp_batch_set(cfg_cur);
    cfg_wol_batch_set(cfg_cur);
    cfg_pack_id_batch_set(cfg_cur);
    cfg_force_state_batch_set(cfg_cur);

    if (settings.in_mac_addr[0] != '\0') {
        const option_in_hand option("-m", settings.in_mac_addr);
        if (str_2_mac(settings.in_mac_addr, mac_addr) != 0) {
            std::printf("invalid mac-addr:[%s]\n", settings.in_mac_addr);
            end_process(255);
        }
        mac_set(cfg_cur, net_dev->port_id, mac_addr);
    }

    if (settings.in_an_en != -1 || settings.in_link_traing != -1 || settings.in_fec != -1)
        lane_misc_set(cfg_cur, net_dev->port_id, settings.in_an_en, settings.in_link_traing,
                      settings.in_fec);

    if (settings.vdp_pn_valid >= 0) {
        const option_in_hand option("--pn", settings.vdp_pn);
        sn_pn_set(cfg_cur, settings.vdp_pn, 0);
    }
    if (settings.vdp_sn_valid >= 0) {
        const option_in_hand option("--sn", settings.vdp_sn);
        sn_pn_set(cfg_cur, settings.vdp_sn, 1);
    }
    if (settings.vdp_pName_valid >= 0) {
        const option_in_hand option("--pName", settings.vdp_pName);
        pName_set(cfg_cur, settings.vdp_pName);
    }
}

// An image file that ends before the end of its record area gives no record to any read: the
// load shows defaults in place of bytes it never saw, and --dp 3 has nothing to save. The line
// that says so; none for a card, or an image that holds its whole record area.
std::optional<std::string> image_cut_line(const eth_dev* port) {
    if (!is_image_file_port(port))
        return std::nullopt;
    const auto record = area_of(port_layout(port), PART_MAC_ADDR);
    const image_end end = record ? image_end_against(*record) : image_end::past_area;
    if (end == image_end::past_area)
        return std::nullopt;
    return std::string(port->name) + ": the image ends " +
           (end == image_end::before_area ? "before" : "inside") +
           " its user configuration record " + image_length_beside_record(*record) +
           ": reports show the default record";
}

// A report of a record the load replaced with defaults keeps its classic output; one line on
// standard error says so, once for the pass, so the defaults are not taken for the card's values.
// The line names a way to save the stored bytes only where there are bytes to save.
void note_record_state(const std::vector<report_read>& reads) {
    for (const report_read& read : reads) {
        // A failed load is no record at all; the report says so itself.
        if (read.what != report_read::user_config || read.cfg.magic != MAC_SN_MAGIC)
            continue;
        if (const std::optional<std::string> cut = image_cut_line(read.port)) {
            std::fprintf(stderr, "%s\n", cut->c_str());
            return;
        }
        const record_condition state = condition_of(read.stored);
        if (state == record_condition::erased)
            std::fprintf(stderr, "%s: user configuration record erased: reports show the "
                                 "default record\n",
                         read.port->name);
        else if (state == record_condition::invalid)
            std::fprintf(stderr, "%s: user configuration record invalid (magic 0x%08x): reports "
                                 "show the default record; --dp 3 saves its bytes\n",
                         read.port->name, static_cast<uint32_t>(read.stored.magic));
        return;
    }
}

// Hands what the reports read to the run's account, also when a report ends the run.
class report_reads_to_account {
  public:
    ~report_reads_to_account() {
        std::vector<report_read> reads = take_report_reads();
        note_record_state(reads);
        json_note_report_reads(reads);
    }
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

// What no read returned stays erased in the file and is named, so the image is never taken for
// more than the driver gave.
void write_dump_image(eth_dev* net_dev) {
    const dumped_image image = dump_card_image(net_dev);
    const int len = static_cast<int>(image.bytes.size());
    if (write_to_file(image.bytes.data(), len, settings.dump_image) < 0)
        end_process(255, failure_code::output_not_written);
    for (const std::string& range : image.unread)
        std::fprintf(stderr, "qxupdate_tool: dump image: %s not read, left erased\n",
                     range.c_str());
    std::printf("dump image: %s %d bytes\n", settings.dump_image, len);
    json_note_dump_image(settings.dump_image, len, image.unread);
}

// Every check is stated, passed or not, before a failed one ends the run.
void report_integrity(eth_dev* net_dev) {
    const std::vector<integrity_check> checks = check_integrity(net_dev);
    int failed = 0;
    for (const integrity_check& c : checks) {
        std::printf("integrity %s: %s (%s)\n", c.check.c_str(), c.result.c_str(),
                    c.detail.c_str());
        json_note_integrity_check(c.check, c.result, c.passed, c.detail);
        failed += c.passed ? 0 : 1;
    }
    if (failed == 0) {
        std::printf("integrity: all %zu checks pass\n", checks.size());
        return;
    }
    std::printf("integrity: %d of %zu checks fail\n", failed, checks.size());
    end_process(255);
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
        fail(DUMP_FAILED, failure_code::flash_io);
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
        if (settings.dump_image[0] != '\0')
            write_dump_image(net_dev);
        if (settings.integrity)
            report_integrity(net_dev);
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
        note_failure_option("--ports", std::to_string(settings.port_cnts_of_card));
        end_process(255, failure_code::bad_value);
    }
    const option_in_hand option("--mac-p0", settings.in_mac_addr_p0);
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

// A file that fails the content checks is refused unless the engineer overrides them.
void check_image_content(const char* kind, const char* name, const std::string& fault) {
    if (fault.empty() || settings.no_image_check)
        return;
    fail(image_check_refusal(kind, name, fault).c_str(), failure_code::file_refused);
}

std::vector<uint8_t> read_pxe_checked(const eth_dev* net_dev) {
    std::vector<uint8_t> image = read_image_or_fail(settings.pxe_bin);
    check_image_fits("PXE", settings.pxe_bin, image.size(), pxe_room(net_dev));
    check_image_content("PXE", settings.pxe_bin, pxe_file_fault(image.data(), image.size()));
    return image;
}

// The card's own area is written only with the operator's consent: what it held is gone once
// a full image covers it.
void check_card_area_consent(const eth_dev* net_dev, size_t len) {
    const card_own_area area = card_area_of(port_layout(net_dev));
    if (len <= area.offset || settings.write_card_areas)
        return;
    std::printf("firmware file %s is %zu bytes and reaches the card's own %s (flash "
                "0x%x-0x%x), which no read gives back whole: give --write-card-areas to "
                "overwrite it\n",
                settings.fw_bin, len, area.name, area.offset, area.offset + area.len - 1);
    end_process(255, failure_code::file_refused);
}

// A firmware file built for the other chip, or no firmware at all (an option ROM given to -f),
// would leave the card without working firmware.
void read_firmware_checked(const eth_dev* net_dev, pass_images& images) {
    std::vector<uint8_t> image = read_image_or_fail(settings.fw_bin);
    check_image_fits("firmware", settings.fw_bin, image.size(), firmware_room(net_dev));
    const flash_layout& layout = port_layout(net_dev);
    if (!firmware_fits_chip_group(image.data(), image.size(), layout.chip_group))
        fail(("fw bin is not for " + std::string(layout.chip) + " !").c_str(),
             failure_code::file_refused);
    check_image_content("firmware", settings.fw_bin,
                        firmware_file_fault(image.data(), image.size()));
    images.firmware_crc = check_crc(image.data(), static_cast<int>(image.size()));
    if (images.firmware_crc == -1)
        fail("file crc error", failure_code::file_refused);
    check_card_area_consent(net_dev, image.size());
    images.firmware = std::move(image);
}

// A dump that cannot produce its file is refused before the pass writes anything: an identifier
// the request functions refuse, or an output name where no file can be made. Found only after an
// erase or a firmware write, the failure would leave the pass's record to be saved on the way out.
void check_dump_request() {
    if (settings.dump_para == -1)
        return;
    if (settings.dump_para < 1 || settings.dump_para > PART_MAX) {
        note_failure_option("--dp", std::to_string(settings.dump_para));
        fail(DUMP_FAILED, failure_code::bad_value);
    }
    const int error = output_file_error(settings.out_bin_f);
    if (error != 0) {
        errno = error;
        std::perror("save faild!\n");
        // The classic line blames the flash; the output file is what was refused.
        report_file_reason(settings.out_bin_f, std::strerror(error));
        note_failure_errno(error);
        note_failure_message(std::string("cannot write ") + settings.out_bin_f + ": " +
                             std::strerror(error));
        fail(DUMP_FAILED, failure_code::output_not_written);
    }
}

// The backup is taken before the pass's first write, but on a later card of -a that is after the
// earlier cards were written: a directory it cannot be made in is refused before any of them.
void check_backup_directory(const eth_dev* net_dev) {
    if (settings.backup_dir[0] == '\0' || is_image_file_port(net_dev))
        return;
    const std::string problem = backup_parent_problem(settings.backup_dir);
    if (!problem.empty())
        fail(("backup failed: " + problem).c_str(), failure_code::output_not_written);
}

// The addresses the pass stores, as the --mac-p0 and -m stages store them (-m last). The texts
// have been checked already.
macs_given macs_of_this_pass(const eth_dev* net_dev) {
    macs_given given;
    uint8_t mac[8]; // str_2_mac fills 6 bytes
    if (settings.in_mac_addr_p0[0] != '\0' && str_2_mac(settings.in_mac_addr_p0, mac) == 0) {
        for (int port = 0; port < settings.port_cnts_of_card && port < MAX_PORTS; ++port) {
            given.by_port[port] = mac_bytes{};
            std::memcpy(given.by_port[port]->data(), mac, sizeof(mac_bytes));
            mac_be64enc1(mac);
        }
    }
    if (settings.in_mac_addr[0] != '\0' && str_2_mac(settings.in_mac_addr, mac) == 0 &&
        net_dev->port_id >= 0 && net_dev->port_id < MAX_PORTS) {
        given.by_port[net_dev->port_id] = mac_bytes{};
        std::memcpy(given.by_port[net_dev->port_id]->data(), mac, sizeof(mac_bytes));
    }
    return given;
}

// An address the pass would store that another port of this card or of another card holds is
// refused, and a port --mac-p0 leaves without an address is told. held is the MAC table the
// pass starts from, null when it starts from erased flash.
void check_pass_macs(eth_dev* net_dev, int port_count, const macs_given& given,
                     const ucfg_mac_sn* held) {
    const card_macs after = macs_after_run(held, given);
    if (!settings.allow_duplicate_mac) {
        if (const std::optional<std::string> line = duplicate_mac(net_dev, port_count, after, given))
            fail((*line + "; --allow-duplicate-mac stores it all the same").c_str(),
                 failure_code::duplicate_mac);
    }
    if (settings.in_mac_addr_p0[0] == '\0')
        return;
    for (const int port : ports_without_mac(port_count, after)) {
        const std::string line = "port" + std::to_string(port) + " of the card has no MAC " +
                                 "address after this run (--ports " +
                                 std::to_string(settings.port_cnts_of_card) + " of " +
                                 std::to_string(port_count) + ")";
        std::fprintf(stderr, "warning: %s\n", line.c_str());
        json_note_warning(line);
    }
}

// Everything the pass was given is checked before its first write, in the order of the stages
// that use it, so that a refused value or file leaves the card untouched: the MAC texts and
// port count, the image files, every setting text, the dump request.
pass_images check_inputs(eth_dev* net_dev, int max_valid_port_num) {
    rehearse([&](ucfg_mac_sn* cfg) { set_port_macs(cfg, max_valid_port_num); });
    if (settings.restore_backup[0] != '\0') {
        const step_result chip = check_backup_chip(net_dev);
        if (!chip.ok())
            fail(chip.failure.c_str(), failure_code::identity_mismatch);
    }
    pass_images images;
    if (names_file(settings.pxe_bin))
        images.pxe = read_pxe_checked(net_dev);
    if (names_file(settings.fw_bin))
        read_firmware_checked(net_dev, images);
    rehearse([&](ucfg_mac_sn* cfg) { apply_settings(net_dev, cfg); });
    check_dump_request();
    check_backup_directory(net_dev);
    return images;
}

// Whether this pass will save its record: a setter of an earlier pass raised the flag for the
// whole run, or one of this pass's would, tried on a scratch record.
bool pass_saves_record(eth_dev* net_dev, int max_valid_port_num) {
    if (ucfg_mac_sn_dirty || settings.repair_record)
        return true;
    ucfg_mac_sn scratch;
    std::memset(&scratch, 0, sizeof(scratch));
    stdout_capture held;
    set_port_macs(&scratch, max_valid_port_num);
    apply_settings(net_dev, &scratch);
    const bool saves = ucfg_mac_sn_dirty != 0;
    ucfg_mac_sn_dirty = 0;
    return saves;
}

std::string card_words(const eth_dev* net_dev) {
    std::string words = net_dev->name;
    if (net_dev->pci_slot != nullptr && net_dev->pci_slot[0] != '\0')
        words += std::string(" (") + net_dev->pci_slot + ")";
    return words;
}

// A record that is neither valid nor erased holds bytes the load replaced with defaults: saving
// over it would lose its serial number, part number, name and settings without a word. Such a
// pass is refused before its first write unless the operator chose what becomes of the record;
// --repair-record keeps the bytes and stamps the magic.
// An image that ends where its record would begin holds none: there is nothing to keep, and the
// save puts a record after it.
bool image_without_record(const eth_dev* net_dev) {
    if (!is_image_file_port(net_dev))
        return false;
    const auto record = area_of(port_layout(net_dev), PART_MAC_ADDR);
    return record && image_end_against(*record) == image_end::before_area;
}

void keep_damaged_record(eth_dev* net_dev, const ucfg_mac_sn& as_stored, ucfg_mac_sn* cfg_cur,
                         int max_valid_port_num) {
    if (condition_of(as_stored) != record_condition::invalid || image_without_record(net_dev)) {
        if (settings.repair_record)
            std::fprintf(stderr, "%s: user configuration record %s: --repair-record leaves it "
                                 "as it is\n",
                         net_dev->name,
                         condition_of(as_stored) == record_condition::valid ? "valid" : "erased");
        return;
    }
    const auto magic = static_cast<uint32_t>(as_stored.magic);
    if (settings.repair_record) {
        *cfg_cur = as_stored;
        cfg_cur->magic = MAC_SN_MAGIC;
        ucfg_mac_sn_dirty = 1;
        std::printf("%s: user configuration record invalid (magic 0x%08x): its bytes are kept "
                    "and the magic stamped (--repair-record)\n",
                    net_dev->name, magic);
        return;
    }
    if (settings.do_reset_cfg || settings.restore_cfg[0] != '\0' ||
        !pass_saves_record(net_dev, max_valid_port_num))
        return;
    std::printf("%s: user configuration record invalid (magic 0x%08x, not 0x%08x): saving this "
                "run's settings would replace its serial number, MACs and settings with "
                "defaults; nothing was written to this card. Choose one: --reset-cfg discards "
                "the record, --restore-cfg FILE replaces it with a saved one, --repair-record "
                "keeps its bytes and stamps the magic\n",
                card_words(net_dev).c_str(), magic, static_cast<uint32_t>(MAC_SN_MAGIC));
    end_process(255, failure_code::record_damaged);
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
    // The addresses are checked before the pass's first write. Without --reset-cfg or
    // --restore-cfg nothing is written before the load, whose MAC table serves; with them the
    // table the pass starts from is known (erased) or read now.
    const macs_given macs = macs_of_this_pass(net_dev);
    const bool macs_checked_early =
        macs.any() && (settings.do_reset_cfg || settings.restore_cfg[0] != '\0');
    if (macs_checked_early) {
        std::optional<ucfg_mac_sn> held;
        if (!settings.do_reset_cfg)
            held = record_held(net_dev);
        check_pass_macs(net_dev, max_valid_port_num, macs, held ? &*held : nullptr);
    }

    if (settings.do_reset_cfg) {
        if (writes.erase_record() != 0)
            fail("do_reset_cfg failed ", failure_code::flash_io);
    }

    ucfg_mac_sn cfg_cur;
    std::memset(&cfg_cur, 0, sizeof(cfg_cur));
    ucfg_mac_sn as_stored;
    if (load_mac_sn_as_stored(net_dev, &cfg_cur, &as_stored) != 0)
        fail("canot load mac-sn from flash", failure_code::flash_io);
    json_note_record_loaded(as_stored);
    writes.verify_erase(as_stored);
    writes.note_stored_record(as_stored);
    keep_damaged_record(net_dev, as_stored, &cfg_cur, max_valid_port_num);
    if (macs.any() && !macs_checked_early)
        check_pass_macs(net_dev, max_valid_port_num, macs, &cfg_cur);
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
            fail("flash write faild!", failure_code::flash_io);
    }
    if (failed)
        end_process(failed->status);
    writes.finish();
    json_note_pass_end();
}
