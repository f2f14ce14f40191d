#include "cli/command_line_checks.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "base/exit.h"
#include "base/failure.h"
#include "base/settings.h"
#include "discovery/discovery.h"
#include "layout/cfg.h"

namespace {

[[noreturn]] void refuse(const char* why) {
    std::printf("%s\n", why);
    end_process(255, failure_code::usage);
}

// The reports and the JSON account print these texts, and the card's own tools read them as
// plain ASCII: a line break, a control character or a UTF-8 sequence would be stored and then
// garble or break what reads it.
bool printable_ascii(const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || byte > 0x7e)
            return false;
    }
    return true;
}

void refuse_unprintable_identity() {
    struct identity {
        const char* option;
        const char* text;
        int given;
    };
    const identity texts[] = {{"--sn", settings.vdp_sn, settings.vdp_sn_valid},
                              {"--pn", settings.vdp_pn, settings.vdp_pn_valid},
                              {"--pName", settings.vdp_pName, settings.vdp_pName_valid}};
    for (const identity& t : texts) {
        if (t.given < 0 || printable_ascii(t.text))
            continue;
        std::printf("%s accepts printable ASCII text only (characters 0x20 to 0x7e)\n", t.option);
        note_failure_option(t.option, std::string(t.text));
        end_process(255, failure_code::bad_value);
    }
}

// --si-p<n> is applied port by port from 0 and stops at the first port without a text.
void refuse_si_after_a_gap() {
    for (int n = 1; n < MAX_PORTS; ++n) {
        if (settings.si_port_text(n)[0] == '\0')
            continue;
        for (int lower = 0; lower < n; ++lower) {
            if (settings.si_port_text(lower)[0] != '\0')
                continue;
            std::printf("--si-p%d has no effect without --si-p%d: the ports are set from port 0 "
                        "up to the first one without a text\n",
                        n, lower);
            end_process(255, failure_code::usage);
        }
    }
}

// Offline generation builds the image of a card it does not know: the per-port and per-card
// options of an adapter run have no port to go to, and what reads or writes a card or an image
// file (its selection, its reports, its dump, the operator options around its writes) has none
// to act on. Taken in silence, they would let a run end 0 without doing what they ask. Each row
// of the option table says whether generation takes its option; of those given that it
// refuses, the first in the table's order is named.
void refuse_options_generation_drops(const arg_option* opts, int argc, char** argv) {
    for (const arg_option* opt = opts; opt->long_name != nullptr; ++opt) {
        if (opt->genbin != GENBIN_REFUSES || !option_given(opts, argc, argv, opt->data))
            continue;
        std::printf("%s has no effect with --genbin\n", option_call_name(opts, opt).c_str());
        end_process(255, failure_code::usage);
    }
}

void refuse_short_file_name(const arg_option* opts, int argc, char** argv, const char* option,
                            const char* name) {
    if (!option_given(opts, argc, argv, name) || std::strlen(name) >= 2)
        return;
    std::printf("%s [%s]: a file name has at least 2 characters\n", option, name);
    end_process(255, failure_code::usage);
}

// --restore-backup writes the backup's own files: another file for the same partition, or an
// erase, would leave it to the order of stages which one the card ends with. A backup is one
// card's.
void refuse_options_beside_backup_restore(const arg_option* opts, int argc, char** argv) {
    if (settings.restore_backup[0] == '\0')
        return;
    const std::pair<const void*, const char*> others[] = {
        {settings.fw_bin, "-f"},
        {settings.pxe_bin, "--pxe"},
        {settings.restore_cfg, "--restore-cfg"},
        {&settings.do_reset_cfg, "--reset-cfg"},
        {&settings.overwrite_all_usr_cfg, "--overwrite_all_usr_cfg"},
        {&settings.in_all_device, "-a"},
    };
    for (const auto& [setting, option] : others)
        if (option_given(opts, argc, argv, setting))
            refuse(("--restore-backup writes back one card's backup and does not go with " +
                    std::string(option))
                       .c_str());
}

// On a card, --ports only says how many addresses --mac-p0 hands out; and the firmware and PXE
// stages take a name of fewer than two characters for no file at all.
void refuse_options_adapter_run_drops(const arg_option* opts, int argc, char** argv) {
    if (settings.in_mac_addr_p0[0] == '\0' &&
        option_given(opts, argc, argv, &settings.port_cnts_of_card))
        refuse("--ports has no effect without --mac-p0");
    // Given alone it would read as permission to change a card's identity that no record asks for.
    if (settings.replace_identity && settings.restore_cfg[0] == '\0' &&
        settings.restore_backup[0] == '\0')
        refuse("--replace-identity has no effect without --restore-cfg");
    refuse_options_beside_backup_restore(opts, argc, argv);
    if (settings.verify_writes && settings.no_verify)
        refuse("--verify prints what the read-back compared and --no-verify leaves the read-back "
               "out: give one of them");
    // Both replace the record's bytes, so keeping and stamping them has nothing to act on.
    if (settings.repair_record && settings.do_reset_cfg)
        refuse("--repair-record keeps the stored record and --reset-cfg erases it: give one of "
               "them");
    if (settings.repair_record && settings.restore_cfg[0] != '\0')
        refuse("--repair-record keeps the stored record and --restore-cfg replaces it: give one "
               "of them");
    refuse_short_file_name(opts, argc, argv, "-f", settings.fw_bin);
    refuse_short_file_name(opts, argc, argv, "--pxe", settings.pxe_bin);
}

// The metrics document is meant to be the whole of standard output, and it describes the
// adapters themselves.
void refuse_options_beside_prometheus() {
    const std::pair<bool, const char*> others[] = {
        {settings.json_output != 0, "--json"},
        {settings.gen_bin != 0, "--genbin"},
        {settings.in_file_eeprom_name[0] != '\0', "--eeprom"},
        {settings.do_list_devices != 0, "-l"},
    };
    for (const auto& [given, option] : others)
        if (given)
            refuse(("--prometheus prints a document of its own and does not go with " +
                    std::string(option))
                       .c_str());
}

} // namespace

const char* first_writing_option() {
    struct writer {
        const char* option;
        bool given;
    };
    const writer writers[] = {
        {"--reset-cfg", settings.do_reset_cfg != 0},
        {"--restore-cfg", settings.restore_cfg[0] != '\0'},
        {"--restore-backup", settings.restore_backup[0] != '\0'},
        {"--repair-record", settings.repair_record != 0},
        {"--pxe", settings.pxe_bin[0] != '\0'},
        {"-f", settings.fw_bin[0] != '\0'},
        {"--mac-p0", settings.in_mac_addr_p0[0] != '\0'},
        {"-m", settings.in_mac_addr[0] != '\0'},
        {"-s", settings.si_str[0] != '\0'},
        {"--si-p0", settings.si_port_text(0)[0] != '\0'},
        {"--led", settings.led_str[0] != '\0'},
        {"--lldp_status", settings.lldp_status_str[0] != '\0'},
        {"--lldp_tx", settings.lldp_txIntval_str[0] != '\0'},
        {"--wol_en", settings.wol_en_str[0] != '\0'},
        {"--wol_mode", settings.wol_mode_str[0] != '\0'},
        {"--pack_id", settings.pack_id_str[0] != '\0'},
        {"--force_state", settings.force_status_str[0] != '\0'},
        {"--an", settings.in_an_en != -1},
        {"--link-traing", settings.in_link_traing != -1},
        {"--fec", settings.in_fec != -1},
        {"--pn", settings.vdp_pn_valid >= 0},
        {"--sn", settings.vdp_sn_valid >= 0},
        {"--pName", settings.vdp_pName_valid >= 0},
    };
    for (const writer& w : writers)
        if (w.given)
            return w.option;
    return nullptr;
}

namespace {

// An image file is changed only into the file --eeprom-out names. Without it a write would be
// dropped, and the run would end as if it had written (or fail its save's read-back), so such a
// run is refused before anything is read. A dry run writes nothing and goes ahead.
void refuse_image_writes_without_output() {
    if (settings.in_file_eeprom_name[0] == '\0') {
        if (settings.eeprom_out[0] != '\0')
            refuse("--eeprom-out writes the image read with --eeprom: give --eeprom FILE too");
        return;
    }
    if (settings.eeprom_out[0] != '\0' || settings.dry_run)
        return;
    const char* option = first_writing_option();
    if (option == nullptr)
        return;
    refuse((std::string(option) + " changes the image " + settings.in_file_eeprom_name +
            ", which is not written: give --eeprom-out FILE to write the changed image to FILE")
               .c_str());
}

// A check writes nothing: not a backup, a dump, a generated image or a metrics file either.
void refuse_options_beside_check() {
    const std::pair<bool, const char*> others[] = {
        {settings.gen_bin != 0, "--genbin"},
        {settings.backup_dir[0] != '\0', "--backup"},
        {settings.dump_para != -1, "--dp"},
        {settings.prometheus != 0, "--prometheus"},
        {settings.dump_image[0] != '\0', "--dump-image"},
    };
    for (const auto& [given, option] : others)
        if (given)
            refuse(("--check writes nothing and does not go with " + std::string(option)).c_str());
}

// The device id stands in for a card an image file came from; it names nothing on a card.
void refuse_unusable_eeprom_device() {
    if (settings.eeprom_device[0] == '\0')
        return;
    if (settings.in_file_eeprom_name[0] == '\0')
        refuse("--eeprom-device names the card of the image read with --eeprom: give --eeprom "
               "FILE too");
    if (known_device_id(settings.eeprom_device) == 0)
        refuse(("--eeprom-device " + std::string(settings.eeprom_device) +
                ": give 0x8308, 0x8318 or 0x8208")
                   .c_str());
}

} // namespace

void refuse_unusable_settings(const arg_option* opts, int argc, char** argv) {
    refuse_unprintable_identity();
    refuse_si_after_a_gap();
    if (settings.check)
        refuse_options_beside_check();
    refuse_unusable_eeprom_device();
    if (settings.prometheus)
        refuse_options_beside_prometheus();
    if (settings.gen_bin) {
        refuse_options_generation_drops(opts, argc, argv);
    } else {
        refuse_options_adapter_run_drops(opts, argc, argv);
        refuse_image_writes_without_output();
    }
}
