// The metrics document on prepared port entries, and the chip each device id reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../support/text_diff.h"
#include "discovery/discovery.h"
#include "operator/port_inventory.h"
#include "operator/prometheus_text.h"

namespace {

using namespace qxtest;

const char* const INFO_HEADER =
    "# HELP ostnet_port_info Adapter port bound by the ostnet driver, with its card's chip, "
    "versions and identity; always 1.\n"
    "# TYPE ostnet_port_info gauge\n";
const char* const STATE_HEADER =
    "# HELP ostnet_user_config_state State of the card's user configuration record: 1 for the "
    "state it is in, 0 for the others.\n"
    "# TYPE ostnet_user_config_state gauge\n";
const char* const LINK_HEADER =
    "# HELP ostnet_link_up Whether the port has a link (its carrier): 1 up, 0 down.\n"
    "# TYPE ostnet_link_up gauge\n";

TEST(PrometheusText, every_family_lists_the_ports_in_order_with_one_state_set) {
    const std::vector<port_inventory> ports = {
        {"eth1", "0000:01:00.0", "QX7", "8848:8308", "1.4.2.0", "2.1.0", "SN-0001", "PN-7", "valid",
         true},
        {"eth5", "0000:02:00.0", "QX3", "8848:8208", "", "", "", "", "erased", false},
    };
    const std::string expected =
        std::string(INFO_HEADER) +
        "ostnet_port_info{interface=\"eth1\",pci_address=\"0000:01:00.0\",chip=\"QX7\","
        "vendor_device=\"8848:8308\",firmware_version=\"1.4.2.0\",pxe_version=\"2.1.0\","
        "serial_number=\"SN-0001\",part_number=\"PN-7\"} 1\n"
        "ostnet_port_info{interface=\"eth5\",pci_address=\"0000:02:00.0\",chip=\"QX3\","
        "vendor_device=\"8848:8208\",firmware_version=\"\",pxe_version=\"\","
        "serial_number=\"\",part_number=\"\"} 1\n" +
        STATE_HEADER +
        "ostnet_user_config_state{interface=\"eth1\",state=\"valid\"} 1\n"
        "ostnet_user_config_state{interface=\"eth1\",state=\"erased\"} 0\n"
        "ostnet_user_config_state{interface=\"eth1\",state=\"invalid\"} 0\n"
        "ostnet_user_config_state{interface=\"eth5\",state=\"valid\"} 0\n"
        "ostnet_user_config_state{interface=\"eth5\",state=\"erased\"} 1\n"
        "ostnet_user_config_state{interface=\"eth5\",state=\"invalid\"} 0\n" +
        LINK_HEADER +
        "ostnet_link_up{interface=\"eth1\"} 1\n"
        "ostnet_link_up{interface=\"eth5\"} 0\n";
    EXPECT_TRUE(same_text(expected, prometheus_text(ports)));
}

TEST(PrometheusText, invalid_record_and_no_ports) {
    port_inventory p = {"eth3", "0000:03:00.0", "QX7", "8848:8318", "1.0.0.0", "1.0.0", "",
                        "",     "invalid",      true};
    const std::string text = prometheus_text({p});
    EXPECT_NE(text.find("ostnet_user_config_state{interface=\"eth3\",state=\"valid\"} 0\n"
                        "ostnet_user_config_state{interface=\"eth3\",state=\"erased\"} 0\n"
                        "ostnet_user_config_state{interface=\"eth3\",state=\"invalid\"} 1\n"),
              std::string::npos)
        << text;

    // A machine without ports still gets a document a collector can read.
    EXPECT_EQ(prometheus_text({}), std::string(INFO_HEADER) + STATE_HEADER + LINK_HEADER);
}

struct escape_case {
    const char* text;
    const char* escaped;
};

// A backslash followed by an n must not come out as an escaped line feed.
TEST(PrometheusText, label_values_escape_backslash_quote_and_line_feed_only) {
    const escape_case cases[] = {
        {"SN-0001", "SN-0001"},
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"two\nlines", "two\\nlines"},
        {"\\n", "\\\\n"},
        {"tab\there\r", "tab\there\r"},
        {"", ""},
    };
    for (const escape_case& c : cases)
        EXPECT_EQ(prometheus_label_value(c.text), c.escaped) << c.text;
}

TEST(PrometheusText, serial_with_every_special_character_stays_one_label) {
    port_inventory p = {"eth1", "0000:01:00.0", "QX7", "8848:8308", "",
                        "",     "x\"}\n\\",     "",    "valid",     true};
    const std::string text = prometheus_text({p});
    EXPECT_NE(text.find(",serial_number=\"x\\\"}\\n\\\\\",part_number=\"\"} 1\n"),
              std::string::npos)
        << text;
}

TEST(PortChip, qx3_for_its_device_id_and_qx7_for_every_other) {
    const std::pair<uint16_t, const char*> cases[] = {
        {0x8208, "QX3"}, {0x8308, "QX7"}, {0x8318, "QX7"}, {0xffff, "QX7"}, {0x0000, "QX7"}};
    for (const auto& [device, chip] : cases) {
        eth_dev port;
        std::memset(&port, 0, sizeof(port));
        port.vendor = 0x8848;
        port.ddevice = device;
        EXPECT_STREQ(port_chip(port), chip) << std::hex << device;
    }
}

} // namespace
