// The simulator's description file and the sysfs tree it turns into.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine.h"

namespace {

using namespace ostnet_sim;

// Card 0 gives its device as a hex string and card 1 as a plain number (33288 is 0x8208); vendor
// 4660 is 0x1234. A function without a device or vendor takes one from its card or a default, and
// "device": null with "net": false leaves a function with neither.
const char* const TWO_CARDS = R"({
  "cards": [
    {"device": "0x8308", "flash": "/tmp/unused-a.bin",
     "functions": [
       {"pci": "0000:01:00.1", "ports": [
          {"ifname": "eth3", "carrier": 0, "mac": "00:11:22:33:44:53"}]},
       {"pci": "0000:01:00.0", "vendor": 4660, "ports": [
          {"ifname": "eth1", "port_idx": 0, "carrier": 1, "mac": "00:11:22:33:44:51",
           "attrs": {"carrier": "", "speed": "10000\n"}}]},
       {"pci": "0000:01:00.4", "device": "0x8309", "ports": [{"ifname": "eth9", "port_idx": 0}]},
       {"pci": "0000:01:00.5", "net": false, "device": null}]},
    {"device": 33288, "flash": "/tmp/unused-b.bin",
     "functions": [{"pci": "0000:02:00.0", "ports": [{"ifname": "eth5", "port_idx": 0}]}]}
  ]})";

// No layout is given, so each card's layout comes from its device: 0x8308 gives qx7 and 0x8208
// gives qx3, which also sets the default flash size of 0x80000.
TEST(SimDescription, attributes_are_there_only_when_described) {
    sim_description desc = parse_description(TWO_CARDS, "/");
    ASSERT_EQ(desc.cards.size(), 2u);
    EXPECT_EQ(desc.cards[0].layout, chip_layout::qx7);
    EXPECT_EQ(desc.cards[1].layout, chip_layout::qx3);
    EXPECT_EQ(desc.cards[1].flash_size, 0x80000u);
    sim_tree tree(desc);

    // Paths are absolute within the tree, and expected text includes the trailing newline the tree
    // writes.
    struct expectation {
        const char* path;
        const char* text; // null: the file must not exist
    };
    // eth3 has no port_idx and eth5 has no mac, so those files are absent rather than empty.
    // eth1's "attrs" replace the carrier built from "carrier": 1 with the empty text and add speed
    // verbatim. Each port is reachable both under /class/net and under its function's net
    // directory.
    const expectation files[] = {
        {"/bus/pci/drivers/ostnet/0000:01:00.1/vendor", "0x8848\n"},
        {"/bus/pci/drivers/ostnet/0000:01:00.1/device", "0x8308\n"},
        {"/bus/pci/drivers/ostnet/0000:01:00.0/vendor", "0x1234\n"},
        {"/bus/pci/drivers/ostnet/0000:01:00.4/device", "0x8309\n"},
        {"/bus/pci/drivers/ostnet/0000:01:00.5/device", nullptr},
        {"/bus/pci/drivers/ostnet/0000:01:00.5/net", nullptr},
        {"/bus/pci/drivers/ostnet/0000:02:00.0/device", "0x8208\n"},
        {"/bus/pci/drivers/ostnet/0000:01:00.1/net/eth3/address", "00:11:22:33:44:53\n"},
        {"/bus/pci/drivers/ostnet/0000:01:00.1/net/eth3/carrier", "0\n"},
        {"/bus/pci/drivers/ostnet/0000:01:00.1/net/eth3/port_idx", nullptr},
        {"/class/net/eth3/port_idx", nullptr},
        {"/class/net/eth1/port_idx", "0\n"},
        {"/class/net/eth1/carrier", ""},
        {"/class/net/eth1/speed", "10000\n"},
        {"/class/net/eth5/address", nullptr},
    };
    // The ASSERT ends the test on a missing node, so the kind and text checks never dereference
    // null.
    for (const auto& f : files) {
        const tree_node* node = tree.find(f.path);
        if (!f.text) {
            EXPECT_EQ(node, nullptr) << f.path;
            continue;
        }
        ASSERT_NE(node, nullptr) << f.path;
        EXPECT_EQ(node->kind, node_kind::attribute) << f.path;
        EXPECT_EQ(node->text, f.text) << f.path;
    }

    // Functions come in description order, after the driver's own entries.
    const tree_node* drv = tree.find("/bus/pci/drivers/ostnet");
    ASSERT_NE(drv, nullptr);
    // 0000:01:00.1 is listed before 0000:01:00.0, so the names are not sorted, and the second
    // card's function follows the first card's under the same driver directory.
    EXPECT_EQ(drv->children,
              (std::vector<std::string>{"bind", "unbind", "new_id", "remove_id", "uevent", "module",
                                        "0000:01:00.1", "0000:01:00.0", "0000:01:00.4",
                                        "0000:01:00.5", "0000:02:00.0"}));
    EXPECT_EQ(tree.find("/bus/pci/drivers/ostnet/module")->kind, node_kind::symlink);
    // bind is write-only for the owner (0200), as in sysfs.
    EXPECT_EQ(tree.find("/bus/pci/drivers/ostnet/bind")->mode, 0200u);
    // Every port gets a maintain node whose text is its interface name, eth9 here, including a
    // port on a function with its own device.
    const tree_node* maintain = tree.find("/class/net/eth9/maintain");
    ASSERT_NE(maintain, nullptr);
    EXPECT_EQ(maintain->kind, node_kind::maintain);
    EXPECT_EQ(maintain->text, "eth9");
    EXPECT_EQ(tree.find("/bus/pci/drivers/ostnet/0000:02:00.0/net/eth5/maintain")->text, "eth5");
    // The simulator's control node sits at the root of the tree, outside bus and class.
    EXPECT_EQ(tree.find("/.control")->kind, node_kind::control);
}

// Relative log and flash paths are joined to the base directory "/base". flash_size and
// write_kib_s show that numbers may be given as strings.
TEST(SimDescription, version_record_and_faults_are_read) {
    sim_description desc = parse_description(R"({"log": "x.log", "cards": [{
        "flash": "f.bin", "layout": "qx3", "flash_size": "0x100000",
        "fw_version": {"cur_fw_version": "0x0a0b0c0d", "pxe": "1.2.3", "magic": 0,
                       "availble_fw_version": 7},
        "faults": {"ignore_writes": true, "fail_writes": 3, "reply_data_bytes": -1,
                   "flip_bit": null},
        "timing": {"read_kib_s": 40960, "write_kib_s": "300", "request_ms": 0},
        "functions": []}]})",
                                             "/base");
    const card_desc& c = desc.cards.at(0);
    EXPECT_EQ(desc.log_path, "/base/x.log");
    EXPECT_EQ(c.flash_path, "/base/f.bin");
    EXPECT_EQ(c.layout, chip_layout::qx3);
    EXPECT_EQ(c.flash_size, 0x100000u);
    // The flashed PXE version not given: the running one.
    const std::vector<uint8_t> record = {0x0d, 0x0c, 0x0b, 0x0a, 1, 2, 3, 0, 0, 0,
                                         0,    0,    7,    0,    0, 0, 1, 2, 3, 0};
    EXPECT_EQ(c.fw_version, record);
    // "flip_bit": null leaves that fault at its default, so only the three given settings differ
    // from a default fault_settings.
    fault_settings expected;
    expected.ignore_writes = true;
    expected.fail_writes = 3;
    expected.reply_data_bytes = -1;
    EXPECT_EQ(c.faults, expected);
    EXPECT_EQ(c.timing, (flash_timing{40960, 300, 0}));
}

// Each message names where the mistake is, down to cards[0].functions[0].ports[0]. Only a fragment
// is matched, so wording around it may change.
TEST(SimDescription, mistakes_are_reported_with_their_place) {
    struct bad_case {
        const char* json;
        const char* says;
    };
    // device 0x18308 needs more than 16 bits, and fw_version fields want four dotted parts.
    // request_ms -1 and fail_writes 1.5 are refused although reply_data_bytes -1 was accepted
    // above, so negatives and fractions are checked field by field.
    const bad_case cases[] = {
        {"{", "not JSON"},
        {R"({"cards": {}})", "missing cards"},
        {R"({"cards": [{"functions": []}]})", "missing flash"},
        {R"({"cards": [{"flash": "f", "layout": "qx9", "functions": []}]})", "cards[0].layout"},
        {R"({"cards": [{"flash": "f", "device": "0x18308", "functions": []}]})", "cards[0].device"},
        {R"({"cards": [{"flash": "f", "flash_size": 4096, "functions": []}]})", "flash_size"},
        {R"({"cards": [{"flash": "f", "fw_version": {"fw": "1.2.3"}, "functions": []}]})",
         "a.b.c.d"},
        {R"({"cards": [{"flash": "f", "faults": {"melt": true}, "functions": []}]})",
         "faults.melt"},
        {R"({"cards": [{"flash": "f", "functions": [{"ports": []}]}]})", "missing pci"},
        {R"({"cards": [{"flash": "f", "functions": [{"pci": "a/b"}]}]})", "functions[0].pci"},
        {R"({"cards": [{"flash": "f", "functions": [{"pci": "p", "ports": [{"ifname": ""}]}]}]})",
         "ifname"},
        {R"({"cards": [{"flash": "f", "functions": [{"pci": "p", "ports": [
              {"ifname": "e", "port_idx": "zero"}]}]}]})",
         "port_idx"},
        {R"({"cards": [{"flash": "f", "functions": [{"pci": "p", "net": false, "ports": [
              {"ifname": "e"}]}]}]})",
         "without a net directory"},
        {R"({"cards": [{"flash": "f", "functions": [{"pci": "p", "ports": [{"ifname": "e"}]},
              {"pci": "q", "ports": [{"ifname": "e"}]}]}]})",
         "interface e appears twice"},
        {R"({"cards": [{"flash": "f", "functions": [{"pci": "p"}]},
              {"flash": "g", "functions": [{"pci": "p"}]}]})",
         "PCI function p appears twice"},
        {R"({"cards": [{"flash": "f", "functions": []}, {"flash": "f", "functions": []}]})",
         "share the flash"},
        // Unknown keys are typos to report, not things to skip.
        {R"({"logs": "x", "cards": []})", "description: unknown key 'logs'"},
        {R"({"cards": [{"flash": "f", "devcie": "0x8308", "functions": []}]})",
         "cards[0]: unknown key 'devcie'"},
        {R"({"cards": [{"flash": "f", "functions": [{"pci": "p", "device_id": 1}]}]})",
         "cards[0].functions[0]: unknown key 'device_id'"},
        {R"({"cards": [{"flash": "f", "functions": [{"pci": "p", "ports": [
              {"ifname": "e", "port_index": 0}]}]}]})",
         "cards[0].functions[0].ports[0]: unknown key 'port_index'"},
        {R"({"cards": [{"flash": "f", "fw_version": {"fw_ver": "1.2.3.4"}, "functions": []}]})",
         "cards[0].fw_version: unknown key 'fw_ver'"},
        {R"({"cards": [{"flash": "f", "timing": {"write_kibs": 300}, "functions": []}]})",
         "cards[0].timing: unknown key 'write_kibs'"},
        {R"({"cards": [{"flash": "f", "timing": {"request_ms": -1}, "functions": []}]})",
         "cards[0].timing.request_ms"},
        {R"({"cards": [{"flash": "f", "faults": {"fail_writes": 1.5}, "functions": []}]})",
         "faults.fail_writes"},
    };
    // An accepted description is reported as a failure. An exception other than description_error
    // is not caught here and fails the test.
    for (const auto& c : cases) {
        try {
            parse_description(c.json, "/");
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const description_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
                << e.what() << "\n for: " << c.json;
        }
    }
}

// Each test gets its own temporary directory, and TearDown removes it with everything in it, so no
// flash image outlives the test.
class SimFlashFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so tmpl names the new directory afterwards.
        char tmpl[] = "/tmp/sim_flash.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // Only the path is chosen here; the file appears when put writes it or flash_store opens
        // it.
        path_ = std::string(tmpl) + "/flash.bin";
    }
    void TearDown() override {
        std::filesystem::remove_all(std::filesystem::path(path_).parent_path());
    }
    // Overwrites the whole file with exactly these bytes.
    void put(const std::vector<uint8_t>& bytes) {
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<uint8_t> get() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string path_;
};

// The 3-byte image is padded with 13 erased 0xff bytes when the store opens it, before any program
// call. program(14) writes bytes 14 and 15 straight to the file. program(15) would need byte 16
// and fails, and read(12, 100) is cut to the 4 bytes left.
TEST_F(SimFlashFile, a_short_image_is_erased_up_to_the_flash_size_and_changes_land_at_once) {
    put({1, 2, 3});
    flash_store flash(path_, 16);
    const std::vector<uint8_t> filled = {1,    2,    3,    0xff, 0xff, 0xff, 0xff, 0xff,
                                         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(get(), filled);
    const uint8_t data[] = {9, 9};
    EXPECT_TRUE(flash.program(14, data));
    EXPECT_EQ(get()[14], 9);
    EXPECT_EQ(get()[15], 9);
    EXPECT_FALSE(flash.program(15, data)) << "past the end of the chip";
    EXPECT_EQ(flash.read(12, 100).size(), 4u);
}

// 17 bytes do not fit a 16-byte chip, so the constructor throws and the file keeps all 17 bytes.
TEST_F(SimFlashFile, an_image_larger_than_the_flash_is_refused_untouched) {
    put(std::vector<uint8_t>(17, 0));
    EXPECT_THROW(flash_store(path_, 16), std::runtime_error);
    EXPECT_EQ(get().size(), 17u);
}

} // namespace
