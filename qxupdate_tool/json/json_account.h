#pragma once

// The machine-readable account of one run (--json). While it is on, standard output carries
// one JSON document, written when the run ends, however it ends; every message the run prints
// goes to standard error instead. The modules feed the document at a few points; each feed does
// nothing unless the account is on, so the classic output paths stay exactly as they are.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>
#include <string>

#include "layout/cfg.h"
#include "discovery/discovery.h"
#include "flash/card_writes.h"
#include "record/record_text.h"
#include "report/reports.h"

// Owns the account for one run of qxupdate_main: the constructor turns it on (when asked) and
// moves the messages to standard error; finish() writes the document to the original standard
// output, giving 0 or the error number of a failed write of it; the destructor puts both
// streams back.
class json_account {
  public:
    explicit json_account(bool on);
    ~json_account();
    json_account(const json_account&) = delete;
    json_account& operator=(const json_account&) = delete;

    int finish(int status);

  private:
    bool on_ = false;
};

bool json_active();

// ---- feeds ----------------------------------------------------------------------------------

// The run mode chosen: "genbin", "image_file" or "adapter".
void json_note_mode(const char* mode);
void json_note_usage_printed();
// The device table of the discovered ports, as -l prints it.
void json_note_device_table();
// A pass of the per-device sequence begins on this port; a failure until the pass ends names
// it.
void json_note_port(const eth_dev* port);
void json_note_pass_end();
// The pass loaded its record; as_stored is the record as flash held it.
void json_note_record_loaded(const ucfg_mac_sn& as_stored);
// What the reports of the pass read (take_report_reads), in the order they read it.
void json_note_report_reads(const std::vector<report_read>& reads);
// --fw-version: the record read, or null when the adapter gives none.
void json_note_fw_version(const fw_version* ver);
// One check of --integrity, in the port's "integrity" list.
// The image --dump-image wrote, with the ranges no read returned.
void json_note_dump_image(const char* file, int bytes, const std::vector<std::string>& unread);
void json_note_integrity_check(const std::string& check, const std::string& result, bool passed,
                               const std::string& detail);
// A partition request of the pass, sent, planned or left out; result is what the write gave
// (0 done, anything else failed), so a failed attempt is noted before the run ends.
void json_note_erased_user_config(int result);
// The identity the card held (none for an erased or invalid record) and the one it takes.
void json_note_restored_user_config(const char* file, int result,
                                    const std::optional<record_identity>& before,
                                    const record_identity& after);
void json_note_pxe_written(const char* file, size_t bytes, int result);
void json_note_firmware_written(const char* file, size_t bytes,
                                std::optional<bool> user_config_kept, bool crc_restamped,
                                int result);
void json_note_dump(int partition, const char* file, int bytes);
// --eeprom-out: the file the changed image was written to, and its length.
void json_note_image_out(const char* file, int bytes);
// The --eeprom-out image could not be written: the run changed nothing and saved no record.
void json_note_image_out_failed();
// attempts: the save attempts made (0 when none was sent); first_difference: the last
// read-back's first byte other than the one written, or -1.
void json_note_user_config_saved(int result, int attempts = 0, int first_difference = -1);
// The read-back of the last noted write (its "verify"), or of the user configuration record a
// firmware image carries ("verify_user_config").
struct verify_note {
    // "equal", "different" or "unreadable"
    const char* result = "equal";
    int bytes_compared = 0;
    int bytes_not_compared = 0; // written past what the driver returns
    int first_difference = -1;  // offset, or -1
    uint8_t written = 0;        // the bytes at first_difference
    uint8_t read = 0;
};
void json_note_verify(const verify_note& v, const char* key = "verify");
// The record the final save of the pass writes (or leaves out, or plans in a dry run).
void json_note_user_config_after(const eth_dev* port, const ucfg_mac_sn& cfg);
// A write request goes to a card: the run changes flash (the document's "changed").
void json_note_write_sent();
// --if-changed left the next noted write out, its bytes being in flash already.
void json_note_write_unchanged();
// --if-changed compared the next noted write with the flash: how many of its bytes differ, or
// the flash range it could not read back (then bytes_differing is not known).
void json_note_comparison(const char* part_name, const size_t* bytes_differing,
                          const std::string& not_compared);
// --check: what the pass found on its card. A record field with the card's value and the one
// the run asks for; a partition whose bytes differ from what would be written (or could not be
// read back to tell).
struct check_field_note {
    std::string field;
    std::string card;
    std::string asked;
};
struct check_partition_note {
    int id = 0;
    std::string name;
    bool unreadable = false;
};
void json_note_check(const std::vector<check_field_note>& fields,
                     const std::vector<check_partition_note>& partitions);
// --backup saved the card into this directory before the first write.
void json_note_backup(const std::string& dir);
// A warning of the pass, also printed on standard error by the caller.
void json_note_warning(const std::string& text);
void json_note_generated_image(const char* file, int bytes);

// ---- passes run in processes of their own (--jobs) -------------------------------------------

// In the process that ran one pass: the account's part of that pass for the parent's account,
// as text. Only whole port entries travel, so the parent's document is the one a run without
// --jobs writes; status is the pass's exit status, and with it not 0 the failure goes along.
std::string json_pass_handover(int status);
// In the parent, in card order: the pass's port entry joins the document; with use_failure,
// the pass's failure becomes the document's, as that pass's own run would have written it.
// False when the text is not a whole handover (the account is then lost; see below).
bool json_take_pass_handover(const std::string& handover, bool use_failure);
// A pass that ended without handing back its account may have written its card: its port gets
// an entry that says so ("account_lost", with the pass's outcome) and the run counts as changed.
void json_note_pass_lost(const eth_dev* port, const std::string& outcome);
// A failure the parent saw for itself (a pass lost or never started) becomes the document's.
void json_note_pass_failure(const eth_dev* port, const std::string& message, int status);
// A run whose passes overlapped ended in a failure or a stop: what became of each card (dev is
// the port its pass ran on).
void json_note_card_outcome(const eth_dev* dev, const std::string& port, const char* outcome,
                            int status);

// A failed run: what each of its cards now holds.
void json_note_card_states(const std::vector<card_state>& cards);

// Back to the start-up state (tests).
void json_reset();
