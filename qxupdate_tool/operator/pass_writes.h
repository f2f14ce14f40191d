#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "operator/backup.h"
#include "layout/cfg.h"
#include "discovery/discovery.h"
#include "flash/dry_run_flash.h"
#include "flash/flash_port.h"
#include "operator/verify.h"
#include "record/record_text.h"
#include "json/json_account.h"

// --check: whether any pass of the run found a card that does not hold what the run asks; a
// run starts with none.
bool check_found_differences();
void forget_check_findings();
#include "record/ucfg.h"

// How the firmware image of a pass was prepared, for the plan of a dry run.
struct firmware_prep {
    const char* file = "";
    uint32_t ucfg_off = 0;     // the user configuration area in the port's layout
    size_t kept = 0;           // bytes of the card's record copied into the image there
    bool reaches_ucfg = false; // the image is long enough to carry a user configuration
    int crc_state = 1;         // check_crc's result on the file
};

// Every flash write of one pass of the per-device sequence goes through here, so that the
// operator options apply to all of them alike: --backup saves the card once, before the first
// write; firmware and PXE writes, the record a firmware image carries and the erase of the
// record are read back unless --no-verify is given (--verify says what was compared); --dry-run
// sends no write at all and prints what would be written instead, keeping the planned writes
// (dry_run_flash) so that the later reads of the pass see what a real run would show them;
// --if-changed leaves out every write whose bytes the flash already holds.
class pass_writes {
  public:
    // Refuses a --restore-cfg file (status 255) here, before the pass writes anything.
    // firmware_len is the length of the firmware image the pass will write, as read and checked
    // in memory; --backup saves what an image of that length reaches.
    pass_writes(eth_dev* net_dev, std::optional<size_t> firmware_len);

    // --reset-cfg: 0, or non-zero when the erase was not written.
    int erase_record();
    // --reset-cfg: the load after the erase reads the record back. An erase that was sent and
    // did not leave the record erased ends the pass (status 255) as a failed read-back does,
    // unless --no-verify is given. Called with the record as loaded, before note_stored_record.
    void verify_erase(const ucfg_mac_sn& as_stored) const;
    // --restore-cfg: reads the card's record, under the card lock and before the pass writes
    // anything, and refuses (status 255) a saved record of another identity than a valid record
    // the card holds, unless --replace-identity is given.
    void check_restore_identity();
    // --restore-cfg: writes the saved record and verifies it like the final save; it then
    // replaces cfg, so the settings of the pass apply on top of it.
    void restore_record(ucfg_mac_sn* cfg);
    // 0, or non-zero when the write failed.
    int write_pxe(const std::vector<uint8_t>& image);
    int write_firmware(const std::vector<uint8_t>& image, const firmware_prep& prep);
    int save_record(ucfg_mac_sn* cfg);
    // The record as the card held it when the pass loaded it: what a read-back of the record
    // area compares the card's bytes with when no backup holds them.
    void note_stored_record(const ucfg_mac_sn& as_stored);
    // A dry run ends its plan with the record's changes, field by field.
    void finish();
    // Whether the pass has sent a write request, or planned one in a dry run.
    bool has_written() const { return writes_ > 0; }

    // --check: every write is planned as in a dry run and compared with the flash; finish()
    // reports what differs.
    bool checking() const { return check_; }

  private:
    // --if-changed: true when the write is left out because the flash already holds its bytes.
    // The JSON account marks the action noted after it, when the write has one.
    bool unchanged(FLASH_PART partion, const uint8_t* data, size_t len,
                   bool has_action = true) const;
    void before_write();
    bool reads_back() const;
    readback_context context_of(FLASH_PART partion) const;
    // A write request is about to go to the card.
    void sending() const;
    void take_backup_once();
    int erase_record_unnoted();
    int save_record_unnoted(ucfg_mac_sn* cfg, save_outcome& outcome);
    void say_save_failed(const ucfg_mac_sn& asked, const save_outcome& outcome) const;
    std::optional<record_identity> identity_on_card() const;
    void say_identity_taken() const;
    void note_restore(int result) const;
    void note_firmware(const std::vector<uint8_t>& image, const firmware_prep& prep,
                       int result) const;

    // --check: the planned write of a file is compared with what the flash holds.
    void check_partition(FLASH_PART partion, const uint8_t* data, size_t len);
    void finish_check();
    // The plan lines of a dry run; a check prints its own findings instead.
    bool says_plan() const { return dry_ && !check_; }

    eth_dev* net_dev_;
    bool dry_;
    bool check_;
    std::vector<check_partition_note> differing_;
    std::optional<size_t> firmware_len_;
    bool backed_up_ = false;
    backup_taken backup_;
    std::optional<std::vector<uint8_t>> stored_record_;
    int writes_ = 0; // made, or planned in a dry run
    // The erase of --reset-cfg went to the card and the driver took it.
    bool erase_sent_ = false;
    std::optional<ucfg_mac_sn> restore_;
    // The record the card held when --restore-cfg was checked against it.
    std::optional<ucfg_mac_sn> record_on_card_;
    std::optional<dry_run_flash> dry_flash_;
    // The backend of the port for the whole pass: its default, or the dry run's overlay of it.
    std::optional<flash_port> flash_;
};
