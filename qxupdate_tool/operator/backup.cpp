// --backup DIR: a copy of what a pass is about to change, taken before its first write, and the
// command lines that put it back.
#include "operator/backup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "operator/backup_files.h"
#include "layout/cfg.h"
#include "flash/image_file.h"
#include "image/images.h"
#include "flash/flash_port.h"
#include "flash/maintain.h"
#include "layout/partion_names.h"
#include "layout/flash_layout.h"
#include "base/settings.h"
#include "json/json_account.h"

namespace {

struct saved_part {
    FLASH_PART partion;
    std::string file;
    std::vector<uint8_t> bytes;
    std::string version; // firmware or PXE version the card reports, "" when unknown
};

struct versions {
    std::string fw, pxe;
};

step_result backup_failed(const std::string& why,
                          failure_code code = failure_code::output_not_written) {
    return step_result::failed("backup failed: " + why, code);
}

// The bytes the card returns for the partition; none when it cannot be read.
std::vector<uint8_t> read_partion(eth_dev* net_dev, FLASH_PART partion) {
    std::vector<uint8_t> bytes(static_cast<size_t>(partion_max_sz(partion)), 0);
    const int got = read_flash_partion(net_dev, partion, nullptr, bytes.data());
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

versions card_versions(eth_dev* net_dev) {
    fw_version ver;
    std::memset(&ver, 0, sizeof ver);
    if (get_fw_version(net_dev, &ver) != 0)
        return {};
    return {fw_version_text(ver.cur_fw_version), pxe_version_text(ver.cur_pxe_version)};
}

// The serial number when the card stores one, otherwise the MAC address of port 0.
std::string card_identity(const std::vector<uint8_t>& record_bytes) {
    ucfg_mac_sn rec;
    std::memset(&rec, 0, sizeof rec);
    std::memcpy(&rec, record_bytes.data(), std::min(record_bytes.size(), sizeof rec));
    if (rec.magic == MAC_SN_MAGIC && rec.sn[0] != 0 && rec.sn[0] != 0xff) {
        const auto* sn = reinterpret_cast<const char*>(rec.sn);
        return std::string(sn, strnlen(sn, sizeof rec.sn));
    }
    char mac[16];
    std::snprintf(mac, sizeof mac, "%02x%02x%02x%02x%02x%02x", rec.macaddr[0][0], rec.macaddr[0][1],
                  rec.macaddr[0][2], rec.macaddr[0][3], rec.macaddr[0][4], rec.macaddr[0][5]);
    return mac;
}

std::string hex_range(uint32_t from, uint32_t to) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "0x%x-0x%x", from, to - 1);
    return buf;
}

// Stretches of a firmware file written from address 0 that none of the saved partitions holds:
// the driver returns only part of the areas behind the firmware partition (one record of the
// user configuration area, the first 4 KiB of the PCS/PHY area, nothing of a QX3's trim
// information).
std::vector<std::string> unsaved_ranges(const eth_dev* net_dev, const backup_scope& scope,
                                        const std::vector<saved_part>& parts) {
    std::vector<std::pair<uint32_t, uint32_t>> held;
    const flash_layout& layout = port_layout(net_dev);
    for (const saved_part& p : parts) {
        const std::optional<partion_area> area = area_of(layout, p.partion);
        if (area)
            held.push_back({area->offset, area->offset + static_cast<uint32_t>(p.bytes.size())});
    }
    std::sort(held.begin(), held.end());
    std::vector<std::string> gaps;
    uint32_t pos = 0;
    const auto end = static_cast<uint32_t>(scope.firmware_len);
    for (const auto& [from, to] : held) {
        if (from > pos && pos < end)
            gaps.push_back(hex_range(pos, std::min(from, end)));
        pos = std::max(pos, to);
    }
    if (pos < end)
        gaps.push_back(hex_range(pos, end));
    return gaps;
}

class backup_writer {
  public:
    backup_writer(eth_dev* net_dev, const backup_scope& scope) : net_dev_(net_dev), scope_(scope) {}

    step_result run() {
        step_result result = collect();
        if (result.ok())
            result = make_dir();
        for (size_t i = 0; result.ok() && i < parts_.size(); ++i)
            result = save(parts_[i].file, parts_[i].bytes);
        if (result.ok())
            result = save_restorable_firmware();
        if (result.ok())
            result = save_manifest();
        std::string why;
        if (result.ok() && !dir_.sync(why))
            result = backup_failed(why);
        if (result.ok())
            report();
        else
            discard_partial();
        return result;
    }

  private:
    // Everything is read before anything is saved, so an unreadable card leaves no directory.
    step_result collect() {
        std::vector<FLASH_PART> wanted;
        if (scope_.firmware)
            wanted.push_back(PART_FW);
        if (scope_.pxe)
            wanted.push_back(IPXE);
        wanted.push_back(PART_MAC_ADDR);
        wanted.push_back(PART_CFG);
        for (FLASH_PART partion : wanted) {
            std::vector<uint8_t> bytes = read_partion(net_dev_, partion);
            if (bytes.empty())
                return backup_failed(partion_name(partion) + " could not be read from the card",
                                     failure_code::flash_io);
            parts_.push_back({partion, partion_name(partion) + ".bin", std::move(bytes), ""});
        }
        collect_pcsphy();
        const versions v = card_versions(net_dev_);
        for (saved_part& p : parts_)
            p.version = p.partion == PART_FW ? v.fw : p.partion == IPXE ? v.pxe : "";
        return step_result::done();
    }

    // A whole image overwrites the PCS/PHY area too. The driver returns its first 4 KiB; what it
    // returns is kept, and a driver that returns nothing leaves the area to the "not saved"
    // lines rather than stopping a write that earlier backups let through.
    void collect_pcsphy() {
        const std::optional<partion_area> area = area_of(port_layout(net_dev_), PCSPHY);
        if (!scope_.firmware || !area || scope_.firmware_len <= area->offset)
            return;
        std::vector<uint8_t> bytes = read_partion(net_dev_, PCSPHY);
        if (!bytes.empty())
            parts_.push_back({PCSPHY, partion_name(PCSPHY) + ".bin", std::move(bytes), ""});
    }

    const saved_part* find(FLASH_PART partion) const {
        for (const saved_part& p : parts_)
            if (p.partion == partion)
                return &p;
        return nullptr;
    }

    step_result make_dir() {
        const saved_part* record = find(PART_MAC_ADDR);
        const std::string slot = net_dev_->pci_slot != nullptr ? net_dev_->pci_slot : "";
        const std::string name = safe_name(slot) + "-" + safe_name(card_identity(record->bytes)) +
                                 "-" + utc_stamp(std::time(nullptr));
        std::string why;
        return dir_.create(settings.backup_dir, name, why) ? step_result::done()
                                                           : backup_failed(why);
    }

    // The line saying where the part-way backup went comes before the failure's own, which
    // stays the last line the run prints.
    void discard_partial() {
        const std::string said = dir_.discard();
        if (!said.empty())
            std::printf("%s\n", said.c_str());
    }

    step_result save(const std::string& file, const std::vector<uint8_t>& bytes) {
        std::string why;
        if (!dir_.save(file, bytes, why))
            return backup_failed(why);
        return step_result::done();
    }

    // The firmware partition carries the CRC trailer of the image last written, which may have
    // covered more than the bytes a read returns; -f refuses such a file. A second copy with
    // the trailer computed again over the saved bytes can be written back.
    step_result save_restorable_firmware() {
        const saved_part* fw = find(PART_FW);
        if (fw == nullptr)
            return step_result::done();
        std::vector<uint8_t> copy = fw->bytes;
        const int len = static_cast<int>(copy.size());
        if (check_crc(copy.data(), len) != -1)
            return step_result::done();
        add_crc(copy.data(), len);
        restamped_ = "PART_FW-restore.bin";
        restamped_crc_ = calc_crc32(CRC32_SEED_INIT, copy.data(), static_cast<uint32_t>(len));
        restamped_len_ = copy.size();
        return save(restamped_, copy);
    }

    std::vector<std::string> restore_commands() const {
        std::vector<std::string> out;
        for (const auto& [partion, cmd] : restore_commands_by_part())
            out.push_back(cmd);
        return out;
    }

    std::vector<std::pair<FLASH_PART, std::string>> restore_commands_by_part() const {
        const std::string tool = "qxupdate_tool --slot " +
                                 shell_word(net_dev_->pci_slot ? net_dev_->pci_slot : "") + " ";
        std::vector<std::pair<FLASH_PART, std::string>> out;
        // What a card held goes back as it was, also when it is not an image -f or --pxe takes
        // without the override: firmware without a CRC trailer, a PXE area without an option ROM.
        if (const saved_part* fw = find(PART_FW)) {
            const std::string file = restamped_.empty() ? "PART_FW.bin" : restamped_;
            const bool unchecked = firmware_file_fault(fw->bytes.data(), fw->bytes.size()) != "";
            out.push_back({PART_FW, tool + "-f " + shell_word(dir_.path() + "/" + file) +
                                        " --overwrite_all_usr_cfg" +
                                        (unchecked ? " --no-image-check" : "")});
        }
        if (const saved_part* pxe = find(IPXE)) {
            const bool unchecked = pxe_file_fault(pxe->bytes.data(), pxe->bytes.size()) != "";
            out.push_back({IPXE, tool + "--pxe " + shell_word(dir_.path() + "/IPXE.bin") +
                                     (unchecked ? " --no-image-check" : "")});
        }
        const std::vector<uint8_t>& record = find(PART_MAC_ADDR)->bytes;
        if (record_restorable(record))
            out.push_back({PART_MAC_ADDR,
                           tool + "--restore-cfg " +
                               shell_word(dir_.path() + "/PART_MAC_ADDR.bin") +
                               (run_changes_identity() ? " --replace-identity" : "")});
        else if (record_erased(record))
            out.push_back({PART_MAC_ADDR, tool + "--reset-cfg"});
        return out;
    }

  public:
    void hand_over(backup_taken& taken) const {
        const auto commands = restore_commands_by_part();
        for (const saved_part& p : parts_) {
            std::string cmd;
            for (const auto& [partion, line] : commands)
                if (partion == p.partion)
                    cmd = line;
            taken.parts.push_back({p.partion, p.bytes, cmd});
        }
    }

  private:
    // After a run that gives the card another serial number or MACs, or none, the saved record
    // holds an identity the card no longer has: putting it back must say so.
    static bool run_changes_identity() {
        const bool firmware_record = settings.fw_bin[0] != '\0' && settings.overwrite_all_usr_cfg;
        return settings.vdp_sn_valid >= 0 || settings.in_mac_addr[0] != '\0' ||
               settings.in_mac_addr_p0[0] != '\0' || settings.do_reset_cfg || firmware_record ||
               settings.replace_identity;
    }

    static bool record_restorable(const std::vector<uint8_t>& record) {
        int32_t magic = 0;
        if (record.size() != sizeof(ucfg_mac_sn))
            return false;
        std::memcpy(&magic, record.data() + offsetof(ucfg_mac_sn, magic), sizeof magic);
        return magic == MAC_SN_MAGIC;
    }

    static bool record_erased(const std::vector<uint8_t>& record) {
        return record.size() == sizeof(ucfg_mac_sn) &&
               std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == 0xff; });
    }

    // Every value is escaped: the identity comes from flash, and nothing read from the card or
    // sysfs may add a line (a "restore" line of its own choosing) or reach a terminal raw.
    static std::string line(const std::string& key, const std::string& value) {
        return key + " " + escaped_value(value) + "\n";
    }

    std::string manifest() const {
        std::string text = "# qxupdate_tool backup, taken before the card was written\n";
        text += "# crc32: the firmware trailer's CRC (seed 0xffffffff, no final inversion)\n";
        text += "# values: backslash, line break, tab and carriage return escaped as in C, other "
                "bytes outside printable ASCII as \\ooo (octal)\n";
        text += line("pci_address", net_dev_->pci_slot ? net_dev_->pci_slot : "");
        text += line("interface", net_dev_->name);
        text += line("chip", port_layout(net_dev_).chip);
        text += line("identity", card_identity(find(PART_MAC_ADDR)->bytes));
        for (const saved_part& p : parts_)
            text += part_line(
                partion_name(p.partion), p.file, p.bytes.size(),
                calc_crc32(CRC32_SEED_INIT, p.bytes.data(), static_cast<uint32_t>(p.bytes.size())),
                p.version);
        if (!restamped_.empty())
            text += part_line("PART_FW", restamped_, restamped_len_, restamped_crc_,
                              find(PART_FW)->version) +
                    "# " + restamped_ + ": PART_FW.bin with its CRC trailer computed again\n";
        for (const std::string& gap : unsaved_ranges(net_dev_, scope_, parts_))
            text += line("not_saved", gap);
        for (const std::string& cmd : restore_commands())
            text += line("restore", cmd);
        return text;
    }

    static std::string part_line(const std::string& name, const std::string& file, size_t bytes,
                                 uint32_t crc, const std::string& version) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "%s file=%s bytes=%zu crc32=0x%08x", name.c_str(),
                      file.c_str(), bytes, crc);
        // The key keeps the spelling of the MANIFEST files already written.
        return line("partion", std::string(buf) + (version.empty() ? "" : " version=" + version));
    }

    step_result save_manifest() {
        const std::string text = manifest();
        return save("MANIFEST", std::vector<uint8_t>(text.begin(), text.end()));
    }

    void report() const {
        std::string names;
        for (const saved_part& p : parts_)
            names += (names.empty() ? "" : ", ") + partion_name(p.partion);
        std::printf("backup: %s saved in %s\n", names.c_str(), dir_.path().c_str());
        json_note_backup(dir_.path());
        for (const std::string& gap : unsaved_ranges(net_dev_, scope_, parts_))
            std::printf("backup: flash bytes %s that the firmware file covers are not saved: the "
                        "driver returns no copy of them\n",
                        gap.c_str());
        if (!restamped_.empty())
            std::printf("backup: PART_FW.bin carries a CRC trailer over a longer image, which -f "
                        "refuses; %s has it computed again (flash bytes 0x1fc-0x1ff then differ "
                        "from PART_FW.bin)\n",
                        restamped_.c_str());
        if (find(PCSPHY) != nullptr)
            std::printf("backup: no command writes PCSPHY.bin back: -f writes that area only as "
                        "part of a whole image\n");
        const std::vector<uint8_t>& record = find(PART_MAC_ADDR)->bytes;
        if (!record_restorable(record) && !record_erased(record))
            std::printf("backup: the saved record has no user configuration record magic; "
                        "--restore-cfg refuses it\n");
        std::printf("backup: to write the saved partitions back:\n");
        for (const std::string& cmd : restore_commands())
            std::printf("  %s\n", cmd.c_str());
    }

    eth_dev* net_dev_;
    backup_scope scope_;
    std::vector<saved_part> parts_;
    backup_dir dir_;
    std::string restamped_;
    uint32_t restamped_crc_ = 0;
    size_t restamped_len_ = 0;
};

} // namespace

step_result take_backup(eth_dev* net_dev, const backup_scope& scope, backup_taken& taken) {
    // The input image is read whole and the changed image goes to --eeprom-out: the input is
    // its own backup, unless --eeprom-out names it.
    if (is_image_file_port(net_dev)) {
        std::printf("backup: nothing saved, an image file is its own backup\n");
        return step_result::done();
    }
    backup_writer writer(net_dev, scope);
    const step_result result = writer.run();
    if (result.ok())
        writer.hand_over(taken);
    return result;
}
