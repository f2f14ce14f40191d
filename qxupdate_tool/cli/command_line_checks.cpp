#include "cli/command_line_checks.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "base/exit.h"
#include "base/failure.h"
#include "base/settings.h"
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
// options of an adapter run have no port to go to.
void refuse_options_generation_drops(const arg_option* opts, int argc, char** argv) {
    struct dropped {
        const char* option;
        const void* setting;
    };
    const dropped options[] = {
        {"--pack_id", settings.pack_id_str},
        {"-m", settings.in_mac_addr},
        {"-s", settings.si_str},
        {"--an", &settings.in_an_en},
        {"--fec", &settings.in_fec},
        {"--link-traing", &settings.in_link_traing},
    };
    for (const dropped& d : options) {
        if (!option_given(opts, argc, argv, d.setting))
            continue;
        std::printf("%s has no effect with --genbin\n", d.option);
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

// On a card, --ports only says how many addresses --mac-p0 hands out; and the firmware and PXE
// stages take a name of fewer than two characters for no file at all.
void refuse_options_adapter_run_drops(const arg_option* opts, int argc, char** argv) {
    if (settings.in_mac_addr_p0[0] == '\0' &&
        option_given(opts, argc, argv, &settings.port_cnts_of_card))
        refuse("--ports has no effect without --mac-p0");
    // Given alone it would read as permission to change a card's identity that no record asks for.
    if (settings.replace_identity && settings.restore_cfg[0] == '\0')
        refuse("--replace-identity has no effect without --restore-cfg");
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

// The first option on the command line's list of those that change flash, or nothing.
const char* first_writing_option() {
    struct writer {
        const char* option;
        bool given;
    };
    const writer writers[] = {
        {"--reset-cfg", settings.do_reset_cfg != 0},
        {"--restore-cfg", settings.restore_cfg[0] != '\0'},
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

} // namespace

void refuse_unusable_settings(const arg_option* opts, int argc, char** argv) {
    refuse_unprintable_identity();
    refuse_si_after_a_gap();
    if (settings.prometheus)
        refuse_options_beside_prometheus();
    if (settings.gen_bin) {
        refuse_options_generation_drops(opts, argc, argv);
    } else {
        refuse_options_adapter_run_drops(opts, argc, argv);
        refuse_image_writes_without_output();
    }
}
