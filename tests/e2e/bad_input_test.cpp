// What qxupdate_tool does with bad input from the command line and from files: one case per
// kind, each with the exact message, the exit status and the requests the run sends to the card
// (so what it writes). docs/bad-input.md names these cases.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "fault_bed.h"
#include "file_bytes.h"

namespace {

using namespace qxtest;

// One row of the table below. Fields are filled by position, so a case that needs `prefix` or
// `creates` must also spell out `requests` and `err`, as the Usage cases do with two empty
// strings. Later fields left out keep their defaults: no requests, an empty standard error and no
// output file.
struct bad_input {
    // Used as the test's name by the instantiation at the end. Google Test takes only letters,
    // digits and underscores there, and each name must be unique across the table.
    const char* name;
    std::vector<std::string> args; // after -q; @DIR@ is the directory of the files below
    // Compared with the tool's exit status. Refusals here end with 255 and the two accepted cases
    // with 0.
    int status;
    std::string out;               // standard output; with `prefix`, its start
    // Matched exactly, so an empty string means the run must leave no request at all in the card's
    // log. "R3 W3 R3" in lone_dash_is_a_value means three requests in that order.
    std::string requests = "";     // the requests the run sends, as request_tokens
    // Checked as a substring, so the tool may print more around it. When empty, standard error
    // must be empty as a whole.
    std::string err = "";          // a text standard error must contain
    // Only the first out.size() characters are compared, so the usage text that follows may change
    // without breaking these cases.
    bool prefix = false;           // out is followed by a usage text
    // Checked against both out.bin and gen.bin in the directory. With the default null pointer,
    // neither may exist after the run.
    const char* creates = nullptr; // the one of out.bin and gen.bin the run writes, if any
};

// Google Test finds this by argument lookup and prints it for a parameter on failure, so a failing
// case shows its name instead of the struct's raw bytes.
void PrintTo(const bad_input& c, std::ostream* os) {
    *os << c.name;
}

// The line the tool prints once it has settled on eth1. Cases refused while the options are still
// being parsed expect no such line.
const std::string PORT = "eth1 port0\n";
// 33 characters, one past the 32 that --sn's message allows. LONG_DEV below is 100, one past -d's
// 99.
const std::string LONG_SN(33, 'S');
const std::string LONG_DEV(100, 'e');

// Each row runs as its own test with a fresh fixture, so a simulator and its files are set up anew
// per row, and the order of rows does not matter.
const bad_input cases[] = {
    // ---- option values
    {"value_longer_than_its_setting",
     {"-d", "eth1", "--sn", LONG_SN},
     255,
     "arg:--sn value is too long: at most 32 characters\n"},
    {"interface_name_longer_than_its_setting",
     {"-d", LONG_DEV},
     255,
     "arg:-d value is too long: at most 99 characters\n"},
    {"unknown_option",
     {"-d", "eth1", "--bogus"},
     255,
     "invalid arg:--bogus index:4\nUsage:\n",
     "",
     "",
     true},
    {"double_dash_alone",
     {"-d", "eth1", "--", "--sn", "X"},
     255,
     "invalid arg:-- index:4\nUsage:\n",
     "",
     "",
     true},
    {"option_without_its_value", {"-d", "eth1", "--sn"}, 255, "arg:--sn need value\n"},
    {"negative_number", {"-d", "eth1", "-i", "-1"}, 255, "arg:-i need value\n"},
    {"lone_dash_is_a_value",
     {"-d", "eth1", "--pn", "-"},
     0,
     PORT + "writing flash.... Done\n",
     "R3 W3 R3"},
    {"word_where_an_option_should_stand",
     {"-d", "eth1", "extra", "--sn", "X"},
     255,
     "invalid arg:extra index:4\nUsage:\n",
     "",
     "",
     true},
    {"index_not_a_number", {"-i", "abc"}, 255, "arg:-i value [abc] is not a whole number from 0 to 2147483647\n"},
    {"index_beyond_the_integer_range",
     {"-i", "0xffffffff"},
     255,
     "arg:-i value [0xffffffff] is not a whole number from 0 to 2147483647\n"},
    {"no_port_selected",
     {"--sn", "X"},
     255,
     "please select device by -i or -d\n\nUsage:\n",
     "",
     "",
     true},
    {"index_past_the_table", {"-i", "99"}, 255, "no ethernet devices found for 99\n"},
    {"interface_that_does_not_exist", {"-d", "eth9"}, 255, "no ethernet devices for eth9\n"},
    {"pci_address_malformed",
     {"--slot", "zz:00.0"},
     255,
     "input format is invalid: zz:00.0\nno ethernet devices for zz:00.0\n"},
    {"partition_not_a_number",
     {"-d", "eth1", "--dp", "abc"},
     255,
     "arg:--dp value [abc] is not a whole number from 0 to 2147483647\n"},
    {"partition_out_of_range",
     {"-d", "eth1", "--dp", "12", "-o", "@DIR@/out.bin"},
     255,
     PORT + "read flash dump_para failed \n"},
    {"partition_number_beyond_32_bits",
     {"-d", "eth1", "--dp", "0x100000003", "-o", "@DIR@/out.bin"},
     255,
     "arg:--dp value [0x100000003] is not a whole number from 0 to 2147483647\n"},
    {"port_count_not_a_number",
     {"-d", "eth1", "--mac-p0", "02:00:00:00:01:00", "--ports", "x"},
     255,
     "arg:--ports value [x] is not a whole number from 0 to 2147483647\n"},
    {"port_count_above_the_card",
     {"-d", "eth1", "--mac-p0", "02:00:00:00:01:00", "--ports", "5"},
     255,
     PORT + "ports param is must 1 to 4 \n",
     ""},
    {"lane_setting_not_a_number",
     {"-d", "eth1", "--an", "foo"},
     255,
     "arg:--an value [foo] is not a whole number from 0 to 2147483647\n"},
    {"port_count_without_mac_base",
     {"-d", "eth1", "--ports", "2"},
     255,
     "--ports has no effect without --mac-p0\n"},
    {"selections_of_different_ports",
     {"-d", "eth1", "-i", "1"},
     255,
     "-d, -i and --slot name different ports: eth1 and eth2\n"},

    // ---- setting texts
    {"mac_not_an_address", {"-d", "eth1", "-m", "zz"}, 255, PORT + "invalid mac-addr:[zz]\n", ""},
    {"mac_group_address",
     {"-d", "eth1", "-m", "01:00:00:00:00:01"},
     255,
     PORT + "mac-addr should not be zero/broadcase/group\ninvalid mac-addr:[01:00:00:00:00:01]\n",
     ""},
    {"mac_base_not_an_address",
     {"-d", "eth1", "--mac-p0", "zz", "--ports", "2"},
     255,
     PORT + "invalid macaddr:[zz]\n",
     ""},
    {"mac_base_whose_successor_is_broadcast",
     {"-d", "eth1", "--mac-p0", "fe:ff:ff:ff:ff:ff", "--ports", "2"},
     255,
     PORT + "invalid macaddr:[fe:ff:ff:ff:ff:ff]: port1 would get ff:00:00:00:00:00, a "
            "zero/broadcast/group address\n",
     ""},
    {"si_wrong_count",
     {"-d", "eth1", "-s", "1,2,3"},
     255,
     PORT + "invalid si input[1,2,3]: Usage:\n",
     "",
     "",
     true},
    {"si_value_out_of_range",
     {"-d", "eth1", "-s", "64 0 0 0"},
     255,
     PORT + "invalid main:64\n",
     ""},
    {"si_per_port_text",
     {"-d", "eth1", "--si-p0", "1,2"},
     255,
     PORT + "invalid si input[1,2]: Usage:\n",
     "",
     "",
     true},
    {"led_text",
     {"-d", "eth1", "--led", "abc"},
     255,
     PORT + "invalid led input[abc]: Usage:\n",
     "",
     "",
     true},
    {"lldp_status_out_of_range",
     {"-d", "eth1", "--lldp_status", "0 0 0 256"},
     255,
     PORT + "invalid lldp status value [256]: outside 0 to 3\n",
     "",
     "",
     true},
    {"lldp_interval_out_of_range",
     {"-d", "eth1", "--lldp_tx", "300 30 30 30"},
     255,
     PORT + "invalid lldp txIntval value [300]: outside 0 to 255\n",
     "",
     "",
     true},
    {"wol_enable_out_of_range",
     {"-d", "eth1", "--wol_en", "0x80000000 0 0 0"},
     255,
     PORT + "invalid en mode value [0x80000000]: outside 0 to 1\n",
     "",
     "",
     true},
    {"wol_mode_text",
     {"-d", "eth1", "--wol_mode", "x"},
     255,
     PORT + "invalid wol mode input[x]: Usage:\n",
     "",
     "",
     true},
    {"pack_id_wrong_count",
     {"-d", "eth1", "--pack_id", "1,2"},
     255,
     PORT + "invalid pack id input[1,2]: Usage:\n",
     "",
     "",
     true},
    {"force_state_text",
     {"-d", "eth1", "--force_state", "x"},
     255,
     PORT + "invalid force state input[x]: Usage:\n",
     "",
     "",
     true},

    // ---- files given to an adapter run
    {"firmware_file_missing",
     {"-d", "eth1", "-f", "@DIR@/missing.bin"},
     255,
     PORT + "canot' read @DIR@/missing.bin\n",
     "",
     "qxupdate_tool: @DIR@/missing.bin: No such file or directory\n"},
    {"firmware_file_missing_after_a_pxe_image",
     {"-d", "eth1", "--pxe", "@DIR@/rom.bin", "-f", "@DIR@/missing.bin"},
     255,
     PORT + "canot' read @DIR@/missing.bin\n",
     "",
     "qxupdate_tool: @DIR@/missing.bin: No such file or directory\n"},
    {"firmware_file_empty",
     {"-d", "eth1", "-f", "@DIR@/empty.bin"},
     255,
     PORT + "canot' read @DIR@/empty.bin\n",
     "",
     "qxupdate_tool: @DIR@/empty.bin: empty file\n"},
    {"firmware_file_a_directory",
     {"-d", "eth1", "-f", "@DIR@/dir"},
     255,
     PORT + "canot' read @DIR@/dir\n",
     "",
     "qxupdate_tool: @DIR@/dir: Is a directory\n"},
    // Nothing writes to the FIFO: a run that waited on it would never end.
    {"firmware_file_a_fifo",
     {"-d", "eth1", "-f", "@DIR@/fifo"},
     255,
     PORT + "canot' read @DIR@/fifo\n",
     "",
     "qxupdate_tool: @DIR@/fifo: not a regular file\n"},
    {"firmware_file_a_device",
     {"-d", "eth1", "-f", "/dev/zero"},
     255,
     PORT + "canot' read /dev/zero\n",
     "",
     "qxupdate_tool: /dev/zero: not a regular file\n"},

    {"firmware_name_of_one_character",
     {"-d", "eth1", "-f", "x"},
     255,
     "-f [x]: a file name has at least 2 characters\n"},
    {"firmware_file_larger_than_the_flash",
     {"-d", "eth1", "--pxe", "@DIR@/rom.bin", "-f", "@DIR@/huge.bin"},
     255,
     PORT + "firmware file @DIR@/huge.bin is 827393 bytes, larger than the 827392 bytes this "
            "adapter has for it\n",
     ""},
    {"pxe_file_larger_than_its_area",
     {"-d", "eth1", "--pxe", "@DIR@/bigpxe.bin"},
     255,
     PORT + "PXE file @DIR@/bigpxe.bin is 524289 bytes, larger than the 524288 bytes this adapter "
            "has for it\n",
     ""},
    {"pxe_file_empty",
     {"-d", "eth1", "--pxe", "@DIR@/empty.bin"},
     255,
     PORT + "canot' read @DIR@/empty.bin\n",
     "",
     "qxupdate_tool: @DIR@/empty.bin: empty file\n"},
    {"pxe_file_a_fifo",
     {"-d", "eth1", "--pxe", "@DIR@/fifo"},
     255,
     PORT + "canot' read @DIR@/fifo\n",
     "",
     "qxupdate_tool: @DIR@/fifo: not a regular file\n"},
    {"pxe_file_a_directory",
     {"-d", "eth1", "--pxe", "@DIR@/dir"},
     255,
     PORT + "canot' read @DIR@/dir\n",
     "",
     "qxupdate_tool: @DIR@/dir: Is a directory\n"},
    {"firmware_file_shorter_than_a_block_is_refused",
     {"-d", "eth1", "-f", "@DIR@/tiny.bin"},
     255,
     PORT + "firmware file @DIR@/tiny.bin is 100 bytes, too short to carry the CRC trailer at "
            "bytes 504-511 (--no-image-check writes it all the same)\n",
     ""},
    {"firmware_file_shorter_than_a_block_is_written_with_the_override",
     {"-d", "eth1", "-f", "@DIR@/tiny.bin", "--no-image-check"},
     0,
     PORT + "writing flash.... Done\n",
     "R3 W1 R1"},
    {"pxe_file_without_the_option_rom_signature",
     {"-d", "eth1", "--pxe", "@DIR@/tiny.bin"},
     255,
     PORT + "PXE file @DIR@/tiny.bin does not start with the option ROM signature 0x55 0xAA "
            "(--no-image-check writes it all the same)\n",
     ""},
    // Found with the other inputs, before the card is asked for anything.
    {"dump_file_a_directory",
     {"-d", "eth1", "--dp", "3", "-o", "@DIR@/dir"},
     255,
     PORT + "read flash dump_para failed \n",
     "",
     "save faild!\n: Is a directory"},
    {"dump_file_on_a_full_disk",
     {"-d", "eth1", "--dp", "3", "-o", "/dev/full"},
     255,
     PORT + "read flash dump_para failed \n",
     "R3 R3",
     "save faild!\n: No space left on device"},

    // ---- image files used in place of flash
    {"image_file_missing",
     {"--eeprom", "@DIR@/missing.bin"},
     255,
     "read file @DIR@/missing.bin failed \n",
     "",
     "qxupdate_tool: @DIR@/missing.bin: No such file or directory\n"},
    {"image_file_empty",
     {"--eeprom", "@DIR@/empty.bin"},
     255,
     "read file @DIR@/empty.bin failed \n",
     "",
     "qxupdate_tool: @DIR@/empty.bin: empty file\n"},
    {"image_file_a_directory",
     {"--eeprom", "@DIR@/dir"},
     255,
     "read file @DIR@/dir failed \n",
     "",
     "qxupdate_tool: @DIR@/dir: Is a directory\n"},
    {"image_file_a_fifo",
     {"--eeprom", "@DIR@/fifo"},
     255,
     "read file @DIR@/fifo failed \n",
     "",
     "qxupdate_tool: @DIR@/fifo: not a regular file\n"},
    {"image_file_shorter_than_the_areas",
     {"--eeprom", "@DIR@/tiny.bin"},
     0,
     "fake port0\nabove eeprom size: part:3 in-size:100\n"},
    {"image_file_has_no_version",
     {"--eeprom", "@DIR@/tiny.bin", "--fw-version"},
     255,
     "fake port0\nabove eeprom size: part:3 in-size:100\ninvalid partion: 10 \n"},

    // ---- offline generation
    {"genbin_without_port_count",
     {"--genbin", "-f", "@DIR@/tiny.bin"},
     255,
     "please set numbers of ports by -ports <num-ports>\n"},
    {"genbin_without_firmware",
     {"--genbin", "--ports", "2", "-o", "@DIR@/gen.bin"},
     255,
     "please input fw.bin\n"},
    {"genbin_firmware_missing",
     {"--genbin", "--ports", "2", "-f", "@DIR@/missing.bin"},
     255,
     "canot' read @DIR@/missing.bin\n",
     "",
     "qxupdate_tool: @DIR@/missing.bin: No such file or directory\n"},
    {"genbin_firmware_a_fifo",
     {"--genbin", "--ports", "2", "-f", "@DIR@/fifo", "-o", "@DIR@/gen.bin"},
     255,
     "canot' read @DIR@/fifo\n",
     "",
     "qxupdate_tool: @DIR@/fifo: not a regular file\n"},
    {"genbin_pxe_a_fifo",
     {"--genbin", "--ports", "2", "-f", "@DIR@/fw.bin", "--pxe", "@DIR@/fifo", "-o",
      "@DIR@/gen.bin"},
     255,
     "canot' read @DIR@/fifo\n",
     "",
     "qxupdate_tool: @DIR@/fifo: not a regular file\n"},
    {"genbin_pxe_a_directory",
     {"--genbin", "--ports", "2", "-f", "@DIR@/fw.bin", "--pxe", "@DIR@/dir", "-o",
      "@DIR@/gen.bin"},
     255,
     "canot' read @DIR@/dir\n",
     "",
     "qxupdate_tool: @DIR@/dir: Is a directory\n"},
    {"genbin_firmware_larger_than_the_image",
     {"--genbin", "--ports", "2", "-f", "@DIR@/huge.bin", "-o", "@DIR@/gen.bin"},
     255,
     "firmware file @DIR@/huge.bin is 827393 bytes, larger than the 827392 bytes of the image\n"},
    {"genbin_firmware_for_another_chip",
     {"--genbin", "--ports", "2", "-f", "@DIR@/foreign.bin", "-o", "@DIR@/gen.bin"},
     255,
     "fw bin is not for QX7 !\n"},
    {"genbin_more_ports_than_the_record",
     {"--genbin", "--ports", "9", "--mac-p0", "02:00:00:00:01:00", "-f", "@DIR@/tiny.bin", "-o",
      "@DIR@/gen.bin"},
     255,
     "--ports 9: a QX7 image is for a card of 1 to 4 ports; give --ports 1 to 4\n"},
    {"genbin_with_a_per_card_setting",
     {"--genbin", "--ports", "2", "-f", "@DIR@/tiny.bin", "-o", "@DIR@/gen.bin", "--pack_id",
      "0 0 0 0"},
     255,
     "--pack_id has no effect with --genbin\n"},
    {"genbin_with_a_per_port_setting",
     {"--genbin", "--ports", "2", "-f", "@DIR@/tiny.bin", "-o", "@DIR@/gen.bin", "--link-traing",
      "1"},
     255,
     "--link-traing has no effect with --genbin\n"},
    {"genbin_with_a_per_port_text_given_empty",
     {"--genbin", "--ports", "2", "-f", "@DIR@/tiny.bin", "-o", "@DIR@/gen.bin", "-s", ""},
     255,
     "-s has no effect with --genbin\n"},
    {"genbin_firmware_shorter_than_a_block",
     {"--genbin", "--ports", "2", "-f", "@DIR@/tiny.bin", "-o", "@DIR@/gen.bin"},
     255,
     "firmware file @DIR@/tiny.bin is 100 bytes, too short to carry the CRC trailer at bytes "
     "504-511 (--no-image-check writes it all the same)\n"},
    // The line that names the output comes only once the output is written.
    {"genbin_output_a_directory",
     {"--genbin", "--ports", "2", "-f", "@DIR@/fw.bin", "-o", "@DIR@/dir"},
     255,
     "gen bin: @DIR@/dir cannot be written\n",
     "",
     "save faild!\n: Is a directory"},
};

// The fixture for the table. SetUp starts one simulated card and lays out every input file that
// any row names under @DIR@.
class BadInputRun : public ::testing::TestWithParam<bad_input> {
  protected:
    void SetUp() override {
        // A returned reason means the simulator could not be started. The case is then skipped
        // with that reason rather than failed, and the test body never runs, so its uses of sim_
        // only happen after a successful start.
        if (auto why = start_one_card(sim_))
            GTEST_SKIP() << *why;
        const std::string dir = sim_->dir();
        // Zero bytes, for the "empty file" cases of -f, --pxe and --eeprom.
        qxtest::write_file_bytes(dir + "/empty.bin", {});
        // A directory in place of a file, for the "Is a directory" cases, including -o of a dump
        // and of --genbin.
        std::filesystem::create_directory(dir + "/dir");
        // Nothing ever opens the FIFO for writing, so a run that opened it to read would block.
        // The assert stops the case here if the FIFO cannot be made.
        ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
        // 100 zero bytes. This is short of the firmware's CRC trailer at bytes 504-511, its first
        // byte is not the option ROM signature, and as an --eeprom image it gives "in-size:100",
        // below the areas the tool expects.
        qxtest::write_file_bytes(dir + "/tiny.bin", std::vector<uint8_t>(100, 0));
        // 100 bytes that pass the PXE signature check. A --pxe file given before -f is then
        // accepted, and those runs fail only on the firmware file that follows it.
        std::vector<uint8_t> rom(100, 0);
        rom[0] = 0x55; // the option ROM signature
        rom[1] = 0xaa;
        qxtest::write_file_bytes(dir + "/rom.bin", rom);
        // A firmware image built with default settings. The --genbin cases use it where the
        // firmware has to pass, so the error falls on --pxe or on the output.
        qxtest::write_file_bytes(dir + "/fw.bin", make_firmware({}));
        // One byte past QX7_FLASH_SIZE. The expected messages name 827393 and 827392 bytes, so
        // those rows hold only while QX7_FLASH_SIZE is 827392.
        qxtest::write_file_bytes(dir + "/huge.bin", std::vector<uint8_t>(QX7_FLASH_SIZE + 1, 0));
        // 0x80001 is 524289 bytes, one past the 524288 (0x80000) that the PXE message names as the
        // adapter's area.
        qxtest::write_file_bytes(dir + "/bigpxe.bin", std::vector<uint8_t>(0x80001, 0));
        // Firmware built with chip_group set to 0x12345678. The genbin_firmware_for_another_chip
        // row expects --genbin to refuse it with "fw bin is not for QX7".
        firmware_desc foreign;
        foreign.chip_group = 0x12345678;
        qxtest::write_file_bytes(dir + "/foreign.bin", make_firmware(foreign));
    }
    // Filled in by start_one_card during SetUp. The test body reads it through ->, which is
    // reached only when that start succeeded.
    std::optional<simulator> sim_;
};

TEST_P(BadInputRun, says_why_ends_and_writes_only_what_it_should) {
    const bad_input& c = GetParam();
    const std::string dir = sim_->dir();
    // -q comes first in every run, ahead of the row's own arguments.
    std::vector<std::string> args = {"-q"};
    // in_dir puts the simulator's directory in place of @DIR@, so "@DIR@/tiny.bin" becomes dir +
    // "/tiny.bin". Paths outside the directory, such as /dev/zero and /dev/full, pass through
    // unchanged.
    for (const auto& a : c.args)
        args.push_back(in_dir(a, dir));
    const run_result r = sim_->run_tool(args);

    // On a wrong status, both streams are printed so the cause is visible.
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::string out = in_dir(c.out, dir);
    // For example, unknown_option needs only "invalid arg:--bogus index:4\nUsage:\n" at the start.
    // If the output is shorter than that, substr returns less and the comparison fails.
    if (c.prefix)
        EXPECT_EQ(r.out.substr(0, out.size()), out);
    else
        EXPECT_EQ(r.out, out);
    // dump_file_a_directory, for instance, needs "save faild!\n: Is a directory" somewhere in
    // standard error. A row without err fails on any standard error at all.
    if (c.err.empty())
        EXPECT_EQ(r.err, "");
    else
        EXPECT_NE(r.err.find(in_dir(c.err, dir)), std::string::npos) << r.err;
    // This is what tells a refusal before the card apart from a failure after it.
    // dump_file_a_directory expects no requests, because the output is checked with the other
    // inputs, while dump_file_on_a_full_disk expects "R3 R3" because /dev/full fails only at the
    // save.
    EXPECT_EQ(request_tokens(sim_->log_lines()), c.requests);
    // Both names are checked in every row, so a run that leaves an output file its row does not
    // name fails. The /dev/full row writes outside the directory and so creates neither file.
    for (const char* file : {"out.bin", "gen.bin"}) {
        const bool wanted = c.creates != nullptr && std::string(c.creates) == file;
        EXPECT_EQ(std::filesystem::exists(dir + "/" + file), wanted) << file;
    }
}

// The lambda makes each row's name the test's suffix, giving names such as
// BadInput/BadInputRun.says_why_ends_and_writes_only_what_it_should/unknown_option. A duplicate or
// malformed name makes Google Test reject the suite at registration.
INSTANTIATE_TEST_SUITE_P(BadInput, BadInputRun, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
