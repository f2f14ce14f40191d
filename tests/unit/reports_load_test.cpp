// The reports as the per-device sequence runs them: each one reads the flash (here a flash image
// used in place of it, or a port whose maintain file cannot be opened) and prints what it read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../support/report_records.h"
#include "../support/text_diff.h"
#include "layout/cfg.h"
#include "discovery/discovery.h"
#include "base/exit.h"
#include "layout/flash_layout.h"
#include "flash/flash_port.h"
#include "flash/image_file.h"
#include "flash/maintain.h"
#include "report/reports.h"
#include "base/settings.h"
#include "cli/process_state.h"

namespace {

using namespace qxtest;

// A status that no report exits with in these tests. It stays in report_run::status when the
// report returns instead of throwing process_exit.
constexpr int NO_EXIT = -1;

struct report_run {
    std::string out;
    int status = NO_EXIT;
};

// Runs one report with its standard output captured. A report that ends the process throws
// process_exit; that exception is caught here and its status kept, so the test still gets both the
// text and the outcome. Any other exception passes through.
report_run run(const std::function<void()>& report) {
    report_run r;
    testing::internal::CaptureStdout();
    try {
        report();
    } catch (const process_exit& e) {
        r.status = e.status;
    }
    // Reading the captured text after the try block ends the capture whether the report returned
    // or exited. Without this, the next run would start a second capture.
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

// Describes a full image of one chip group. It holds the chip-group word stamped into the image,
// the device id the pseudo-port gets, the image length, and the offsets where the configuration
// record and the ucfg_mac_sn record are placed.
struct image_layout {
    uint32_t chip_group;
    uint16_t ddevice;
    uint32_t size;
    uint32_t cfg_off;
    uint32_t ucfg_off;
};

constexpr image_layout QX7_FULL = {QX7_CHIP_GROUP, QX7_4_PORT_DEV, FW_BIN_MAX_SZ, CFG_PARTION,
                                   UCFG_MAC_SN_PARTION};
constexpr image_layout QX3_FULL = {QX3_CHIP_GROUP, QX3_1_PORT_DEV, QX3_FW_BIN_MAX_SZ,
                                   QX3_CFG_PARTION, QX3_UCFG_MAC_SN_PARTION};

// An erased image of the layout's size with its chip-group word.
std::vector<uint8_t> erased_image(const image_layout& layout, uint32_t size) {
    // Every byte starts at 0xff, as erased flash reads. The size may be smaller than the layout's
    // own size, so a test can build an image that ends before an area. It must still reach past
    // CHIP_GROUP_OFFSET plus four bytes.
    std::vector<uint8_t> image(size, 0xff);
    std::memcpy(image.data() + CHIP_GROUP_OFFSET, &layout.chip_group, sizeof(layout.chip_group));
    return image;
}

template <typename Record>
void put(std::vector<uint8_t>& image, uint32_t offset, const Record& record) {
    // Copies the record's raw bytes at the offset without any bounds check. The offset plus
    // sizeof(Record) must fit inside the image.
    std::memcpy(image.data() + offset, &record, sizeof(record));
}

class ReportsOnImage : public testing::Test {
  protected:
    // The image buffer, the pseudo-port pointer and the other process-wide state are reset before
    // and after each test, so one test's image cannot be seen by the next.
    void SetUp() override { reset_process_state(); }
    void TearDown() override { reset_process_state(); }

    // The pseudo-port of image-file mode, as start-up makes it for the image's chip group.
    eth_dev* use_image(std::vector<uint8_t> image, uint16_t ddevice) {
        // The length is taken before the move, because the vector is moved into in_file_eeprom on
        // the next line.
        in_file_eeprom_len = static_cast<int>(image.size());
        in_file_eeprom = std::move(image);
        std::memset(&pseudo_, 0, sizeof(pseudo_));
        std::strcpy(pseudo_.net_dev.name, "fake");
        pseudo_.net_dev.vendor = OSTREL_VENDOR_ID;
        pseudo_.net_dev.ddevice = ddevice;
        // fake_net_dev points into the fixture member pseudo_. It is valid only while this fixture
        // lives, and TearDown resets it.
        fake_net_dev = &pseudo_.net_dev;
        return fake_net_dev;
    }

    eth_dev* use_full_image(const image_layout& layout, const ucfg_mac_sn& ucfg,
                            const net_config& cfg) {
        // A full-size erased image, with the ucfg record and the configuration record written at
        // the offsets of the given layout.
        std::vector<uint8_t> image = erased_image(layout, layout.size);
        put(image, layout.ucfg_off, ucfg);
        put(image, layout.cfg_off, cfg);
        return use_image(std::move(image), layout.ddevice);
    }

    dev pseudo_;
};

const std::string si_title = "lane  : main  pre  post boost\n";

struct report_case {
    const char* name;
    std::function<void(eth_dev*)> report;
    std::string expected;
};

// Every case must return normally, with no process_exit, and print exactly the expected text.
// SCOPED_TRACE names the failing case.
void expect_reports(eth_dev* port, const std::vector<report_case>& cases) {
    for (const report_case& c : cases) {
        SCOPED_TRACE(c.name);
        const report_run r = run([&] { c.report(port); });
        EXPECT_EQ(r.status, NO_EXIT);
        EXPECT_TRUE(same_text(c.expected, r.out));
    }
}

// The report lambdas capture nothing, so they keep do_show_mac's return value in this
// namespace-scope variable. Tests check it after expect_reports returns.
int mac_result;

TEST_F(ReportsOnImage, FourPortImageShowsEveryReport) {
    eth_dev* port = use_full_image(QX7_FULL, full_record(), full_net_config());
    expect_reports(
        port,
        {
            {"dump0", do_dump_ucfg_mac_sn, full_dump(4)},
            {"dumpcfg", do_dump_partion1, full_net_config_text},
            {"si", do_dump_ucfg_si,
             "si_valid:0x000000008000ffff\n" + si_title + rows(full_si_rows, 4)},
            {"sn and pn", [](eth_dev* p) { do_show_sn_pn(p, 1, 1); },
             "sn: QX7-SN-000123\npn: PN-4X10G-R2\n"},
            {"pn only", [](eth_dev* p) { do_show_sn_pn(p, 0, 1); }, "pn: PN-4X10G-R2\n"},
            {"lldp", do_dump_ucfg_lldp, "lldp  : status  txVal\n" + rows(full_lldp_rows, 4)},
            {"wol", do_dump_ucfg_wol, "wol  : enable  mode\n" + rows(full_wol_rows, 4)},
            {"pName", [](eth_dev* p) { do_show_pName(p, 1); }, "pName: Ostrel QX7 4x10G\n"},
            {"pName flag clear", [](eth_dev* p) { do_show_pName(p, 0); }, ""},
            {"mac", [](eth_dev* p) { mac_result = do_show_mac(p, 1); }, rows(full_mac_rows, 4)},
            {"pack_id", do_dump_ucfg_pack_id, "pack_id  : group  pin\n" + full_pack_rows},
            {"force state", do_dump_ucfg_force_state,
             "force state: enable \n" + rows(full_force_rows, 4)},
        });
    // do_show_mac gave 0 for a readable image.
    EXPECT_EQ(mac_result, 0);
}

// A QX3 image is read at its own offsets and its card has one port.
TEST_F(ReportsOnImage, OnePortImageOfTheQx3Layout) {
    eth_dev* port = use_full_image(QX3_FULL, full_record(), full_net_config());
    expect_reports(port,
                   {
                       {"dump0", do_dump_ucfg_mac_sn, full_dump(1)},
                       {"dumpcfg", do_dump_partion1, full_net_config_text},
                       {"mac", [](eth_dev* p) { do_show_mac(p, 1); }, rows(full_mac_rows, 1)},
                       {"wol", do_dump_ucfg_wol, "wol  : enable  mode\n" + rows(full_wol_rows, 1)},
                   });
}

// Erased flash: the record loads as defaults with every MAC ff; the configuration partition is
// printed as found, all ones.
TEST_F(ReportsOnImage, ErasedImage) {
    // The chip-group word is the only thing written. Both the ucfg area and the configuration area
    // read as all ones.
    eth_dev* port = use_image(erased_image(QX7_FULL, QX7_FULL.size), QX7_4_PORT_DEV);
    // One phy line with every field all ones. Speed prints as -1, lane_mask as ff and the words as
    // ffffffff.
    const std::string all_ones_phy = "    speed:-1 lane_mask:ff main:ffffffff pre:ffffffff "
                                     "post:ffffffff boost:ffff-ffff-ffff-ffff\n";
    expect_reports(port,
                   {
                       {"dump0", do_dump_ucfg_mac_sn, erased_dump(4)},
                       {"sn and pn", [](eth_dev* p) { do_show_sn_pn(p, 1, 1); }, "sn: \npn: \n"},
                       {"dumpcfg", do_dump_partion1,
                        "magic:0xffffffff csum:0xffffffff len:65535 version:0000ffff\n\n"
                        "pci: gen255x255  pf0:ffff pf1:ffff subsys:ffff:ffff pci-disable+\n"
                        "     uid:ffff preset:15\n"
                        "     no-bar0+ no-bar2+ nobar4+ novf+ novfbar0+ novfbar2+ novfbar4+\n"
                        "     rpu+ pxe+ pxe-efi+ none-pretchable+  qx5+ fastlink+ enable_8MB+\n"
                        "phy0\n" +
                            all_ones_phy + "phy1\n" + all_ones_phy},
                   });
}

// An image that ends before an area: the reader says so and delivers nothing; the record then
// loads as defaults over a zero MAC table, and the configuration record prints as zeros.
TEST_F(ReportsOnImage, ImageTooShortForTheArea) {
    // The image has the default image size. Going by the message it expects, the image ends before
    // area 3, which both reports read.
    std::vector<uint8_t> image = erased_image(QX7_FULL, FW_BIN_DEFAULT_IMG_BIN_SZ);
    eth_dev* port = use_image(std::move(image), QX7_4_PORT_DEV);
    const std::string above = "above eeprom size: part:3 in-size:266240\n";
    expect_reports(
        port, {
                  {"mac", [](eth_dev* p) { mac_result = do_show_mac(p, 1); },
                   above + "0 00:00:00:00:00:00\n1 00:00:00:00:00:00\n"
                           "2 00:00:00:00:00:00\n3 00:00:00:00:00:00\n"},
                  {"si", do_dump_ucfg_si,
                   above + "si_valid:0x0000000000000000\n" + si_title + rows(erased_si_rows, 4)},
              });
    // do_show_mac still gives 0 after the short read, because the record loads as defaults.
    EXPECT_EQ(mac_result, 0);

    // A second image that stops 100 bytes into the configuration partition. The expected message
    // names area 2, and the record is printed as zeros.
    port = use_image(erased_image(QX7_FULL, CFG_PARTION + 100), QX7_4_PORT_DEV);
    expect_reports(port, {{"dumpcfg", do_dump_partion1,
                           "above eeprom size: part:2 in-size:262244\n"
                           "magic:0x00000000 csum:0x00000000 len:0 version:00000000\n\n"
                           "pci: gen0x0  pf0:0000 pf1:0000 subsys:0000:0000 pci-disable-\n"
                           "     uid:0000 preset:0\n"
                           "     no-bar0- no-bar2- nobar4- novf- novfbar0- novfbar2- novfbar4-\n"
                           "     rpu- pxe- pxe-efi- none-pretchable-  qx5- fastlink- enable_8MB-\n"
                           "phy0\n    speed:0 lane_mask:0 main:00000000 pre:00000000 "
                           "post:00000000 boost:0000-0000-0000-0000\n"
                           "phy1\n    speed:0 lane_mask:0 main:00000000 pre:00000000 "
                           "post:00000000 boost:0000-0000-0000-0000\n"}});
}

// A port whose flash cannot be read: the channel's message, the load's "io eeprom error!", then
// the report's own failure text and outcome.
class ReportsOnUnreadablePort : public testing::Test {
  protected:
    // Points the sysfs root at a new empty temporary directory. No class/net/eth7/maintain file
    // exists there, so opening the port's flash channel fails.
    void SetUp() override {
        reset_process_state();
        // mkdtemp replaces the XXXXXX in place. The array must be writable, which is why a char
        // array is used and not a string literal.
        char dir[] = "/tmp/qx-reports-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        g_sysfs_root = root_;
        std::memset(&port_, 0, sizeof(port_));
        // The name eth7 is what puts class/net/eth7 into the expected failure message.
        std::strcpy(port_.name, "eth7");
        port_.vendor = OSTREL_VENDOR_ID;
        port_.ddevice = QX7_4_PORT_DEV;
    }
    void TearDown() override {
        reset_process_state();
        // Restores the default sysfs root so later tests read the real tree.
        g_sysfs_root = "/sys";
        // std::remove removes the directory only if it is empty. Nothing is ever created inside it
        // here.
        std::remove(root_.c_str());
    }

    std::string root_;
    eth_dev port_;
};

TEST_F(ReportsOnUnreadablePort, EachReportsItsFailure) {
    const std::string channel = "faild to open:" + root_ + "/class/net/eth7/maintain\n";
    // The load's message has no newline, so each report's own failure text follows on the same
    // line.
    const std::string load = channel + "io eeprom error!";
    const struct {
        const char* name;
        std::function<void(eth_dev*)> report;
        std::string expected;
        // Either 255, for a report that ends the process, or NO_EXIT, for one that returns.
        int status;
    } cases[] = {
        {"dump0", do_dump_ucfg_mac_sn, load + "invalid ma-sn partmagic: 00000000", 255},
        {"dumpcfg", do_dump_partion1, channel, NO_EXIT},
        {"si", do_dump_ucfg_si, load + "invalid user cfg partmagic: 00000000", 255},
        {"sn", [](eth_dev* p) { do_show_sn_pn(p, 1, 0); }, load + "invalid ucfg-mac-sn magic:0x0\n",
         255},
        {"lldp", do_dump_ucfg_lldp, load + "invalid user cfg partmagic: 00000000", 255},
        {"wol", do_dump_ucfg_wol, load + "invalid user cfg partmagic: 00000000", 255},
        {"pName", [](eth_dev* p) { do_show_pName(p, 1); }, load + "invalid ucfg-mac-sn magic:0x0\n",
         255},
        {"mac", [](eth_dev* p) { mac_result = do_show_mac(p, 1); },
         load + "invalid ucfg-mac-sn magic:0x0\n", NO_EXIT},
        {"pack_id", do_dump_ucfg_pack_id, load + "invalid user cfg partmagic: 00000000", 255},
        {"force state", do_dump_ucfg_force_state, load + "invalid user cfg partmagic: 00000000",
         255},
    };
    // Set to 0 first, so the -1 checked at the end can only come from do_show_mac in the mac case.
    mac_result = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const report_run r = run([&] { c.report(&port_); });
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(same_text(c.expected, r.out));
    }
    // do_show_mac returns -1 after a failed load, while every other failing report exits with 255.
    EXPECT_EQ(mac_result, -1);
}

} // namespace
