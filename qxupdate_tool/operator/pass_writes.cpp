// The writes of one pass, with the operator options around them: backup before the first,
// read-back after firmware and PXE writes and the erase, or, in a dry run, a plan in place of
// all of them.
#include "operator/pass_writes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "base/exit.h"
#include "base/stop_signals.h"
#include "flash/image_file.h"
#include "flash/flash_port.h"
#include "flash/maintain.h"
#include "layout/partion_names.h"
#include "layout/flash_layout.h"
#include "operator/record_diff.h"
#include "base/failure.h"
#include "base/settings.h"
#include "record/ucfg.h"
#include "operator/verify.h"
#include "base/pass_stage.h"
#include "operator/restore.h"
#include "record/record_text.h"
#include "json/json_account.h"
#include "operator/flash_compare.h"

namespace {

constexpr size_t UCFG_SZ = sizeof(ucfg_mac_sn);

// A failed operator step, or a pass refused by its own checks, ends the process here with the
// line that says why.
[[noreturn]] void end_pass(const std::string& line, failure_code code) {
    std::printf("%s\n", line.c_str());
    end_process(255, code);
}

// code is the failure's class unless the step gave its own (a verify that could not read back
// is a flash failure, not a mismatch).
void end_pass_on_failure(const step_result& result, failure_code code) {
    if (!result.ok())
        end_pass(result.failure, result.code.value_or(code));
}

bool names_file(const char* name) {
    return std::strlen(name) >= 2;
}

ucfg_mac_sn record_of(const std::vector<uint8_t>& bytes) {
    ucfg_mac_sn rec;
    std::memcpy(&rec, bytes.data(), UCFG_SZ);
    return rec;
}

std::vector<uint8_t> bytes_of(const ucfg_mac_sn& rec) {
    const auto* p = reinterpret_cast<const uint8_t*>(&rec);
    return {p, p + UCFG_SZ};
}

void plan_line(FLASH_PART partion, size_t len, const std::string& what) {
    std::printf("dry run: would write %s (%d): %zu bytes%s\n", partion_name(partion).c_str(),
                static_cast<int>(partion), len, what.c_str());
}

// The areas of the port's layout that a firmware image of len bytes, written from address 0,
// reaches.
std::string areas_reached(const eth_dev* net_dev, size_t len) {
    const flash_layout& l = port_layout(net_dev);
    const card_own_area card = card_area_of(l);
    const struct {
        uint32_t start;
        const char* name;
    } areas[] = {{0, "firmware code"},
                 {l.cfg_off, "configuration partition"},
                 {l.ucfg_off, "user configuration area"},
                 {card.offset, card.name},
                 {l.pxe_off, "PXE area"}};
    std::string text;
    for (const auto& area : areas)
        if (area.start < len)
            text += (text.empty() ? "" : ", ") + std::string(area.name);
    return text;
}

// The card's own area is named apart: the run goes ahead over it only by --write-card-areas.
void plan_card_area(const eth_dev* net_dev, size_t len) {
    const card_own_area card = card_area_of(port_layout(net_dev));
    if (len > card.offset)
        std::printf("dry run:   overwrites the card's own %s 0x%x-0x%x (--write-card-areas)\n",
                    card.name, card.offset, card.offset + card.len - 1);
}

void plan_user_configuration(const std::vector<uint8_t>& image, const firmware_prep& prep) {
    const size_t len = image.size();
    if (prep.kept > 0)
        std::printf("dry run:   keeps the card's user configuration: %zu bytes at 0x%x\n",
                    prep.kept, prep.ucfg_off);
    else if (len <= prep.ucfg_off)
        std::printf("dry run:   the file ends before the user configuration area at 0x%x\n",
                    prep.ucfg_off);
    else if (!prep.reaches_ucfg)
        std::printf("dry run:   the file is too short to carry a user configuration: its bytes "
                    "0x%x-0x%zx are written as they are\n",
                    prep.ucfg_off, len - 1);
    else
        std::printf("dry run:   --overwrite_all_usr_cfg: the file's bytes 0x%x-0x%zx replace the "
                    "card's user configuration\n",
                    prep.ucfg_off, std::min(len, prep.ucfg_off + UCFG_SZ) - 1);
    if (prep.crc_state == 0)
        std::printf("dry run:   CRC trailer computed again over the whole image\n");
    else
        std::printf("dry run:   no CRC trailer\n");
}

// A firmware image carries a configuration partition of its own, and with it the card's PCI
// generation, lanes and ids: the plan names each of those fields the write would change, read
// from the card first (the pass's backend, so a dry run's earlier planned writes count).
void plan_configuration_partition(eth_dev* net_dev, const std::vector<uint8_t>& image) {
    const uint32_t cfg_off = port_layout(net_dev).cfg_off;
    if (image.size() <= cfg_off)
        return;
    std::vector<uint8_t> card(CFG_MAX_SZ, 0);
    if (read_flash_partion(net_dev, PART_CFG, nullptr, card.data()) < 0) {
        std::printf("dry run:   configuration partition: the card's could not be read\n");
        return;
    }
    net_config before;
    net_config after;
    std::memcpy(&before, card.data(), sizeof(before));
    // A file that ends inside the record leaves the rest of it as the read of a short
    // partition does: zero.
    std::memset(&after, 0, sizeof(after));
    std::memcpy(&after, image.data() + cfg_off, std::min(sizeof(after), image.size() - cfg_off));
    const std::vector<record_change> changes = net_config_changes(before, after);
    if (changes.empty()) {
        std::printf("dry run:   configuration partition: PCI settings and ids unchanged\n");
        return;
    }
    std::printf("dry run:   configuration partition, before -> after this write:\n");
    for (const record_change& c : changes)
        std::printf("dry run:     %s: %s -> %s\n", c.field.c_str(), c.before.c_str(),
                    c.after.c_str());
}

bool check_differences = false;

} // namespace

bool check_found_differences() {
    return check_differences;
}

void forget_check_findings() {
    check_differences = false;
}

// An image file is planned on like a card: the overlay lies over the image in memory.
pass_writes::pass_writes(eth_dev* net_dev, std::optional<size_t> firmware_len)
    : net_dev_(net_dev), dry_(settings.dry_run != 0 || settings.check != 0),
      check_(settings.check != 0), firmware_len_(firmware_len) {
    if (dry_) {
        dry_flash_.emplace(net_dev, default_backend(net_dev));
        flash_.emplace(net_dev, *dry_flash_);
    } else {
        flash_.emplace(net_dev, default_backend(net_dev));
    }
    if (settings.restore_cfg[0] == '\0')
        return;
    // A saved record holds one card's MAC addresses and serial number.
    if (settings.in_all_device)
        end_pass("--restore-cfg writes one card's saved record: select one port, not -a",
                 failure_code::usage);
    ucfg_mac_sn saved{};
    end_pass_on_failure(read_saved_record(settings.restore_cfg, saved),
                        failure_code::file_refused);
    restore_ = saved;
}

bool pass_writes::unchanged(FLASH_PART partion, const uint8_t* data, size_t len,
                            bool has_action) const {
    // A check plans every write, so that the record it compares at the end is the whole run's.
    if (!settings.if_changed || check_)
        return false;
    const std::string name = partion_name(partion);
    const flash_comparison cmp = compare_with_flash(net_dev_, partion, data, len);
    if (cmp.match == flash_match::unreadable)
        std::fprintf(stderr, "%s: flash bytes %s cannot be read back to compare, written\n",
                     name.c_str(), cmp.unreadable_range.c_str());
    const bool counted = cmp.match != flash_match::unreadable;
    // A write left out without an action of its own must not hand its finding to the next one.
    if (has_action || cmp.match != flash_match::same)
        json_note_comparison(name.c_str(), counted ? &cmp.bytes_differing : nullptr,
                             cmp.unreadable_range);
    if (cmp.match != flash_match::same)
        return false;
    std::fprintf(stderr, "%s unchanged, not written\n", name.c_str());
    if (has_action)
        json_note_write_unchanged();
    return true;
}

void pass_writes::sending() const {
    json_note_write_sent();
}

void pass_writes::before_write() {
    take_backup_once();
    // From the first write request on, the pass is finished before a stop signal takes effect.
    // A dry run sends none; an image file is changed in memory and written out only at the end
    // of a successful run. A signal caught before this first request stops the pass here, with
    // nothing written.
    if (!dry_ && !is_image_file_port(net_dev_))
        hold_stop_signals();
    ++writes_;
}

void pass_writes::take_backup_once() {
    if (backed_up_ || settings.backup_dir[0] == '\0')
        return;
    backed_up_ = true;
    note_pass_stage(pass_stage::backing_up);
    backup_scope scope;
    // The image the pass writes, not the file as it is now: the file may have changed since it
    // was read.
    scope.firmware = firmware_len_.has_value();
    scope.firmware_len = firmware_len_.value_or(0);
    // A firmware image long enough reaches into the PXE area and changes it as well.
    scope.pxe = names_file(settings.pxe_bin) ||
                (scope.firmware && scope.firmware_len > port_layout(net_dev_).pxe_off);
    end_pass_on_failure(take_backup(net_dev_, scope, backup_), failure_code::output_not_written);
}

int pass_writes::erase_record() {
    const int result = erase_record_unnoted();
    json_note_erased_user_config(result);
    return result;
}

int pass_writes::erase_record_unnoted() {
    const std::vector<uint8_t> erased(UCFG_SZ, 0xff);
    if (unchanged(PART_MAC_ADDR, erased.data(), erased.size()))
        return 0;
    before_write();
    if (!dry_) {
        note_pass_stage(pass_stage::saving);
        sending();
        const int result = reset_ucfg_mac_sn(net_dev_);
        erase_sent_ = result == 0;
        return result;
    }
    if (says_plan())
        plan_line(PART_MAC_ADDR, UCFG_SZ, ", every byte 0xff (--reset-cfg)");
    dry_flash_->planned_write(PART_MAC_ADDR, erased.data(), erased.size());
    return 0;
}

void pass_writes::verify_erase(const ucfg_mac_sn& as_stored) const {
    if (!erase_sent_ || !reads_back())
        return;
    end_pass_on_failure(verify_erased(net_dev_, as_stored, context_of(PART_MAC_ADDR)),
                        failure_code::readback_mismatch);
}

void pass_writes::check_restore_identity() {
    if (!restore_)
        return;
    ucfg_mac_sn loaded{};
    ucfg_mac_sn as_stored{};
    if (load_mac_sn_as_stored(net_dev_, &loaded, &as_stored) != 0)
        end_pass("canot load mac-sn from flash", failure_code::flash_io);
    end_pass_on_failure(::check_restore_identity(settings.restore_cfg, as_stored, *restore_,
                                                 settings.replace_identity != 0),
                        failure_code::identity_mismatch);
    record_on_card_ = as_stored;
}

// The identity of the record the card held, none when that record was erased or invalid.
std::optional<record_identity> pass_writes::identity_on_card() const {
    if (!record_on_card_ || record_on_card_->magic != MAC_SN_MAGIC)
        return std::nullopt;
    return identity_of(*record_on_card_);
}

// The line that says a card takes another identity: the operator sees it before the write.
void pass_writes::say_identity_taken() const {
    const std::optional<record_identity> before = identity_on_card();
    const record_identity after = identity_of(*restore_);
    if (!before || *before == after)
        return;
    std::printf("%s--restore-cfg %s: the card takes the file's identity: serial \"%s\" -> "
                "\"%s\", port0 MAC %s -> %s\n",
                dry_ ? "dry run: " : "", settings.restore_cfg, before->serial.c_str(),
                after.serial.c_str(), before->mac_port0.c_str(), after.mac_port0.c_str());
}

void pass_writes::note_restore(int result) const {
    json_note_restored_user_config(settings.restore_cfg, result, identity_on_card(),
                                   identity_of(*restore_));
}

void pass_writes::restore_record(ucfg_mac_sn* cfg) {
    if (!restore_)
        return;
    const std::vector<uint8_t> saved = bytes_of(*restore_);
    if (unchanged(PART_MAC_ADDR, saved.data(), saved.size(), false)) {
        *cfg = *restore_;
        return;
    }
    before_write();
    if (!check_)
        say_identity_taken();
    if (dry_) {
        if (says_plan())
            plan_line(PART_MAC_ADDR, UCFG_SZ,
                      std::string(", the record of ") + settings.restore_cfg + " (--restore-cfg)");
        dry_flash_->planned_write(PART_MAC_ADDR, saved.data(), saved.size());
        note_restore(0);
    } else {
        note_pass_stage(pass_stage::saving);
        sending();
        ucfg_mac_sn rec = *restore_;
        save_outcome outcome;
        const int result = save_mac_sn_reporting(net_dev_, &rec, outcome);
        note_restore(result);
        if (result != 0) {
            say_save_failed(*restore_, outcome);
            end_pass(std::string("--restore-cfg ") + settings.restore_cfg +
                         ": the record did not read back equal from flash",
                     failure_code::readback_mismatch);
        }
        std::printf("--restore-cfg %s: record written and read back equal\n", settings.restore_cfg);
    }
    *cfg = *restore_;
}

// Each write notes its action as soon as its outcome is known: a failed write, or a read-back
// that ends the run, still leaves it in the account.
int pass_writes::write_pxe(const std::vector<uint8_t>& image) {
    if (unchanged(IPXE, image.data(), image.size())) {
        json_note_pxe_written(settings.pxe_bin, image.size(), 0);
        return 0;
    }
    before_write();
    if (check_)
        check_partition(IPXE, image.data(), image.size());
    if (dry_) {
        if (says_plan())
            plan_line(IPXE, image.size(), std::string(" from ") + settings.pxe_bin);
        dry_flash_->planned_write(IPXE, image.data(), image.size());
        json_note_pxe_written(settings.pxe_bin, image.size(), 0);
        return 0;
    }
    note_pass_stage(pass_stage::writing_pxe);
    sending();
    const int len = static_cast<int>(image.size());
    const int result = write_flash_partion(net_dev_, IPXE, image.data(), len);
    json_note_pxe_written(settings.pxe_bin, image.size(), result);
    if (result == 0 && reads_back()) {
        note_pass_stage(pass_stage::verifying);
        end_pass_on_failure(verify_written(net_dev_, IPXE, image.data(), len, context_of(IPXE)),
                            failure_code::readback_mismatch);
    }
    return result;
}

int pass_writes::write_firmware(const std::vector<uint8_t>& image, const firmware_prep& prep) {
    if (unchanged(PART_FW, image.data(), image.size())) {
        note_firmware(image, prep, 0);
        return 0;
    }
    before_write();
    if (check_)
        check_partition(PART_FW, image.data(), image.size());
    if (says_plan()) {
        char range[48];
        std::snprintf(range, sizeof range, ", flash 0x0-0x%zx", image.size() - 1);
        plan_line(PART_FW, image.size(),
                  std::string(" from ") + prep.file + range + " (" +
                      areas_reached(net_dev_, image.size()) + ")");
        plan_user_configuration(image, prep);
        plan_configuration_partition(net_dev_, image);
        plan_card_area(net_dev_, image.size());
    }
    if (dry_) {
        dry_flash_->planned_write(PART_FW, image.data(), image.size());
        note_firmware(image, prep, 0);
        return 0;
    }
    note_pass_stage(pass_stage::writing_firmware);
    sending();
    const int len = static_cast<int>(image.size());
    const int result = write_flash_partion(net_dev_, PART_FW, image.data(), len);
    note_firmware(image, prep, result);
    if (result == 0 && reads_back()) {
        note_pass_stage(pass_stage::verifying);
        end_pass_on_failure(
            verify_written(net_dev_, PART_FW, image.data(), len, context_of(PART_FW)),
            failure_code::readback_mismatch);
        // Past what a PART_FW read returns: the record the image carries has a read of its own.
        if (image.size() > prep.ucfg_off) {
            const size_t end = std::min(image.size(), size_t{prep.ucfg_off} + UCFG_SZ);
            const std::vector<uint8_t> record(image.begin() + prep.ucfg_off,
                                              image.begin() + static_cast<ptrdiff_t>(end));
            end_pass_on_failure(
                verify_record_area(net_dev_, record, prep.ucfg_off, context_of(PART_MAC_ADDR)),
                failure_code::readback_mismatch);
        }
    }
    return result;
}

int pass_writes::save_record(ucfg_mac_sn* cfg) {
    json_note_user_config_after(net_dev_, *cfg);
    save_outcome outcome;
    const int result = save_record_unnoted(cfg, outcome);
    json_note_user_config_saved(result, outcome.attempts, outcome.first_difference);
    if (result != 0)
        say_save_failed(*cfg, outcome);
    return result;
}

int pass_writes::save_record_unnoted(ucfg_mac_sn* cfg, save_outcome& outcome) {
    const std::vector<uint8_t> bytes = bytes_of(*cfg);
    if (unchanged(PART_MAC_ADDR, bytes.data(), bytes.size()))
        return 0;
    before_write();
    if (!dry_) {
        note_pass_stage(pass_stage::saving);
        sending();
        return save_mac_sn_reporting(net_dev_, cfg, outcome);
    }
    if (says_plan())
        plan_line(PART_MAC_ADDR, UCFG_SZ,
                  ", the user configuration record, read back and compared");
    dry_flash_->planned_write(PART_MAC_ADDR, bytes.data(), bytes.size());
    return 0;
}

// A save that never read back equal says what the card now holds in place of what was asked,
// field by field, and how to put the record back.
void pass_writes::say_save_failed(const ucfg_mac_sn& asked, const save_outcome& outcome) const {
    std::string why;
    if (outcome.write_failed) {
        why = "the last write request failed";
    } else if (outcome.read_failed) {
        why = "the last read-back failed";
    } else if (outcome.first_difference < 0) {
        // Stored as sent, but without the magic it loads as the default record.
        why = "the record has no user configuration record magic";
    } else {
        char text[64];
        std::snprintf(text, sizeof text, "first difference at offset 0x%x",
                      static_cast<unsigned>(outcome.first_difference));
        why = text;
    }
    std::printf("%s: the user configuration record did not read back as written after %d "
                "attempts (%s)\n",
                net_dev_->name, outcome.attempts, why.c_str());
    if (outcome.held_known) {
        std::printf("%s: the card now holds, in place of what this run asked for:\n",
                    net_dev_->name);
        for (const record_change& c : record_changes(asked, outcome.held))
            std::printf("  %s: %s (asked %s)\n", c.field.c_str(), c.after.c_str(),
                        c.before.c_str());
    }
    const readback_context ctx = context_of(PART_MAC_ADDR);
    if (!ctx.restore_command.empty())
        std::printf("to put back the record the card held: %s\n", ctx.restore_command.c_str());
    else
        std::printf("run the same command again; a card that fails again does not keep what it "
                    "is sent\n");
}

bool pass_writes::reads_back() const {
    return settings.no_verify == 0;
}

readback_context pass_writes::context_of(FLASH_PART partion) const {
    readback_context ctx;
    ctx.say_compared = settings.verify_writes != 0;
    if (const backup_taken::part* saved = backup_.find(partion)) {
        ctx.before = &saved->bytes;
        ctx.restore_command = saved->restore_command;
    } else if (partion == PART_MAC_ADDR && stored_record_) {
        ctx.before = &*stored_record_;
    }
    return ctx;
}

void pass_writes::note_stored_record(const ucfg_mac_sn& as_stored) {
    stored_record_ = bytes_of(as_stored);
}

void pass_writes::note_firmware(const std::vector<uint8_t>& image, const firmware_prep& prep,
                                int result) const {
    // A file that ends before the user configuration area has no record to keep or to drop.
    const std::optional<bool> kept =
        prep.reaches_ucfg ? std::optional<bool>(prep.kept > 0) : std::nullopt;
    json_note_firmware_written(prep.file, image.size(), kept, prep.crc_state == 0, result);
}

void pass_writes::check_partition(FLASH_PART partion, const uint8_t* data, size_t len) {
    const flash_comparison cmp = compare_with_flash(net_dev_, partion, data, len);
    if (cmp.match == flash_match::same)
        return;
    differing_.push_back({static_cast<int>(partion), partion_name(partion),
                          cmp.match == flash_match::unreadable});
}

// The record as the pass would leave it against the record the card holds, field by field, and
// the files' partitions found different when they were planned.
void pass_writes::finish_check() {
    const std::vector<uint8_t> before = dry_flash_->record_before();
    std::vector<check_field_note> fields;
    if (!before.empty())
        for (const record_change& c :
             record_changes(record_of(before), record_of(dry_flash_->record_after())))
            fields.push_back({c.field, c.before, c.after});
    std::vector<check_partition_note> partitions = differing_;
    if (!fields.empty())
        partitions.push_back(
            {static_cast<int>(PART_MAC_ADDR), partion_name(PART_MAC_ADDR), false});
    for (const check_partition_note& p : partitions)
        std::printf("check: %s (%d) %s\n", p.name.c_str(), p.id,
                    p.unreadable ? "cannot be read back to compare" : "differs");
    for (const check_field_note& f : fields)
        std::printf("check:   %s: card %s, asked %s\n", f.field.c_str(), f.card.c_str(),
                    f.asked.c_str());
    const bool holds = partitions.empty();
    std::printf("check: %s %s\n", net_dev_->name,
                holds ? "holds what is asked" : "does not hold what is asked");
    json_note_check(fields, partitions);
    if (!holds)
        check_differences = true;
}

void pass_writes::finish() {
    if (check_) {
        finish_check();
        return;
    }
    if (settings.backup_dir[0] != '\0' && !backed_up_)
        std::printf("backup: nothing saved, the run %s nothing to %s\n",
                    dry_ ? "would write" : "wrote", net_dev_->name);
    if (!dry_)
        return;
    if (writes_ == 0) {
        std::printf("dry run: nothing would be written\n");
    } else {
        const std::vector<uint8_t> before = dry_flash_->record_before();
        // The load of stage 3 always reads the record, so before is known here.
        const auto changes = before.empty() ? std::vector<record_change>{}
                                            : record_changes(record_of(before),
                                                             record_of(dry_flash_->record_after()));
        if (changes.empty())
            std::printf("dry run: user configuration record unchanged\n");
        else
            std::printf("dry run: user configuration record, before -> after this run:\n");
        for (const record_change& c : changes)
            std::printf("dry run:   %s: %s -> %s\n", c.field.c_str(), c.before.c_str(),
                        c.after.c_str());
    }
    std::printf("dry run: no write request sent to %s\n", net_dev_->name);
    if (is_image_file_port(net_dev_) && settings.eeprom_out[0] != '\0')
        std::printf("dry run: %s not written\n", settings.eeprom_out);
}
