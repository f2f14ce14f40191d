// Enumeration of a simulated sysfs tree, in-process.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "discovery/discovery.h"
#include "fake_sysfs.h"
#include "base/settings.h"
#include "cli/process_state.h"

namespace {

using qxtest::fake_function;
using qxtest::fake_port;
using qxtest::fake_sysfs;

// Each test starts and ends with reset_process_state and keeps g_sysfs_root as it found it, so
// records, settings and the fake root from one test do not carry into the next.
class Enumeration : public testing::Test {
  protected:
    void SetUp() override {
        saved_root_ = g_sysfs_root;
        reset_process_state();
    }
    void TearDown() override {
        reset_process_state();
        // The root is put back after the reset, so whatever the reset touches still sees the fake
        // tree until the test is fully done.
        g_sysfs_root = saved_root_;
    }

    // Runs discovery on the tree and gives what it printed.
    std::string scan(const fake_sysfs& tree) {
        // Pointing the global root at the fake tree is what makes discovery read the simulated
        // files instead of the real sysfs.
        g_sysfs_root = tree.root();
        testing::internal::CaptureStdout();
        // Discovery returns 0 in every case shown, even when the driver directory is missing, so a
        // failure shows only in the captured text.
        EXPECT_EQ(list_all_ostrel_devices(), 0);
        // Flushing before reading the capture makes sure any output still in the stdout buffer is
        // counted.
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

  private:
    std::string saved_root_;
};

// One row per expected eth_dev record. bus_device_fun packs domain, bus, device and function one
// byte each, from high to low: 0001:02:1f.7 gives 0x01021f07.
struct expected_port {
    const char* name;
    const char* pci_slot;
    unsigned ddevice;
    unsigned domain, bus, device, fun;
    uint32_t bus_device_fun;
    int port_id;
    int linkup;
    const char* mac; // nullptr: no text
};

TEST_F(Enumeration, BuildsOneRecordPerInterfaceOfEveryPhysicalFunction) {
    // The tree mixes the cases: functions given out of slot order, ports with no port id, address
    // or carrier, an empty device id, a 0x8309 function, a foreign vendor, and a function with no
    // net directory.
    const fake_sysfs tree(
        {.functions = {
             {.pci_slot = "0000:03:00.0",
              .device = "0x8318",
              .ports = {qxtest::up_port("eth5", 1, "00:11:22:33:44:05"),
                        qxtest::down_port("eth4", 0, "00:11:22:33:44:04")}},
             {.pci_slot = "0000:01:00.0",
              .device = "0x8208",
              .ports = {{"eth0", "0", std::nullopt, "1"}}},
             {.pci_slot = "0000:01:00.1",
              .device = "0x8208",
              .ports = {{"eth1", std::nullopt, "aa:bb:cc:dd:ee:ff", std::nullopt}}},
             {.pci_slot = "0001:02:1f.7",
              .device = "",
              .ports = {qxtest::up_port("eth6", 2, "02:00:00:00:00:06")}},
             {.pci_slot = "0000:03:00.4",
              .device = "0x8309",
              .ports = {qxtest::up_port("vf0", 0, "02:00:00:00:00:99")}},
             {.pci_slot = "0000:04:00.0",
              .device = "0x8308",
              .vendor = "0x8086",
              .ports = {qxtest::up_port("other0", 0, "02:00:00:00:00:98")}},
             {.pci_slot = "0000:05:00.0", .has_net_dir = false},
         }});
    const std::string out = scan(tree);
    // Only the function without a net directory prints anything, and the scan goes on past it to
    // list the rest.
    EXPECT_EQ(out, "Error: canot open:" + tree.driver_dir() + "/0000:05:00.0/net\n");

    // Records come back ordered by slot, and by name within a slot: eth4 comes before eth5 even
    // though the tree lists eth5 first. An empty device id reads as 0xffff. A missing port id
    // gives -1, and a missing carrier gives linkup 0.
    const expected_port expected[] = {
        {"eth0", "0000:01:00.0", 0x8208, 0, 1, 0, 0, 0x00010000, 0, 1, nullptr},
        {"eth1", "0000:01:00.1", 0x8208, 0, 1, 0, 1, 0x00010001, -1, 0, "aa:bb:cc:dd:ee:ff"},
        {"eth4", "0000:03:00.0", 0x8318, 0, 3, 0, 0, 0x00030000, 0, 0, "00:11:22:33:44:04"},
        {"eth5", "0000:03:00.0", 0x8318, 0, 3, 0, 0, 0x00030000, 1, 1, "00:11:22:33:44:05"},
        {"eth6", "0001:02:1f.7", 0xffff, 1, 2, 0x1f, 7, 0x01021f07, 2, 1, "02:00:00:00:00:06"},
    };
    int idx = 0;
    for (const expected_port& e : expected) {
        const eth_dev* d = find_device_by_idx(idx++);
        ASSERT_NE(d, nullptr) << e.name;
        EXPECT_STREQ(d->name, e.name);
        EXPECT_STREQ(d->pci_slot, e.pci_slot) << e.name;
        EXPECT_EQ(d->vendor, OSTREL_VENDOR_ID) << e.name;
        EXPECT_EQ(d->ddevice, e.ddevice) << e.name;
        EXPECT_EQ(d->domain, e.domain) << e.name;
        EXPECT_EQ(d->bus, e.bus) << e.name;
        EXPECT_EQ(d->device, e.device) << e.name;
        EXPECT_EQ(d->fun, e.fun) << e.name;
        EXPECT_EQ(d->bus_device_fun, e.bus_device_fun) << e.name;
        EXPECT_EQ(d->port_id, e.port_id) << e.name;
        EXPECT_EQ(d->linkup, e.linkup) << e.name;
        if (e.mac == nullptr)
            EXPECT_EQ(d->cur_mac_address, nullptr) << e.name;
        else
            EXPECT_STREQ(d->cur_mac_address, e.mac) << e.name;
    }
    // The index one past the last row must be empty, so the 0x8309 function, the foreign vendor
    // and the function without a net directory add no records.
    EXPECT_EQ(find_device_by_idx(idx), nullptr) << "VF, foreign vendor or driver entry listed";
}

// Only "1" means the link is up; the address text is cut to one MAC address.
TEST_F(Enumeration, CarrierAndAddressTexts) {
    // Port a has an address longer than one MAC address and is cut to 17 characters. For carrier,
    // "01" is expected to count as up, while "2" and "up" are not.
    const fake_sysfs tree({.functions = {{.pci_slot = "0000:01:00.0",
                                          .ports = {{"a", "0", "00:11:22:33:44:55:66:77", "2"},
                                                    {"b", "1", "short", "01"},
                                                    {"c", "2", "", "up"}}}}});
    scan(tree);
    ASSERT_NE(find_device_by_name("a"), nullptr);
    EXPECT_STREQ(find_device_by_name("a")->cur_mac_address, "00:11:22:33:44:55");
    EXPECT_EQ(find_device_by_name("a")->linkup, 0);
    EXPECT_STREQ(find_device_by_name("b")->cur_mac_address, "short");
    EXPECT_EQ(find_device_by_name("b")->linkup, 1);
    EXPECT_STREQ(find_device_by_name("c")->cur_mac_address, "");
    EXPECT_EQ(find_device_by_name("c")->linkup, 0);
}

TEST_F(Enumeration, MissingDriverIsReported) {
    // With no driver directory, discovery prints only the install message and leaves the device
    // list empty.
    const fake_sysfs tree({.driver_present = false});
    EXPECT_EQ(scan(tree), "!! ostrel driver is not installed! please install \n\n");
    EXPECT_TRUE(list_empty(&ostrel_devices));

    // At level three the same message follows an enter line, the failed open path and a quit line.
    settings.verbose3 = 1;
    EXPECT_EQ(scan(tree), "[list_all_ostrel_devices] enter \n  faild to open:" + tree.driver_dir() +
                              "\n[list_all_ostrel_devices] quit\n"
                              "!! ostrel driver is not installed! please install \n\n");
}

// The trace follows the order the directory yields its entries in.
TEST_F(Enumeration, TraceAtLevelThree) {
    const fake_sysfs tree(
        {.functions = {{.pci_slot = "0000:01:00.0",
                        .ports = {qxtest::up_port("eth0", 0, "00:11:22:33:44:55")}}}});
    // The expected trace is built from the real readdir order of the fake directory, because that
    // order is not fixed. The module entry reads vendor 0xffffffff.
    const std::string dir = tree.driver_dir();
    std::string expected = "[list_all_ostrel_devices] enter \n  open:" + dir + "\n";
    for (const std::string& entry : qxtest::directory_order(dir)) {
        expected += "    " + dir + "/" + entry + "\n";
        if (entry == "0000:01:00.0")
            expected +=
                "  " + dir + "/" + entry + "/vendor\n     vendor:0x8848\n     device:0x8308\n";
        else if (entry == "module")
            expected += "  " + dir + "/module/vendor\n     vendor:0xffffffff\n";
    }
    expected += "[list_all_ostrel_devices] quit\n";

    // Level two alone prints nothing for a scan that succeeds.
    settings.verbose2 = 1;
    EXPECT_EQ(scan(tree), "");
    // The reset between the two scans makes the level-three run start from the fixture's starting
    // state again.
    reset_process_state();
    settings.verbose3 = 1;
    EXPECT_EQ(scan(tree), expected);
}

// Domains of five hexadecimal digits, as a volume management bridge numbers them, are read
// whole: two cards that differ only above the fourth digit stay apart, in the table and for
// --slot.
TEST_F(Enumeration, DomainsWiderThanFourDigits) {
    // 10000:e1:00.0 and 0000:e1:00.0 would match if the domain were cut to four hex digits, and
    // 1000:00:00.0 checks a four-digit domain next to them.
    const fake_sysfs tree(
        {.functions = {{.pci_slot = "10000:e1:00.0",
                        .ports = {qxtest::up_port("vmd0", 0, "00:11:22:33:44:01")}},
                       {.pci_slot = "0000:e1:00.0",
                        .ports = {qxtest::up_port("eth0", 0, "00:11:22:33:44:00")}},
                       {.pci_slot = "1000:00:00.0",
                        .ports = {qxtest::up_port("eth9", 0, "00:11:22:33:44:09")}}}});
    scan(tree);
    const eth_dev* vmd = find_device_by_name("vmd0");
    ASSERT_NE(vmd, nullptr);
    EXPECT_EQ(vmd->domain, 0x10000u);
    EXPECT_EQ(vmd->bus, 0xe1);
    EXPECT_EQ(vmd->device, 0);
    EXPECT_EQ(vmd->fun, 0);

    const struct {
        const char* slot;
        const char* name;
    } lookups[] = {{"10000:e1:00.0", "vmd0"}, {"0000:e1:00.0", "eth0"}, {"1000:00:00.0", "eth9"}};
    for (const auto& l : lookups) {
        // A lookup by slot text must tell the three cards apart, including the two that differ
        // only in the fifth domain digit.
        const eth_dev* d = find_device_by_pci_slot(l.slot);
        ASSERT_NE(d, nullptr) << l.slot;
        EXPECT_STREQ(d->name, l.name) << l.slot;
    }

    testing::internal::CaptureStdout();
    print_deivces();
    std::fflush(stdout);
    const std::string table = testing::internal::GetCapturedStdout();
    // The five-digit domain only widens its own column; the rest of the row keeps the same layout.
    EXPECT_NE(table.find("port0 eth0            8848:8308 0000:e1:00.0 00:11:22:33:44:00  up\n"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("port0 vmd0            8848:8308 10000:e1:00.0 00:11:22:33:44:01  up\n"),
              std::string::npos)
        << table;
}

// Here no scan runs after SetUp, so the table holds just its title and print_deivces returns 0.
TEST_F(Enumeration, EmptyListTableIsTitleOnly) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(print_deivces(), 0);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "======= ostrel net devices =======\n");
}

} // namespace
