// The real binary against simulated sysfs trees mounted over /sys in a private mount namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "byte_compare.h"
#include "file_bytes.h"
#include "fake_sysfs.h"
#include "json_text.h"
#include "tool_runner.h"

namespace {

using qxtest::down_port;
using qxtest::fake_function;
using qxtest::fake_sysfs;
using qxtest::fake_sysfs_desc;
using qxtest::process_result;
using qxtest::up_port;

// The classic usage text, then the operator options that follow it.
const std::string USAGE = qxtest::read_whole_file(QX_TEST_DATA_DIR "/usage.txt") +
                          qxtest::read_whole_file(QX_TEST_DATA_DIR "/usage_operator.txt");

// Two cards: card A with two functions of two ports (2-port device), card B with one function
// of two ports, one of them without a port index. Besides them a virtual function and a
// function of another vendor, which are never listed.
std::vector<fake_function> two_cards() {
    return {
        {.pci_slot = "0000:01:00.0",
         .device = "0x8318",
         .ports = {up_port("eth1", 1, "00:11:22:33:44:01"),
                   down_port("eth0", 0, "00:11:22:33:44:00")}},
        {.pci_slot = "0000:01:00.1",
         .device = "0x8318",
         .ports = {up_port("eth2", 2, "00:11:22:33:44:02"),
                   {"eth3", "3", std::nullopt, std::nullopt}}},
        {.pci_slot = "0000:01:00.4",
         .device = "0x8309",
         .ports = {up_port("eth9", 0, "02:00:00:00:00:09")}},
        {.pci_slot = "0000:81:00.0",
         .device = "0x8308",
         .ports = {up_port("eth4", 0, "00:11:22:33:44:10"),
                   {"eth5", std::nullopt, "00:11:22:33:44:11", "0"}}},
        {.pci_slot = "0000:82:00.0",
         .device = "0x8308",
         .vendor = "0x8086",
         .ports = {up_port("eth8", 0, "02:00:00:00:00:08")}},
    };
}

// Written out by hand from the table's format.
const std::string TABLE =
    "======= ostrel net devices =======\n"
    " idx port  name            device_id  pci-slot   mac-addr           link\n"
    " --  ----  ----            --------   ------     -------            ---\n"
    " 0   port0 eth0            8848:8318 0000:01:00.0 00:11:22:33:44:00  down\n"
    " 1   port1 eth1            8848:8318 0000:01:00.0 00:11:22:33:44:01  up\n"
    " 2   port2 eth2            8848:8318 0000:01:00.1 00:11:22:33:44:02  up\n"
    " 3   port3 eth3            8848:8318 0000:01:00.1 -                  down\n"
    " 4   port-1 eth5            8848:8308 0000:81:00.0 00:11:22:33:44:11  down\n"
    " 5   port0 eth4            8848:8308 0000:81:00.0 00:11:22:33:44:10  up\n";

const std::string NO_DRIVER = "!! ostrel driver is not installed! please install \n\n";
const std::string NO_SELECTION = "please select device by -i or -d\n\n";

const std::regex BANNER(R"(Ostrel flash update tools: 1\.0\.0 build:[A-Z][a-z]{2} [ 1-3][0-9] )"
                        R"([0-9]{4},[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\n\n)");

process_result run_qx(const fake_sysfs& tree, const std::vector<std::string>& args,
                  bool stdout_on_terminal = false) {
    qxtest::run_request req;
    req.argv = {QX_TOOL_PATH};
    req.argv.insert(req.argv.end(), args.begin(), args.end());
    req.mounts = tree.mounts();
    req.stdout_on_terminal = stdout_on_terminal;
    return qxtest::run_tool(req);
}

#define SKIP_UNLESS_STARTED(r)                                                                     \
    do {                                                                                           \
        if ((r).namespaces_refused())                                                              \
            GTEST_SKIP() << "private mount namespaces are not permitted here: "                    \
                         << (r).setup_error;                                                       \
        ASSERT_TRUE((r).started()) << (r).setup_error;                                             \
    } while (0)

// Splits off the banner; empty when the output does not start with one.
std::string strip_banner(std::string& out) {
    std::smatch m;
    if (!std::regex_search(out, m, BANNER, std::regex_constants::match_continuous))
        return "";
    std::string banner = m.str();
    out.erase(0, banner.size());
    return banner;
}

// ---- runs that end before the per-device sequence ----------------------------------------------

struct end_case {
    const char* name;
    bool driver_present;
    std::vector<std::string> args;
    int status;
    std::string out; // after the banner when banner is set
    bool banner = false;
    std::string err = "";
};

const std::string LONG_SN(33, 'S');

const end_case END_CASES[] = {
    {"ListQuiet", true, {"-q", "-l"}, 0, TABLE},
    {"ListWithBanner", true, {"--list"}, 0, TABLE, true},
    {"ListIgnoresSelection", true, {"-q", "-l", "-i", "99", "-d", "nosuch", "-a"}, 0, TABLE},
    {"NoArgumentsShowsTable", true, {}, 0, TABLE, true},
    {"QuietAloneSelectsNothing", true, {"-q"}, 255, NO_SELECTION + USAGE},
    {"OptionsWithoutSelection", true, {"-v", "-f", "fw.bin"}, 255, NO_SELECTION + USAGE, true},
    {"SlotNotFound",
     true,
     {"-q", "--slot", "0000:02:00.0"},
     255,
     "no ethernet devices for 0000:02:00.0\n"},
    {"SlotOfVirtualFunction",
     true,
     {"-q", "--slot", "01:00.4"},
     255,
     "no ethernet devices for 01:00.4\n"},
    {"SlotBadText",
     true,
     {"-q", "-slot", "zz"},
     255,
     "input format is invalid: zz\nno ethernet devices for zz\n"},
    {"SlotFoundThenNameNotFound",
     true,
     {"-q", "--slot", "01:00.1", "-d", "nosuch"},
     255,
     "01:00.1 eth2\nno ethernet devices for nosuch\n"},
    {"NameNotFound", true, {"-q", "-d", "eth7"}, 255, "no ethernet devices for eth7\n"},
    {"NameOfVirtualFunction", true, {"-q", "-d", "eth9"}, 255, "no ethernet devices for eth9\n"},
    {"NameOfOtherVendor", true, {"-q", "-d", "eth8"}, 255, "no ethernet devices for eth8\n"},
    {"IndexPastTheEnd", true, {"-q", "-i", "6"}, 255, "no ethernet devices found for 6\n"},
    {"IndexFailsAfterNameFound",
     true,
     {"-q", "-d", "eth0", "--idx", "0x20"},
     255,
     "no ethernet devices found for 32\n"},
    {"SlotAndNameOfDifferentPorts",
     true,
     {"-q", "--slot", "01:00.1", "-d", "eth1"},
     255,
     "01:00.1 eth2\n-d, -i and --slot name different ports: eth2 and eth1\n"},
    {"NeedValueHasNoBanner", true, {"-l", "-i"}, 255, "arg:-i need value\n"},
    {"InvalidArgHasNoBanner", true, {"-l", "-x"}, 255, "invalid arg:-x index:2\n" + USAGE},
    {"HelpHasNoBanner", true, {"--help"}, 0, USAGE},
    {"TooLongTextIsRefused",
     true,
     {"-d", "eth0", "--sn", LONG_SN},
     255,
     "arg:--sn value is too long: at most 32 characters\n"},
    {"ImageFileUnreadable",
     true,
     {"-q", "--eeprom", "/nonexistent/image.bin", "-l"},
     255,
     "read file /nonexistent/image.bin failed \n",
     false,
     "qxupdate_tool: /nonexistent/image.bin: No such file or directory\n"},
    {"MissingDriverList",
     false,
     {"-q", "-l"},
     0,
     NO_DRIVER + "======= ostrel net devices =======\n"},
    {"MissingDriverNoArguments",
     false,
     {},
     0,
     NO_DRIVER + "======= ostrel net devices =======\n",
     true},
    {"MissingDriverAll", false, {"-q", "-a"}, 255, NO_DRIVER + "no ethernet devices found\n"},
    {"MissingDriverName",
     false,
     {"-q", "-d", "eth0"},
     255,
     NO_DRIVER + "no ethernet devices for eth0\n"},
    {"MissingDriverIndex",
     false,
     {"-q", "-i", "0"},
     255,
     NO_DRIVER + "no ethernet devices found for 0\n"},
};

void PrintTo(const end_case& c, std::ostream* os) {
    *os << c.name;
}

class RunEnds : public testing::TestWithParam<end_case> {};

TEST_P(RunEnds, StatusAndOutput) {
    const end_case& c = GetParam();
    const fake_sysfs tree(c.driver_present ? fake_sysfs_desc{.functions = two_cards()}
                                           : fake_sysfs_desc{.driver_present = false});
    process_result r = run_qx(tree, c.args);
    SKIP_UNLESS_STARTED(r);
    EXPECT_EQ(r.exit_status, c.status) << r.describe();
    const std::string banner = strip_banner(r.out);
    EXPECT_EQ(!banner.empty(), c.banner) << r.describe();
    EXPECT_TRUE(qxtest::same_bytes(c.out, r.out)) << r.describe();
    EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunEnds, testing::ValuesIn(END_CASES),
                         [](const testing::TestParamInfo<end_case>& info) {
                             return std::string(info.param.name);
                         });

TEST(RunEnds, DriverWithoutFunctionsFindsNothingForAll) {
    const fake_sysfs tree({});
    process_result r = run_qx(tree, {"-q", "--all"});
    SKIP_UNLESS_STARTED(r);
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, "no ethernet devices found\n");
}

// The table comes out in address and port order whichever order the directory yields.
TEST(DeviceTable, IndependentOfDirectoryOrder) {
    std::vector<fake_function> reversed = two_cards();
    std::reverse(reversed.begin(), reversed.end());
    for (fake_function& fn : reversed)
        std::reverse(fn.ports.begin(), fn.ports.end());
    const fake_sysfs forward({.functions = two_cards()});
    const fake_sysfs backward({.functions = reversed});
    if (qxtest::directory_order(forward.driver_dir()) ==
        qxtest::directory_order(backward.driver_dir()))
        GTEST_SKIP() << "this file system yields directory entries in one fixed order";

    for (const fake_sysfs* tree : {&forward, &backward}) {
        process_result r = run_qx(*tree, {"-q", "-l"});
        SKIP_UNLESS_STARTED(r);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_TRUE(qxtest::same_bytes(TABLE, r.out));
    }
}

// A caller learns each port's chip and the sizes of its layout from the table; the two-port
// card (0x8318) is a QX7 like the four-port one, only with two ports. The QX3 facts are checked
// on the demo cards of the JSON tests.
TEST(DeviceTable, JsonRowsCarryTheChipFacts) {
    const fake_sysfs tree({.functions = two_cards()});
    process_result r = run_qx(tree, {"-q", "-l", "--json"});
    SKIP_UNLESS_STARTED(r);
    ASSERT_EQ(r.exit_status, 0);
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    const nlohmann::json& rows = doc["devices"];
    ASSERT_EQ(rows.size(), 6u) << rows;
    for (const nlohmann::json& row : rows) {
        SCOPED_TRACE(row["name"].get<std::string>());
        EXPECT_EQ(row["chip"], "QX7");
        EXPECT_EQ(row["chip_group"], 0x88488308u);
        EXPECT_EQ(row["ports_on_card"], row["device"] == 0x8318 ? 2 : 4);
        EXPECT_EQ(row["lanes_per_port"], row["device"] == 0x8318 ? 4 : 1);
        EXPECT_EQ(row["default_firmware_size"], 0x41000);
        EXPECT_EQ(row["full_image_size"], 0xCA000);
        EXPECT_EQ(row["pxe_area_size"], 0x80000);
        // Functions 0, 1 and 4 of one PCI device are one card, named by its first function;
        // the QX7 at 81:00 is another.
        EXPECT_EQ(row["card"], row["pci_slot"]["bus"] == 1 ? "0000:01:00.0" : "0000:81:00.0");
    }
    EXPECT_EQ(rows[0]["device"], 0x8318);
}

// A port whose driver has no maintain file: the failure says the driver is missing, with the
// system's reason, not that the flash failed.
TEST(DeviceTable, PortWithoutItsMaintainFileIsADriverFailure) {
    const fake_sysfs tree({.functions = two_cards()});
    process_result r = run_qx(tree, {"-q", "-d", "eth1", "--sn-show", "--json"});
    SKIP_UNLESS_STARTED(r);
    EXPECT_EQ(r.exit_status, 255) << r.describe();
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["failure"]["code"], "driver_missing");
    EXPECT_EQ(doc["failure"]["reason"], "No such file or directory");
}

TEST(DeviceTable, TraceLevelThreeNamesTheDriverDirectory) {
    const fake_sysfs tree({.functions = two_cards()});
    process_result r = run_qx(tree, {"-q", "-l", "--vvv"});
    SKIP_UNLESS_STARTED(r);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(
        r.out.rfind("[list_all_ostrel_devices] enter \n  open:/sys/bus/pci/drivers/ostnet\n", 0),
        0u)
        << r.out;
    EXPECT_NE(r.out.find("    /sys/bus/pci/drivers/ostnet/0000:01:00.4\n"
                         "  /sys/bus/pci/drivers/ostnet/0000:01:00.4/vendor\n"
                         "     vendor:0x8848\n     device:0x8309\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("[list_all_ostrel_devices] quit\n" + TABLE), std::string::npos) << r.out;
}

TEST(DeviceTable, MissingDriverTraceNamesThePath) {
    const fake_sysfs tree({.driver_present = false});
    process_result r = run_qx(tree, {"-q", "-l", "--vvv"});
    SKIP_UNLESS_STARTED(r);
    EXPECT_EQ(r.out, "[list_all_ostrel_devices] enter \n"
                     "  faild to open:/sys/bus/pci/drivers/ostnet\n"
                     "[list_all_ostrel_devices] quit\n" +
                         NO_DRIVER + "======= ostrel net devices =======\n");
}

// ---- runs that reach the per-device sequence ---------------------------------------------------
//
// Only the sequence's first line is fixed here; what follows depends on the flash channel,
// which this test bed does not provide. Standard output goes to a terminal so that it is line
// buffered and the lines printed before a later stage stops the run are all seen.

struct selection_case {
    const char* name;
    std::vector<std::string> args;
    std::string first_lines; // what the run prints up to and including the first pass's line
};

const selection_case SELECTION_CASES[] = {
    {"ByName", {"-q", "-d", "eth3"}, "eth3 port3\n"},
    {"ByIndexFirstRow", {"-q", "-i", "0"}, "eth0 port0\n"},
    {"ByIndexLastRow", {"-q", "-i", "5"}, "eth4 port0\n"},
    {"PortWithoutIndex", {"-q", "-i", "4"}, "eth5 port-1\n"},
    {"BySlotLowestPortOfFunction",
     {"-q", "--slot", "0000:01:00.0"},
     "0000:01:00.0 eth0\neth0 port0\n"},
    {"BySlotWithoutDomain", {"-q", "-slot", "81:00.0"}, "81:00.0 eth5\neth5 port-1\n"},
    {"IndexAndNameOfOnePort", {"-q", "-i", "2", "-d", "eth2"}, "eth2 port2\n"},
    {"NameAndSlotOfOnePort", {"-q", "-d", "eth2", "--slot", "01:00.1"}, "01:00.1 eth2\neth2 port2\n"},
    {"AllFirstCard", {"-q", "-a"}, "get 2 device info\neth0 port0\n"},
    {"AllWithSelectionStartsAtFirstCard",
     {"-q", "-a", "-d", "eth4"},
     "get 2 device info\neth0 port0\n"},
    {"Banner", {"-d", "eth2"}, "eth2 port2\n"},
};

void PrintTo(const selection_case& c, std::ostream* os) {
    *os << c.name;
}

class Selection : public testing::TestWithParam<selection_case> {};

TEST_P(Selection, FirstPassIsTheSelectedPort) {
    const selection_case& c = GetParam();
    const fake_sysfs tree({.functions = two_cards()});
    process_result r = run_qx(tree, c.args, true);
    SKIP_UNLESS_STARTED(r);
    const bool quiet = c.args[0] == "-q";
    EXPECT_EQ(!strip_banner(r.out).empty(), !quiet) << r.describe();
    EXPECT_EQ(r.out.substr(0, c.first_lines.size()), c.first_lines) << r.describe();
}

INSTANTIATE_TEST_SUITE_P(Cases, Selection, testing::ValuesIn(SELECTION_CASES),
                         [](const testing::TestParamInfo<selection_case>& info) {
                             return std::string(info.param.name);
                         });

// An image file stands in for the adapters: discovery and every selection option are skipped
// and the one pass works on the pseudo-port.
TEST(ImageFile, OnePassOnThePseudoPort) {
    const fake_sysfs tree({.functions = two_cards()});
    const std::string image = tree.root() + "/image.bin";
    qxtest::write_text(image, std::string(4096, '\xff'));
    process_result r =
        run_qx(tree, {"-q", "--eeprom", image, "-l", "-a", "-d", "nosuch", "-i", "9"}, true);
    SKIP_UNLESS_STARTED(r);
    EXPECT_EQ(r.out.rfind("fake port0\n", 0), 0u) << r.describe();
    EXPECT_EQ(r.out.find("ostrel net devices"), std::string::npos) << r.describe();
    EXPECT_EQ(r.out.find("no ethernet devices"), std::string::npos) << r.describe();
}

// Offline generation comes before the image file and the adapters: their options, which it would
// leave unused, are refused before anything is read or listed, the first of them in the option
// table's order named.
TEST(GenBin, TakesPrecedenceOverOtherModes) {
    const fake_sysfs tree({.functions = two_cards()});
    qxtest::run_request req;
    req.argv = {QX_TOOL_PATH, "-q", "--genbin", "--eeprom", "/nonexistent/image.bin",
                "-l",         "-d", "nosuch"};
    req.mounts = tree.mounts();
    req.cwd = tree.root();
    req.stdout_on_terminal = true;
    process_result r = qxtest::run_tool(req);
    SKIP_UNLESS_STARTED(r);
    EXPECT_EQ(r.out.find("read file"), std::string::npos) << r.describe();
    EXPECT_EQ(r.out.find("ostrel net devices"), std::string::npos) << r.describe();
    EXPECT_EQ(r.out.find("no ethernet devices"), std::string::npos) << r.describe();
    EXPECT_EQ(r.out, "-l has no effect with --genbin\n") << r.describe();
    EXPECT_EQ(r.exit_status, 255) << r.describe();
}

} // namespace
