#pragma once

// The machine-readable account of one run (--json). While it is on, standard output carries
// one JSON document, written when the run ends, however it ends; every message the run prints
// goes to standard error instead. The modules feed the document at a few points; each feed does
// nothing unless the account is on, so the classic output paths stay exactly as they are.

#include <cstddef>
#include <cstdint>

#include "layout/cfg.h"
#include "discovery/discovery.h"

// Owns the account for one run of qxupdate_main: the constructor turns it on (when asked) and
// moves the messages to standard error; finish() writes the document to the original standard
// output; the destructor puts both streams back.
class json_account {
  public:
    explicit json_account(bool on);
    ~json_account();
    json_account(const json_account&) = delete;
    json_account& operator=(const json_account&) = delete;

    void finish(int status);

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
// A user-configuration report loaded the record (or failed to: loaded false).
void json_note_user_config(const eth_dev* port, const ucfg_mac_sn& cfg, bool loaded);
// The configuration partition report read the partition (bytes_read, 0 or more).
void json_note_net_config(const uint8_t* partition, int bytes_read);
// --fw-version: the record read, or null when the adapter gives none.
void json_note_fw_version(const fw_version* ver);
// A partition request the sequence carried out.
void json_note_erased_user_config();
void json_note_pxe_written(const char* file, size_t bytes);
void json_note_firmware_written(const char* file, size_t bytes, bool user_config_kept,
                                bool crc_restamped);
void json_note_dump(int partition, const char* file, int bytes);
void json_note_user_config_saved();
void json_note_generated_image(const char* file, int bytes);
// Who held the maintain file's lock when a request gave up waiting for it.
void json_note_lock_holder(long pid, const char* command);

// Back to the start-up state (tests).
void json_reset();
