#pragma once

#include <cstddef>

// The process-wide settings filled by the option parser. Every member carries the name of its
// row in the option table; the defaults are the table's defaults.
struct settings_t {
    int verbose = 0;
    int do_list_devices = 0;
    int verbose2 = 0;
    int verbose3 = 0;
    int be_quiet = 0;
    int gen_bin = 0;
    int overwrite_all_usr_cfg = 0;
    int do_reset_cfg = 0;
    int nr_device = -1;
    char dev_in[100] = {};
    int in_an_en = -1;
    int in_fec = -1;
    int in_link_traing = -1;
    char in_mac_addr[30] = {};
    char in_pci_speed[10] = {};
    char in_mac_addr_p0[30] = {};
    // The three identity texts start as 0xFF followed by zeros; their lengths as -1, so a
    // length of 0 or more says the option was given.
    char vdp_sn[33] = {'\xff'};
    int vdp_sn_valid = -1;
    char vdp_pn[33] = {'\xff'};
    int vdp_pn_valid = -1;
    char vdp_pName[33] = {'\xff'};
    int vdp_pName_valid = -1;
    unsigned char show_sn = 0;
    unsigned char show_pn = 0;
    unsigned char show_pName = 0;
    unsigned char show_mac = 0;
    unsigned char show_si = 0;
    char led_str[100] = {};
    unsigned char show_led = 0;
    char pack_id_str[100] = {};
    unsigned char show_pack_id = 0;
    char lldp_status_str[100] = {};
    char lldp_txIntval_str[100] = {};
    unsigned char show_lldp = 0;
    char wol_en_str[100] = {};
    char wol_mode_str[100] = {};
    unsigned char show_wol = 0;
    char force_status_str[100] = {};
    unsigned char show_force_state = 0;
    int port_cnts_of_card = 0;
    char fw_bin[200] = {};
    char pxe_bin[200] = {};
    char in_file_eeprom_name[200] = {};
    char si_str[100] = {};
    char si_0[100] = {};
    char si_1[100] = {};
    char si_2[100] = {};
    char si_3[100] = {};
    char si_4[100] = {};
    char si_5[100] = {};
    char si_6[100] = {};
    char si_7[100] = {};
    int dump_para = -1;
    unsigned int show_version = 0;
    char out_bin_f[200] = "ostrel.fw.bin";
    int in_all_device = 0;
    int none_prefetable = 0;
    int dump_ucfg_mac_sn = 0;
    int dump_cfg_partion1 = 0;
    char in_pci_slot[100] = {};
    int datalen = 0;

    // Operator options beyond the classic table; hidden from the usage text.
    int json_output = 0;        // --json
    int dry_run = 0;            // --dry-run
    int verify_writes = 0;      // --verify
    int no_verify = 0;          // --no-verify
    int repair_record = 0;      // --repair-record
    char backup_dir[200] = {};  // --backup DIR
    char restore_cfg[200] = {}; // --restore-cfg FILE
    char restore_backup[200] = {}; // --restore-backup DIR
    int replace_identity = 0;   // --replace-identity
    int allow_duplicate_mac = 0; // --allow-duplicate-mac
    int if_changed = 0;         // --if-changed
    int jobs = 1;               // --jobs N: passes of -a run at once
    int lock_timeout = -1;      // --lock-timeout SECONDS: longest wait for a card lock; -1 none
    int progress = 0;           // --progress
    int prometheus = 0;         // --prometheus
    char eeprom_out[200] = {};  // --eeprom-out FILE: where image-file mode writes its image
    int no_image_check = 0;     // --no-image-check: write files that fail the content checks
    int write_card_areas = 0;   // --write-card-areas: a firmware file may cover the card's own areas
    char plan_file[200] = {};   // --plan FILE: files and values per chip and per card
    int check = 0;              // --check: compare what the run asks for with flash, write nothing
    char dump_image[200] = {};   // --dump-image FILE: the card's whole flash as one image
    int integrity = 0;           // --integrity: check and state the flash's records
    char eeprom_device[16] = {}; // --eeprom-device ID: the card an image's chip word leaves open

    // The text of --si-p<n>, n from 0 to 7.
    const char* si_port_text(int n) const;
};

extern settings_t settings;

// Trace level 2 is on with --vv or --vvv, level 3 only with --vvv.
inline bool trace2() {
    return settings.verbose2 || settings.verbose3;
}
inline bool trace3() {
    return settings.verbose3 != 0;
}

// Back to the defaults of the option table.
void reset_settings();
