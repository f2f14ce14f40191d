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

// A QX7 card of two ports that was read, with a restart pending, and a QX3 card whose read
// failed: the second keeps its ports' identity, link and error series and nothing else.
std::vector<card_inventory> two_cards() {
    // The QX7 card is read and carries every card-level field. The QX3 card never sets read, and
    // the expected document treats it as unread.
    card_inventory qx7;
    qx7.card = "0000:01:00.0";
    qx7.chip = "qx7";
    qx7.vendor_device = "8848:8308";
    // The MAC states are set here, not computed, and the expected document repeats them as given.
    // For example eth2 is reported as group.
    qx7.ports = {{"eth1", "0000:01:00.0", 0, true, "00:a0:c9:00:00:10", mac_state::valid},
                 {"eth2", "0000:01:00.1", 1, false, "01:a0:c9:00:00:11", mac_state::group}};
    qx7.read = true;
    qx7.firmware = "1.4.2.0";
    qx7.pxe = "2.1.0";
    qx7.flashed_firmware = "1.5.0.0";
    qx7.flashed_pxe = "2.1.0";
    qx7.reboot_required = true;
    qx7.serial = "SN-0001";
    qx7.part_number = "PN-7";
    qx7.record_state = "valid";
    card_inventory qx3;
    qx3.card = "0000:02:00.0";
    qx3.chip = "qx3";
    qx3.vendor_device = "8848:8208";
    // Although this port has an empty MAC and a state, no mac_address_state rows appear for it
    // because its card is unread.
    qx3.ports = {{"eth5", "0000:02:00.0", 0, true, "", mac_state::unset}};
    return {qx7, qx3};
}

// Every family in the document is declared a gauge.
std::string header(const std::string& name, const std::string& help) {
    return "# HELP " + name + " " + help + "\n# TYPE " + name + " gauge\n";
}

TEST(PrometheusText, card_series_once_per_card_port_series_per_port_unread_card_flagged) {
    // Family order is fixed: driver, scrape errors, card info, restart, user config, port info,
    // link, MAC state. Card families appear once for the read card only. scrape_error, port_info
    // and link_up appear for all three ports. The enumerated families list every state, with 1 on
    // the current one: 3 rows for the config record, and 5 per port for MAC state.
    const std::string expected =
        header("ostnet_driver_loaded",
               "Whether the ostnet driver is loaded: 1 yes, 0 no (no card can be seen).") +
        "ostnet_driver_loaded 1\n" +
        header("ostnet_scrape_error", "Whether the port's card could not be read for this "
                                      "document: 1 its card's series are missing, 0 read.") +
        "ostnet_scrape_error{card=\"0000:01:00.0\",interface=\"eth1\"} 0\n"
        "ostnet_scrape_error{card=\"0000:01:00.0\",interface=\"eth2\"} 0\n"
        "ostnet_scrape_error{card=\"0000:02:00.0\",interface=\"eth5\"} 1\n" +
        header("ostnet_card_info", "Adapter card bound by the ostnet driver, with its chip, "
                                   "running and flashed versions and identity; always 1.") +
        "ostnet_card_info{card=\"0000:01:00.0\",chip=\"qx7\",vendor_device=\"8848:8308\","
        "firmware_version=\"1.4.2.0\",pxe_version=\"2.1.0\",flashed_firmware_version=\"1.5.0.0\","
        "flashed_pxe_version=\"2.1.0\",serial_number=\"SN-0001\",part_number=\"PN-7\"} 1\n" +
        header("ostnet_reboot_required",
               "Whether the card runs other versions than its flash holds, so it needs a restart "
               "to run what it was given: 1 yes, 0 no.") +
        "ostnet_reboot_required{card=\"0000:01:00.0\"} 1\n" +
        header("ostnet_user_config_state", "State of the card's user configuration record: 1 "
                                           "for the state it is in, 0 for the others.") +
        "ostnet_user_config_state{card=\"0000:01:00.0\",state=\"valid\"} 1\n"
        "ostnet_user_config_state{card=\"0000:01:00.0\",state=\"erased\"} 0\n"
        "ostnet_user_config_state{card=\"0000:01:00.0\",state=\"invalid\"} 0\n" +
        header("ostnet_port_info", "Adapter port bound by the ostnet driver, with its "
                                   "function's PCI address and its index on the card; always 1.") +
        "ostnet_port_info{card=\"0000:01:00.0\",interface=\"eth1\",pci_slot=\"0000:01:00.0\","
        "port=\"0\"} 1\n"
        "ostnet_port_info{card=\"0000:01:00.0\",interface=\"eth2\",pci_slot=\"0000:01:00.1\","
        "port=\"1\"} 1\n"
        "ostnet_port_info{card=\"0000:02:00.0\",interface=\"eth5\",pci_slot=\"0000:02:00.0\","
        "port=\"0\"} 1\n" +
        header("ostnet_link_up", "Whether the port has a link (its carrier): 1 up, 0 down.") +
        "ostnet_link_up{card=\"0000:01:00.0\",interface=\"eth1\"} 1\n"
        "ostnet_link_up{card=\"0000:01:00.0\",interface=\"eth2\"} 0\n"
        "ostnet_link_up{card=\"0000:02:00.0\",interface=\"eth5\"} 1\n" +
        header("ostnet_mac_address_state",
               "The port's MAC address in the card's record: 1 for the state it is in (valid, "
               "unset, zero, group or duplicate on this host), 0 for the others.") +
        "ostnet_mac_address_state{card=\"0000:01:00.0\",interface=\"eth1\",state=\"valid\"} 1\n"
        "ostnet_mac_address_state{card=\"0000:01:00.0\",interface=\"eth1\",state=\"unset\"} 0\n"
        "ostnet_mac_address_state{card=\"0000:01:00.0\",interface=\"eth1\",state=\"zero\"} 0\n"
        "ostnet_mac_address_state{card=\"0000:01:00.0\",interface=\"eth1\",state=\"group\"} 0\n"
        "ostnet_mac_address_state{card=\"0000:01:00.0\",interface=\"eth1\",state=\"duplicate\"} 0\n"
        "ostnet_mac_address_state{card=\"0000:01:00.0\",interface=\"eth2\",state=\"valid\"} 0\n"
        "ostnet_mac_address_state{card=\"0000:01:00.0\",interface=\"eth2\",state=\"unset\"} 0\n"
        "ostnet_mac_address_state{card=\"0000:01:00.0\",interface=\"eth2\",state=\"zero\"} 0\n"
        "ostnet_mac_address_state{card=\"0000:01:00.0\",interface=\"eth2\",state=\"group\"} 1\n"
        "ostnet_mac_address_state{card=\"0000:01:00.0\",interface=\"eth2\",state=\"duplicate\"} 0\n";
    // The second argument is the driver-loaded flag; true gives "ostnet_driver_loaded 1".
    EXPECT_TRUE(same_text(expected, prometheus_text(two_cards(), true)));
}

// A card without a version record has no restart series; a host without the driver still gets
// a document a collector can read, which says so.
TEST(PrometheusText, unknown_restart_and_no_driver) {
    std::vector<card_inventory> cards = two_cards();
    // Resetting the optional removes the card's restart row altogether instead of reporting it as
    // 0.
    cards[0].reboot_required.reset();
    EXPECT_EQ(prometheus_text(cards, true).find("ostnet_reboot_required{"), std::string::npos);

    // With no cards and no driver, the loaded line is still present, and the surrounding newlines
    // make it match only as a whole line. The searches include "{", so they look for sample rows
    // only; the HELP and TYPE lines of those families are not checked.
    const std::string none = prometheus_text({}, false);
    EXPECT_NE(none.find("\nostnet_driver_loaded 0\n"), std::string::npos) << none;
    for (const char* family : {"ostnet_scrape_error{", "ostnet_card_info{", "ostnet_port_info{",
                               "ostnet_link_up{"})
        EXPECT_EQ(none.find(family), std::string::npos) << family;
}

// Every address is checked alone; valid ones are then held against the whole host, across
// cards. A card that was not read takes no part.
TEST(CheckMacs, each_state_and_duplicates_across_cards) {
    // Each case becomes its own one-port card, so duplicate detection is exercised across cards.
    // All-ff and empty count as unset. A first octet with its low bit set (01, 03) counts as
    // group, even when it is also locally administered. The two read cards with 02:00:00:00:00:01
    // are both marked duplicate. The 00:a0:c9:00:00:99 pair stays valid because one of the two
    // cards was not read.
    struct mac_case {
        const char* mac;
        bool card_read;
        mac_state expected;
    } const cases[] = {
        {"00:a0:c9:00:00:10", true, mac_state::valid},
        {"ff:ff:ff:ff:ff:ff", true, mac_state::unset},
        {"", true, mac_state::unset},
        {"00:00:00:00:00:00", true, mac_state::zero},
        {"01:00:5e:00:00:01", true, mac_state::group},
        {"03:a0:c9:00:00:10", true, mac_state::group},
        {"02:00:00:00:00:01", true, mac_state::duplicate}, // locally administered, used twice
        {"02:00:00:00:00:01", true, mac_state::duplicate},
        {"00:a0:c9:00:00:99", true, mac_state::valid},
        {"00:a0:c9:00:00:99", false, mac_state::valid}, // its twin was not read
    };
    std::vector<card_inventory> cards;
    for (const mac_case& c : cases) {
        card_inventory card;
        card.read = c.card_read;
        port_inventory port;
        port.mac = c.mac;
        card.ports.push_back(port);
        cards.push_back(card);
    }
    check_macs(cards);
    // Comparing state names rather than enum values makes a failure print readable states.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(mac_state_name(cards[i].ports[0].mac_check), mac_state_name(cases[i].expected))
            << i << " " << cases[i].mac;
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
    std::vector<card_inventory> cards = two_cards();
    // The serial holds a quote, a closing brace, a line feed and a backslash. The escaped value
    // must stay inside its quotes, with part_number still following as the next label.
    cards[0].serial = "x\"}\n\\";
    const std::string text = prometheus_text(cards, true);
    EXPECT_NE(text.find(",serial_number=\"x\\\"}\\n\\\\\",part_number=\"PN-7\"} 1\n"),
              std::string::npos)
        << text;
}

TEST(PortChip, qx3_for_its_device_id_and_qx7_for_every_other) {
    // Only device 0x8208 yields QX3. Neighbouring ids, 0 and 0xffff all fall to QX7.
    const std::pair<uint16_t, const char*> cases[] = {
        {0x8208, "QX3"}, {0x8308, "QX7"}, {0x8318, "QX7"}, {0xffff, "QX7"}, {0x0000, "QX7"}};
    for (const auto& [device, chip] : cases) {
        eth_dev port;
        // Zeroing the whole struct means only vendor and device differ between cases.
        std::memset(&port, 0, sizeof(port));
        port.vendor = 0x8848;
        port.ddevice = device;
        EXPECT_STREQ(port_chip(port), chip) << std::hex << device;
    }
}

} // namespace
