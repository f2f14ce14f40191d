// --json against the simulated driver and image files: standard output is one JSON document
// that carries what the prepared cards and files hold, what the run did and how it ended, while
// standard error carries exactly the text the same run prints without --json.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../support/report_records.h"
#include "json/json_records.h"
#include "json_text.h"
#include "sim_testbed.h"

namespace {

using nlohmann::json;
using namespace qxtest;

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The firmware file of the write cases: long enough to carry a user configuration area.
std::vector<uint8_t> firmware_file() {
    firmware_desc desc;
    desc.size = QX7_UCFG_OFFSET + sizeof(ucfg_mac_sn);
    return make_firmware(desc);
}

constexpr size_t PXE_SIZE = 3000;

// The "verify" of a write that read back equal.
json read_back_equal(size_t compared, size_t not_compared = 0) {
    return {{"result", "equal"},
            {"bytes_compared", compared},
            {"bytes_not_compared", not_compared},
            {"first_difference", nullptr}};
}

// The image file of the image-file cases: a QX7 flash with the mixed record and the
// configuration record, each at its place.
std::vector<uint8_t> image_file() {
    std::vector<uint8_t> image = erased_image(QX7_FLASH_SIZE);
    put_record(image, QX7_UCFG_OFFSET, qxtest::mixed_record());
    put_record(image, 0x40000, qxtest::full_net_config());
    return image;
}

// An image file whose record is valid and whose serial number was set to the empty text.
std::vector<uint8_t> empty_serial_image() {
    std::vector<uint8_t> image = erased_image(QX7_FLASH_SIZE);
    ucfg_mac_sn record = qxtest::full_record();
    std::memset(record.sn, 0, sizeof(record.sn));
    put_record(image, QX7_UCFG_OFFSET, record);
    return image;
}

const json& only_port(const json& doc) {
    static const json none;
    if (doc["ports"].size() != 1) {
        ADD_FAILURE() << "expected one port entry, got " << doc["ports"].dump();
        return none;
    }
    return doc["ports"][0];
}

void expect_no_failure(const json& doc) {
    EXPECT_EQ(doc["status"], 0);
    EXPECT_TRUE(doc["failure"].is_null()) << doc["failure"].dump();
}

// What a failure says besides its message and status: option, value and reason are null unless
// an option's text was refused or a system call failed.
struct failure_facts {
    json option = nullptr;
    json value = nullptr;
    json reason = nullptr;
};

// interface and port_id name the pass the failure ended; null outside a pass.
void expect_failure(const json& doc, const std::string& code, const json& message, int status,
                    const json& interface = nullptr, const json& port_id = nullptr,
                    const failure_facts& facts = {}) {
    EXPECT_EQ(doc["status"], status);
    EXPECT_EQ(doc["failure"], (json{{"code", code},
                                    {"message", message},
                                    {"status", status},
                                    {"option", facts.option},
                                    {"value", facts.value},
                                    {"reason", facts.reason},
                                    {"interface", interface},
                                    {"port_id", port_id}}));
}

// card is the PCI address of the card's first function: both functions of the QX7 card are one
// card.
json demo_table_row(int idx, int port, const char* name, int device, const char* slot, int fn,
                    int bus, const char* mac, const char* link, const char* card) {
    return {{"idx", idx},
            {"port", port},
            {"name", name},
            {"vendor", 0x8848},
            {"device", device},
            {"vendor_device", device == 0x8308 ? "8848:8308" : "8848:8208"},
            {"pci_slot",
             {{"text", slot}, {"domain", 0}, {"bus", bus}, {"device", 0}, {"function", fn}}},
            {"mac", mac},
            {"link", link},
            {"chip", device == 0x8308 ? "QX7" : "QX3"},
            {"chip_group", device == 0x8308 ? 0x88488308u : 0x88488208u},
            {"ports_on_card", device == 0x8308 ? 4 : 1},
            {"lanes_per_port", 1},
            {"default_firmware_size", device == 0x8308 ? 0x41000 : 0x1E000},
            {"full_image_size", device == 0x8308 ? 0xCA000 : 0x80000},
            {"pxe_area_size", device == 0x8308 ? 0x80000 : 0x60000},
            {"card", card}};
}

void expect_demo_table(const json& doc) {
    expect_no_failure(doc);
    EXPECT_EQ(doc["mode"], "adapter");
    EXPECT_EQ(
        doc["devices"],
        (json{
            demo_table_row(0, 0, "eth1", 0x8308, "0000:01:00.0", 0, 1, "00:a0:c9:00:00:10", "up",
                           "0000:01:00.0"),
            demo_table_row(1, 1, "eth2", 0x8308, "0000:01:00.0", 0, 1, "00:a0:c9:00:00:11", "down",
                           "0000:01:00.0"),
            demo_table_row(2, 2, "eth3", 0x8308, "0000:01:00.1", 1, 1, "00:a0:c9:00:00:12", "up",
                           "0000:01:00.0"),
            demo_table_row(3, 3, "eth4", 0x8308, "0000:01:00.1", 1, 1, "00:a0:c9:00:00:13", "down",
                           "0000:01:00.0"),
            demo_table_row(4, 0, "eth5", 0x8208, "0000:02:00.0", 0, 2, "00:a0:c9:00:00:20", "up",
                           "0000:02:00.0")}));
    EXPECT_EQ(doc["ports"], json::array());
}

struct json_case {
    const char* name;
    std::vector<std::string> args; // "{dir}" stands for the test's directory; --json is added
    int status;
    std::function<void(const json& doc, const std::string& dir)> check;
    std::string control = {}; // simulator faults set before each of the two runs
    // The run's text names something of its own, such as a backup directory made at that time.
    bool text_repeats = true;
};

void PrintTo(const json_case& c, std::ostream* os) {
    *os << c.name;
}

const json_case CASES[] = {
    {"four_port_card_reports",
     {"-q", "-d", "eth1", "--dump0", "--dumpcfg", "--si-show"},
     0,
     [](const json& doc, const std::string&) {
         expect_no_failure(doc);
         const json& port = only_port(doc);
         EXPECT_EQ(port["name"], "eth1");
         EXPECT_EQ(port["port_id"], 0);
         EXPECT_EQ(port["pci_slot"]["text"], "0000:01:00.0");
         EXPECT_EQ(port["vendor_device"], "8848:8308");
         EXPECT_EQ(port["ports_on_card"], 4);
         EXPECT_EQ(port["chip"], "QX7");
         EXPECT_EQ(port["default_firmware_size"], 0x41000);
         EXPECT_EQ(port["image_file"], false);
         EXPECT_EQ(port["reports_requested"], (json{"dump0", "dumpcfg", "si-show"}));
         EXPECT_EQ(port["user_config"],
                   qxtest::parsed(decode_user_config(qxtest::full_record(), 4)));
         EXPECT_EQ(port["user_config"]["sn"]["text"], "QX7-SN-000123");
         EXPECT_EQ(port["net_config"],
                   qxtest::parsed(decode_net_config(qxtest::full_net_config(), 4096)));
         EXPECT_EQ(port["net_config"]["pci"]["pf1_device"], 0x8318);
         EXPECT_TRUE(port["fw_version"].is_null());
         EXPECT_EQ(port["actions"], json::array());
         EXPECT_EQ(port["record_saved"], false);
         EXPECT_EQ(port["warnings"], json::array());
         EXPECT_EQ(port["record_state"], "valid");
         EXPECT_TRUE(port["backup"].is_null());
         EXPECT_TRUE(doc["devices"].is_null());
         EXPECT_TRUE(doc["backup_dir"].is_null());
     }},
    // The one-port card holds no record: the reports print the default record, while the
    // document gives the erased flash as it is and says that defaults stood in for it.
    {"erased_card_gives_nulls",
     {"-q", "-d", "eth5", "--wol-show", "--mac-show", "--sn-show"},
     0,
     [](const json& doc, const std::string&) {
         expect_no_failure(doc);
         const json& port = only_port(doc);
         EXPECT_EQ(port["ports_on_card"], 1);
         const json& cfg = port["user_config"];
         EXPECT_EQ(port["record_state"], "erased");
         EXPECT_EQ(cfg["state"], "erased");
         EXPECT_EQ(cfg["defaults_used"], true);
         EXPECT_EQ(cfg["magic"], 0xffffffffu);
         EXPECT_TRUE(cfg["sn"]["text"].is_null());
         EXPECT_TRUE(cfg["led_bitmap"]["led_ctrl"].is_null());
         EXPECT_TRUE(cfg["macaddr"][0]["mac"].is_null());
         EXPECT_TRUE(cfg["wol"][0]["wol_en"].is_null());
         EXPECT_TRUE(cfg["si"][0]["main"].is_null());
         EXPECT_TRUE(cfg["pack_id"][1]["pin"].is_null());
         // The pass's load and three reports read the record; the warning is given once.
         EXPECT_EQ(port["warnings"], (json{"user configuration record erased (all bytes 0xff): "
                                           "the tool uses the default record"}));
     }},
    {"empty_serial_is_an_empty_text",
     {"-q", "--eeprom", "{dir}/empty_sn.bin", "--sn-show"},
     0,
     [](const json& doc, const std::string&) {
         expect_no_failure(doc);
         const json& cfg = only_port(doc)["user_config"];
         EXPECT_EQ(cfg["state"], "valid");
         EXPECT_EQ(cfg["defaults_used"], false);
         EXPECT_EQ(cfg["sn"]["text"], "");
         EXPECT_EQ(only_port(doc)["warnings"], json::array());
     }},
    {"firmware_version",
     {"-q", "-d", "eth5", "--fw-version"},
     0,
     [](const json& doc, const std::string&) {
         expect_no_failure(doc);
         const json& v = only_port(doc)["fw_version"];
         EXPECT_EQ(v["supported"], true);
         EXPECT_EQ(v["fw"], "1.1.0.3");
         EXPECT_EQ(v["pxe"], "1.0.5");
         EXPECT_EQ(v["cur_fw_version"], 0x01010003);
         EXPECT_EQ(v["magic"], 0xa7a8);
     }},
    {"image_file_reports",
     {"-q", "--eeprom", "{dir}/image.bin", "--dump0", "--dumpcfg", "-l", "-d", "eth1"},
     0,
     [](const json& doc, const std::string& dir) {
         expect_no_failure(doc);
         EXPECT_EQ(doc["mode"], "image_file");
         EXPECT_EQ(doc["eeprom_file"], dir + "/image.bin");
         EXPECT_TRUE(doc["devices"].is_null());
         const json& port = only_port(doc);
         EXPECT_EQ(port["name"], "fake");
         EXPECT_TRUE(port["pci_slot"].is_null());
         EXPECT_EQ(port["image_file"], true);
         EXPECT_EQ(port["ports_on_card"], 4);
         EXPECT_EQ(port["user_config"],
                   qxtest::parsed(decode_user_config(qxtest::mixed_record(), 4)));
         EXPECT_EQ(port["user_config"]["pn"]["text"], "PN12\\x80XYZ");
         EXPECT_EQ(port["net_config"],
                   qxtest::parsed(decode_net_config(qxtest::full_net_config(), 4096)));
     }},
    {"actions_of_a_writing_run",
     {"-q", "-d", "eth1", "--sn", "NEW-SERIAL", "--pxe", "{dir}/pxe.bin", "-f", "{dir}/fw.bin",
      "--dp", "3", "-o", "{dir}/dump.bin"},
     0,
     [](const json& doc, const std::string& dir) {
         expect_no_failure(doc);
         const json& port = only_port(doc);
         EXPECT_EQ(port["actions"], (json{{{"action", "write_partition"},
                                           {"partition", "IPXE"},
                                           {"id", 5},
                                           {"bytes", PXE_SIZE},
                                           {"carried_out", true},
                                           {"failed", false},
                                           {"compared", nullptr},
                                           {"file", dir + "/pxe.bin"},
                                           {"verify", read_back_equal(PXE_SIZE)}},
                                          {{"action", "write_partition"},
                                           {"partition", "PART_FW"},
                                           {"id", 1},
                                           {"bytes", firmware_file().size()},
                                           {"carried_out", true},
                                           {"failed", false},
                                           {"compared", nullptr},
                                           {"file", dir + "/fw.bin"},
                                           {"user_config_kept", true},
                                           {"crc_trailer", "restamped"},
                                           {"verify", read_back_equal(0x41000,
                                                                      firmware_file().size() -
                                                                          0x41000)},
                                           {"verify_user_config", read_back_equal(480)}},
                                          {{"action", "dump_partition"},
                                           {"partition", "PART_MAC_ADDR"},
                                           {"id", 3},
                                           {"bytes", 480},
                                           {"file", dir + "/dump.bin"},
                                           {"file_written", true}},
                                          {{"action", "save_user_config"},
                                           {"partition", "PART_MAC_ADDR"},
                                           {"id", 3},
                                           {"bytes", 480},
                                           {"carried_out", true},
                                           {"failed", false},
                                           {"compared", nullptr},
                                           {"attempts", 1},
                                           {"first_difference", nullptr}}}));
         EXPECT_EQ(port["record_saved"], true);
     }},
    {"reset_without_settings_saves_nothing",
     {"-q", "-d", "eth2", "--reset-cfg", "--overwrite_all_usr_cfg", "-f", "{dir}/fw.bin"},
     0,
     [](const json& doc, const std::string&) {
         expect_no_failure(doc);
         const json& port = only_port(doc);
         ASSERT_EQ(port["actions"].size(), 2u);
         EXPECT_EQ(port["actions"][0], (json{{"action", "erase_user_config"},
                                             {"partition", "PART_MAC_ADDR"},
                                             {"id", 3},
                                             {"bytes", 480},
                                             {"carried_out", true},
                                             {"failed", false},
                                             {"compared", nullptr},
                                             {"verify", read_back_equal(480)}}));
         EXPECT_EQ(port["actions"][1]["user_config_kept"], false);
         EXPECT_EQ(port["record_saved"], false);
     }},
    {"list", {"-q", "-l"}, 0, [](const json& doc, const std::string&) { expect_demo_table(doc); }},
    // A lone --json is the empty command line: the banner (on standard error) and the table.
    {"alone_is_the_bare_invocation",
     {},
     0,
     [](const json& doc, const std::string&) { expect_demo_table(doc); }},
    {"unknown_port",
     {"-q", "-d", "eth9"},
     255,
     [](const json& doc, const std::string&) {
         expect_failure(doc, "card_not_found", "no ethernet devices for eth9", 255);
         EXPECT_EQ(doc["ports"], json::array());
     }},
    {"failure_inside_the_sequence",
     {"-q", "-d", "eth3", "-f", "{dir}/missing.bin"},
     255,
     [](const json& doc, const std::string& dir) {
         expect_failure(doc, "file_refused", "canot' read " + dir + "/missing.bin", 255, "eth3", 2,
                        {.reason = "No such file or directory"});
         EXPECT_EQ(only_port(doc)["actions"], json::array());
         // eth3 is on the second function of the QX7 card: its card is the first function's.
         EXPECT_EQ(only_port(doc)["card"], "0000:01:00.0");
     }},
    // The firmware write finds no user configuration area in the image file and ends the run
    // with a message that has no line end: the message is the unfinished line.
    {"failure_without_line_end",
     {"-q", "--eeprom", "{dir}/short.bin", "--eeprom-out", "{dir}/out.bin", "-f", "{dir}/fw.bin"},
     255,
     [](const json& doc, const std::string&) {
         expect_failure(doc, "flash_io", "io eeprom error!", 255, "fake", 0);
     }},
    // The driver refuses the read request: the classic system error report names nothing
    // before its colon, so the message is the line that names the maintain file.
    {"refused_read_names_the_file",
     {"-q", "-d", "eth1"},
     255,
     [](const json& doc, const std::string&) {
         expect_failure(doc, "flash_io", "/sys/class/net/eth1/maintain: Input/output error", 255,
                        "eth1", 0, {.reason = "Input/output error"});
     },
     "eth1 fail_reads 1\n"},
    // A backup is coded by what failed: the card's flash that could not be read, or the
    // directory that could not be written. Nothing was written either way.
    {"backup_that_cannot_read_the_card",
     {"-q", "-d", "eth1", "--reset-cfg", "--backup", "{dir}"},
     255,
     [](const json& doc, const std::string&) {
         expect_failure(doc, "flash_io",
                        "backup failed: PART_MAC_ADDR could not be read from the card", 255, "eth1",
                        0);
         EXPECT_EQ(doc["changed"], false);
         EXPECT_EQ(only_port(doc)["actions"], json::array());
     },
     "eth1 cut_reply 16\n"},
    {"backup_that_cannot_be_written",
     {"-q", "-d", "eth1", "--reset-cfg", "--backup", "{dir}/fw.bin/backups"},
     255,
     [](const json& doc, const std::string& dir) {
         expect_failure(doc, "output_not_written",
                        "backup failed: cannot open " + dir + "/fw.bin/backups: Not a directory",
                        255, "eth1", 0);
         EXPECT_EQ(doc["changed"], false);
     }},
    // A file refused for its content: the refusal is the failure's message, and nothing was done.
    {"refused_file",
     {"-q", "-d", "eth1", "--pxe", "{dir}/fw.bin", "--sn", "NOT-SAVED"},
     255,
     [](const json& doc, const std::string& dir) {
         expect_failure(doc, "file_refused",
                        "PXE file " + dir +
                            "/fw.bin does not start with the option ROM signature 0x55 0xAA "
                            "(--no-image-check writes it all the same)",
                        255, "eth1", 0);
         EXPECT_EQ(doc["ports"][0]["actions"], json::array());
     }},
    // The driver refuses the firmware write: the attempt is an action, and the failure names
    // the port it happened on.
    {"failed_write_is_an_action",
     {"-q", "-d", "eth2", "-f", "{dir}/fw.bin", "--sn", "LOST"},
     255,
     [](const json& doc, const std::string& dir) {
         expect_failure(doc, "flash_io", "write Firmware to flash faile ", 255, "eth2", 1,
                        {.reason = "Input/output error"});
         EXPECT_EQ(doc["changed"], true);
         const json& port = only_port(doc);
         EXPECT_EQ(port["actions"], (json{{{"action", "write_partition"},
                                           {"partition", "PART_FW"},
                                           {"id", 1},
                                           {"bytes", firmware_file().size()},
                                           {"carried_out", true},
                                           {"failed", true},
                                           {"compared", nullptr},
                                           {"file", dir + "/fw.bin"},
                                           {"user_config_kept", true},
                                           {"crc_trailer", "restamped"},
                                           {"verify", nullptr},
                                           {"verify_user_config", nullptr}}}));
         EXPECT_EQ(port["record_saved"], false);
         // A refused request may have changed the flash: the card is not left whole.
         EXPECT_EQ(doc["card_states"], json::parse(R"([{"card": "0000:01:00.0",
             "port": "eth2 port1", "state": "partly written", "written": [],
             "failed": ["PART_FW"]}])"));
     },
     "eth2 fail_writes 1\n",
     // The reason goes to standard error where it happens, before the classic lines after it.
     false},
    // Every save attempt is refused: the save is listed as failed.
    {"failed_save_is_an_action",
     {"-q", "-d", "eth1", "--sn", "LOST"},
     255,
     [](const json& doc, const std::string&) {
         expect_failure(doc, "flash_io", "flash write faild!", 255, "eth1", 0,
                        {.reason = "Input/output error"});
         const json& port = only_port(doc);
         ASSERT_EQ(port["actions"].size(), 1u);
         EXPECT_EQ(port["actions"][0]["action"], "save_user_config");
         EXPECT_EQ(port["actions"][0]["failed"], true);
         EXPECT_EQ(port["record_saved"], false);
     },
     "eth1 fail_writes 3\n",
     false},
    {"verified_write_and_backup",
     {"-q", "-d", "eth1", "--pxe", "{dir}/pxe.bin", "--verify", "--backup", "{dir}/bk"},
     0,
     [](const json& doc, const std::string& dir) {
         expect_no_failure(doc);
         EXPECT_EQ(doc["backup_dir"], dir + "/bk");
         const json& port = only_port(doc);
         ASSERT_TRUE(port["backup"].is_string()) << port.dump();
         EXPECT_EQ(port["backup"].get<std::string>().rfind(dir + "/bk/", 0), 0u);
         ASSERT_EQ(port["actions"].size(), 1u);
         EXPECT_EQ(port["actions"][0]["verify"], (json{{"result", "equal"},
                                                       {"bytes_compared", PXE_SIZE},
                                                       {"bytes_not_compared", 0},
                                                       {"first_difference", nullptr}}));
     },
     "",
     false},
    // The card inverts bit 0 of byte 5 of what it is given: the read-back names the byte.
    {"verify_difference",
     {"-q", "-d", "eth1", "--pxe", "{dir}/pxe.bin", "--verify"},
     255,
     [](const json& doc, const std::string&) {
         expect_failure(doc, "readback_mismatch",
                        "verify IPXE failed: first difference at offset 0x5 (written 0x5a, "
                        "read 0x5b)",
                        255, "eth1", 0);
         const json& action = only_port(doc)["actions"][0];
         EXPECT_EQ(action["failed"], false);
         EXPECT_EQ(action["verify"], (json{{"result", "different"},
                                           {"bytes_compared", PXE_SIZE},
                                           {"bytes_not_compared", 0},
                                           {"first_difference",
                                            {{"offset", 5}, {"written", 0x5a}, {"read", 0x5b}}}}));
     },
     "eth1 flip_bit 40\n"},
    {"parser_error",
     {"-q", "--sn"},
     255,
     [](const json& doc, const std::string&) {
         expect_failure(doc, "usage", "arg:--sn need value", 255, nullptr, nullptr,
                        {.option = "--sn"});
         EXPECT_TRUE(doc["mode"].is_null());
     }},
    // The mistake, not the usage text after it, is the failure's message.
    {"usage_after_no_port_selected",
     {"-q", "-f", "{dir}/fw.bin"},
     255,
     [](const json& doc, const std::string&) {
         expect_failure(doc, "usage", "please select device by -i or -d", 255);
         EXPECT_EQ(doc["usage_printed"], true);
         EXPECT_EQ(doc["ports"], json::array());
     }},
    // A setting text refused: the failure names the option and its text, and its message is
    // the refusal, not the last line of the usage text printed after it.
    {"setting_text_refused",
     {"-q", "-d", "eth1", "--wol_en", "1 0 x 0"},
     255,
     [](const json& doc, const std::string&) {
         expect_failure(doc, "bad_value", "invalid en mode input[1 0 x 0]", 255, "eth1", 0,
                        {.option = "--wol_en", .value = "1 0 x 0"});
         EXPECT_EQ(doc["changed"], false);
         EXPECT_EQ(doc["card_states"], json::parse(R"([{"card": "0000:01:00.0",
             "port": "eth1 port0", "state": "nothing written", "written": [], "failed": []}])"));
     }},
    // -a stops at the card that failed: the card before it was written whole.
    {"all_cards_failure_says_what_each_card_holds",
     {"-q", "-a", "--pn", "PN-NEW"},
     255,
     [](const json& doc, const std::string&) {
         EXPECT_EQ(doc["failure"]["code"], "flash_io");
         EXPECT_EQ(doc["card_states"], json::parse(R"([
             {"card": "0000:01:00.0", "port": "eth1 port0", "state": "written",
              "written": ["PART_MAC_ADDR"], "failed": []},
             {"card": "0000:02:00.0", "port": "eth5 port0", "state": "partly written",
              "written": [], "failed": ["PART_MAC_ADDR"]}])"));
     },
     "eth5 fail_writes 3\n",
     false},
    {"per_port_setting_refused",
     {"-q", "-d", "eth1", "--si-p0", "29 0 12 15", "--si-p1", "29 0 99 15"},
     255,
     [](const json& doc, const std::string&) {
         expect_failure(doc, "bad_value", "invalid post:99", 255, "eth1", 0,
                        {.option = "--si-p1", .value = "29 0 99 15"});
     }},
    // The classic lines blame the flash ("read flash dump_para failed"); the failure names the
    // output file and why it cannot be written.
    {"dump_file_refused",
     {"-q", "-d", "eth1", "--dp", "3", "-o", "{dir}/no-such-dir/dump.bin"},
     255,
     [](const json& doc, const std::string& dir) {
         expect_failure(doc, "output_not_written",
                        "cannot write " + dir + "/no-such-dir/dump.bin: No such file or directory",
                        255, "eth1", 0, {.reason = "No such file or directory"});
     },
     "",
     false},
    {"record_of_another_card",
     {"-q", "-d", "eth1", "--restore-cfg", "{dir}/other_card.rec"},
     255,
     [](const json& doc, const std::string&) {
         EXPECT_EQ(doc["failure"]["code"], "identity_mismatch");
         EXPECT_EQ(doc["changed"], false);
     }},
    {"generated_image",
     {"-q", "--genbin", "-f", "{dir}/fw.bin", "--ports", "4", "--sn", "GEN-1", "-o",
      "{dir}/gen.bin"},
     0,
     [](const json& doc, const std::string& dir) {
         expect_no_failure(doc);
         EXPECT_EQ(doc["mode"], "genbin");
         EXPECT_EQ(doc["generated_image"], (json{{"file", dir + "/gen.bin"}, {"bytes", 0x42000}}));
     }},
};

class JsonOnSim : public testing::TestWithParam<json_case> {
  protected:
    void SetUp() override {
        std::vector<uint8_t> qx7 = erased_image(QX7_FLASH_SIZE);
        put_record(qx7, QX7_UCFG_OFFSET, qxtest::full_record());
        put_record(qx7, 0x40000, qxtest::full_net_config());
        if (auto why = start_demo_sim(sim_, qx7))
            GTEST_SKIP() << *why;
        write_bytes(sim_->dir() + "/fw.bin", firmware_file());
        std::vector<uint8_t> pxe(PXE_SIZE, 0x5a);
        pxe[0] = 0x55; // the option ROM signature
        pxe[1] = 0xaa;
        write_bytes(sim_->dir() + "/pxe.bin", pxe);
        write_bytes(sim_->dir() + "/image.bin", image_file());
        write_bytes(sim_->dir() + "/short.bin", std::vector<uint8_t>(0x1000, 0));
        write_bytes(sim_->dir() + "/empty_sn.bin", empty_serial_image());
        // The saved record of another card: the card's record under another serial number.
        ucfg_mac_sn other = qxtest::full_record();
        other.sn[0] = static_cast<uint8_t>(other.sn[0] ^ 0x01);
        const auto* raw = reinterpret_cast<const uint8_t*>(&other);
        write_bytes(sim_->dir() + "/other_card.rec", {raw, raw + sizeof other});
    }

    std::vector<std::string> args(bool with_json) const {
        std::vector<std::string> out;
        if (with_json)
            out.push_back("--json");
        for (std::string a : GetParam().args) {
            const size_t at = a.find("{dir}");
            if (at != std::string::npos)
                a.replace(at, 5, sim_->dir());
            out.push_back(a);
        }
        return out;
    }

    std::optional<simulator> sim_;
};

TEST_P(JsonOnSim, document_on_stdout_and_the_classic_text_on_stderr) {
    const json_case& c = GetParam();
    if (!c.control.empty())
        sim_->control(c.control);
    const run_result with_json = sim_->run_tool(args(true));
    EXPECT_EQ(with_json.status, c.status);
    json doc;
    // parse() takes exactly one value: anything else on standard output fails it.
    ASSERT_NO_THROW(doc = json::parse(with_json.out)) << with_json.out;
    EXPECT_EQ(with_json.out.back(), '\n');
    EXPECT_EQ(doc["schema_version"], 2);
    c.check(doc, sim_->dir());

    // The same run without --json prints on standard output what went to standard error (in
    // these runs a system error report, if any, comes last).
    if (!c.control.empty())
        sim_->control(c.control);
    const run_result classic = sim_->run_tool(args(false));
    EXPECT_EQ(classic.status, c.status);
    if (c.text_repeats) {
        EXPECT_EQ(with_json.err, classic.out + classic.err);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonOnSim, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<json_case>& info) {
                             return std::string(info.param.name);
                         });

// --json anywhere on the command line makes standard output the document, also when the
// parser stops at a mistake before it; the classic text goes to standard error.
struct anywhere_case {
    const char* name;
    std::vector<std::string> args; // "--json" stands where the case puts it
    int status;
    const char* failure; // the failure's message, or null for none
    bool usage_printed;
    // The refused option and its text, as the failure names them.
    json option = nullptr;
    json value = nullptr;
};

const anywhere_case ANYWHERE_CASES[] = {
    {"unknown_option_before_it", {"-q", "--bogus", "--json"}, 255, "invalid arg:--bogus index:2",
     true, "--bogus"},
    {"word_where_an_option_should_stand",
     {"-q", "-d", "eth1", "extra", "--json"},
     255,
     "invalid arg:extra index:4",
     true,
     "extra"},
    // --json is never an option's value: a value never begins with a dash.
    {"where_a_value_should_stand", {"-q", "--sn", "--json"}, 255, "arg:--sn need value", false,
     "--sn"},
    {"after_a_value_that_is_not_a_number",
     {"-q", "-i", "abc", "--json"},
     255,
     "arg:-i value [abc] is not a whole number from 0 to 2147483647",
     false,
     "-i",
     "abc"},
    {"single_dash_after_a_lone_dash", {"-q", "-", "-json"}, 255, "invalid arg:- index:2", true,
     "-"},
    {"after_help", {"-h", "--json"}, 0, nullptr, true},
    {"last_on_a_good_run", {"-q", "-d", "eth1", "--sn-show", "--json"}, 0, nullptr, false},
};

void PrintTo(const anywhere_case& c, std::ostream* os) {
    *os << c.name;
}

class JsonAnywhere : public testing::TestWithParam<anywhere_case> {
  protected:
    void SetUp() override {
        if (auto why = start_demo_sim(sim_))
            GTEST_SKIP() << *why;
    }
    std::optional<simulator> sim_;
};

TEST_P(JsonAnywhere, document_on_stdout_whatever_stops_the_parser) {
    const anywhere_case& c = GetParam();
    const run_result with_json = sim_->run_tool(c.args);
    EXPECT_EQ(with_json.status, c.status);
    json doc;
    ASSERT_NO_THROW(doc = json::parse(with_json.out)) << with_json.out;
    if (c.failure == nullptr)
        expect_no_failure(doc);
    else
        expect_failure(doc, "usage", c.failure, c.status, nullptr, nullptr,
                       {.option = c.option, .value = c.value});
    EXPECT_EQ(doc["usage_printed"], c.usage_printed);

    std::vector<std::string> without_json;
    for (const std::string& a : c.args)
        if (a != "--json" && a != "-json")
            without_json.push_back(a);
    const run_result classic = sim_->run_tool(without_json);
    EXPECT_EQ(classic.status, c.status);
    EXPECT_EQ(with_json.err, classic.out + classic.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonAnywhere, testing::ValuesIn(ANYWHERE_CASES),
                         [](const testing::TestParamInfo<anywhere_case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
