#pragma once

// The machine-readable account of one run (--json). While it is on, standard output carries
// one JSON document, written when the run ends, however it ends; every message the run prints
// goes to standard error instead. The modules feed the document at a few points; each feed does
// nothing unless the account is on, so the classic output paths stay exactly as they are.

#include <cstddef>
#include <cstdint>
#include <vector>
#include <string>

#include "layout/cfg.h"
#include "discovery/discovery.h"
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
// A pass of the per-device sequence begins on this port.
void json_note_port(const eth_dev* port);
// What the reports of the pass read (take_report_reads), in the order they read it.
void json_note_report_reads(const std::vector<report_read>& reads);
// --fw-version: the record read, or null when the adapter gives none.
void json_note_fw_version(const fw_version* ver);
// A partition request the sequence carried out.
void json_note_erased_user_config();
void json_note_pxe_written(const char* file, size_t bytes);
void json_note_firmware_written(const char* file, size_t bytes, bool user_config_kept,
                                bool crc_restamped);
void json_note_dump(int partition, const char* file, int bytes);
void json_note_user_config_saved();
// The record the final save of the pass writes (or leaves out, or plans in a dry run).
void json_note_user_config_after(const eth_dev* port, const ucfg_mac_sn& cfg);
// A write request goes to a card: the run changes flash (the document's "changed").
void json_note_write_sent();
// --if-changed left the next noted write out, its bytes being in flash already.
void json_note_write_unchanged();
// --backup saved the card into this directory before the first write.
void json_note_backup(const std::string& dir);
void json_note_generated_image(const char* file, int bytes);

// Back to the start-up state (tests).
void json_reset();
