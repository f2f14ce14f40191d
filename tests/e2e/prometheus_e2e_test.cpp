// --prometheus against the simulated driver: the document checked by promtool and read back by
// Debian's Prometheus client library, for a QX7 card of four ports, a QX3 card and a two-port QX7
// card; a run that cannot read one card, and a host without the driver.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim_testbed.h"
#include "tool_runner.h"

namespace {

using namespace qxtest;
using nlohmann::json;

// The families as the client library's parser reads them, as JSON.
const char* const PARSE_SCRIPT = R"(
import json, sys
from prometheus_client.parser import text_string_to_metric_families
families = []
with open(sys.argv[1], encoding="utf-8") as f:
    for family in text_string_to_metric_families(f.read()):
        families.append({"name": family.name, "type": family.type,
                         "help": family.documentation,
                         "samples": [{"name": s.name, "labels": s.labels, "value": s.value}
                                     for s in family.samples]})
print(json.dumps(families))
)";

class PrometheusOnSim : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto why = simulator::unavailable())
            GTEST_SKIP() << *why;
        sim_.emplace();
        // The four-port card holds a record whose serial number needs every escape the format
        // has; the QX3 card is erased; the two-port card's record lost a bit of its magic.
        std::vector<uint8_t> qx7 = erased_image(QX7_FLASH_SIZE);
        // Its ports' addresses: one used twice, a group address and a zero one.
        put_record(qx7, QX7_UCFG_OFFSET,
                   make_ucfg({{"00:a0:c9:00:10:00", "01:00:5e:00:00:01", "00:00:00:00:00:00",
                               "00:a0:c9:00:10:00"},
                              SERIAL,
                              "PN-4410",
                              "QX7-4"}));
        ucfg_mac_sn broken = make_ucfg({{}, "SN-LOST", "PN-LOST", ""});
        broken.magic ^= 0x10;
        std::vector<uint8_t> two_port = erased_image(QX7_FLASH_SIZE);
        put_record(two_port, QX7_UCFG_OFFSET, broken);
        add_demo_cards(*sim_, qx7);
        sim_->add_card({{"name", "qx7-2port"},
                        {"device", "0x8318"},
                        {"functions",
                         {{{"pci", "0000:03:00.0"},
                           {"ports",
                            {{{"ifname", "eth6"},
                              {"port_idx", 0},
                              {"carrier", 0},
                              {"mac", "00:a0:c9:00:00:30"}},
                             {{"ifname", "eth7"},
                              {"port_idx", 1},
                              {"carrier", 1},
                              {"mac", "00:a0:c9:00:00:31"}}}}}}}},
                       two_port);
        sim_->start();
    }

    // The document as promtool checks it (syntax and naming conventions) and as the client
    // library reads it. Both come from Debian packages that scripts/install-deps installs: a
    // machine without them fails here rather than passing unchecked.
    json parsed(const std::string& text) {
        const std::string file = sim_->dir() + "/ostnet.prom";
        std::ofstream(file) << text;
        run_request check;
        check.argv = {"/bin/sh", "-c", "promtool check metrics <\"$0\"", file};
        const process_result promtool = run_tool(check);
        EXPECT_EQ(promtool.exit_status, 0)
            << "promtool check metrics (prometheus package): " << promtool.describe() << text;
        run_request request;
        request.argv = {"/usr/bin/python3", "-c", PARSE_SCRIPT, file};
        const process_result r = run_tool(request);
        ::unlink(file.c_str());
        if (r.exit_status != 0)
            throw std::runtime_error("the client library (python3-prometheus-client) refused the "
                                     "document: " + r.describe());
        return json::parse(r.out);
    }

    static constexpr const char* SERIAL = "SN\"4\\4\n10";
    std::optional<simulator> sim_;
};

const json& family(const json& families, const std::string& name) {
    for (const json& f : families)
        if (f["name"] == name)
            return f;
    throw std::runtime_error("no family " + name + " in " + families.dump());
}

// label value -> sample value of one family, keyed by the given label (and a second one).
std::map<std::string, double> by_label(const json& families, const std::string& name,
                                       const std::string& key, const std::string& second = "") {
    std::map<std::string, double> out;
    for (const json& s : family(families, name)["samples"]) {
        std::string k = s["labels"][key];
        if (!second.empty()) {
            k.push_back(' ');
            k.append(s["labels"][second].get<std::string>());
        }
        EXPECT_FALSE(out.count(k)) << name << ": two series for " << k;
        out[k] = s["value"];
    }
    return out;
}

// The states whose series is 1, by the key label.
std::map<std::string, std::set<std::string>> states_on(const json& families,
                                                       const std::string& name,
                                                       const std::string& key) {
    std::map<std::string, std::set<std::string>> on;
    for (const json& s : family(families, name)["samples"]) {
        if (s["value"] == 1.0)
            on[s["labels"][key]].insert(s["labels"]["state"].get<std::string>());
        else
            EXPECT_EQ(s["value"], 0.0);
    }
    return on;
}

const char* const QX7 = "0000:01:00.0";
const char* const QX3 = "0000:02:00.0";
const char* const TWO_PORT = "0000:03:00.0";

TEST_F(PrometheusOnSim, card_facts_once_per_card_and_port_facts_per_port) {
    const run_result r = sim_->run_tool({"--prometheus"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const json families = parsed(r.out);

    EXPECT_EQ(family(families, "ostnet_driver_loaded")["samples"][0]["value"], 1.0);

    struct card_row {
        const char* chip;
        const char* device;
        const char* firmware;
        const char* pxe;
        std::string serial;
        const char* part;
    };
    const std::map<std::string, card_row> cards = {
        {QX7, {"qx7", "8848:8308", "1.4.2.0", "2.1.0", SERIAL, "PN-4410"}},
        {QX3, {"qx3", "8848:8208", "1.1.0.3", "1.0.5", "", ""}},
        // No version record on this card, and the invalid record shows no texts.
        {TWO_PORT, {"qx7", "8848:8318", "", "", "", ""}},
    };
    std::vector<std::string> named;
    for (const json& s : family(families, "ostnet_card_info")["samples"]) {
        const json& l = s["labels"];
        const std::string card = l["card"];
        named.push_back(card);
        ASSERT_TRUE(cards.count(card)) << card;
        const card_row& want = cards.at(card);
        EXPECT_EQ(l["chip"], want.chip) << card;
        EXPECT_EQ(l["vendor_device"], want.device) << card;
        EXPECT_EQ(l.value("firmware_version", ""), want.firmware) << card;
        EXPECT_EQ(l.value("flashed_firmware_version", ""), want.firmware) << card;
        EXPECT_EQ(l.value("pxe_version", ""), want.pxe) << card;
        EXPECT_EQ(l.value("serial_number", ""), want.serial) << card;
        EXPECT_EQ(l.value("part_number", ""), want.part) << card;
    }
    EXPECT_EQ(named, (std::vector<std::string>{QX7, QX3, TWO_PORT})) << "one series per card";
    EXPECT_EQ(by_label(families, "ostnet_reboot_required", "card"),
              (std::map<std::string, double>{{QX7, 0}, {QX3, 0}}))
        << "the card without a version record has none";
    EXPECT_EQ(states_on(families, "ostnet_user_config_state", "card"),
              (std::map<std::string, std::set<std::string>>{
                  {QX7, {"valid"}}, {QX3, {"erased"}}, {TWO_PORT, {"invalid"}}}));

    const std::map<std::string, double> ports = by_label(families, "ostnet_port_info", "interface",
                                                         "card");
    EXPECT_EQ(ports.size(), 7u);
    for (const char* key : {"eth1 0000:01:00.0", "eth4 0000:01:00.0", "eth5 0000:02:00.0",
                            "eth7 0000:03:00.0"})
        EXPECT_TRUE(ports.count(key)) << key;
    EXPECT_EQ(by_label(families, "ostnet_link_up", "interface"),
              (std::map<std::string, double>{{"eth1", 1}, {"eth2", 0}, {"eth3", 1}, {"eth4", 0},
                                             {"eth5", 1}, {"eth6", 0}, {"eth7", 1}}));
    for (const auto& [port, value] : by_label(families, "ostnet_scrape_error", "interface"))
        EXPECT_EQ(value, 0.0) << port;
    EXPECT_EQ(states_on(families, "ostnet_mac_address_state", "interface"),
              (std::map<std::string, std::set<std::string>>{{"eth1", {"duplicate"}},
                                                            {"eth2", {"group"}},
                                                            {"eth3", {"zero"}},
                                                            {"eth4", {"duplicate"}},
                                                            {"eth5", {"unset"}},
                                                            {"eth6", {"unset"}},
                                                            {"eth7", {"unset"}}}));

    for (const std::string& line : sim_->log_lines())
        EXPECT_EQ(line.find("cmd=write"), std::string::npos)
            << "the inventory only reads: " << line;
}

// After a firmware write the card runs its old firmware until it restarts.
TEST_F(PrometheusOnSim, reboot_required_from_a_write_until_the_restart) {
    firmware_desc desc;
    desc.version = 0x01050000;
    const std::string fw = sim_->dir() + "/v15.bin";
    std::ofstream(fw, std::ios::binary).write(
        reinterpret_cast<const char*>(make_firmware(desc).data()), 0x41000);
    ASSERT_EQ(sim_->run_tool({"-q", "-d", "eth1", "-f", fw}).status, 0);
    json families = parsed(sim_->run_tool({"--prometheus"}).out);
    EXPECT_EQ(by_label(families, "ostnet_reboot_required", "card"),
              (std::map<std::string, double>{{QX7, 1}, {QX3, 0}}));
    const json& info = family(families, "ostnet_card_info")["samples"][0]["labels"];
    EXPECT_EQ(info["firmware_version"], "1.4.2.0");
    EXPECT_EQ(info["flashed_firmware_version"], "1.5.0.0");

    sim_->control("eth1 restart now\n");
    families = parsed(sim_->run_tool({"--prometheus"}).out);
    EXPECT_EQ(by_label(families, "ostnet_reboot_required", "card")[QX7], 0.0);
}

struct failing_read {
    const char* name;
    const char* faults; // control lines
};

void PrintTo(const failing_read& c, std::ostream* os) {
    *os << c.name;
}

class PrometheusReadFails : public PrometheusOnSim,
                            public ::testing::WithParamInterface<failing_read> {};

// The QX3 card cannot be read: its port says so, it loses its card series, and the cards read
// before and after it keep theirs, so their link states and versions do not freeze.
TEST_P(PrometheusReadFails, prints_the_other_cards_flags_the_port_and_fails) {
    sim_->control(GetParam().faults);
    const run_result r = sim_->run_tool({"--prometheus"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("eth5"), std::string::npos) << r.err;
    const json families = parsed(r.out);
    const std::map<std::string, double> errors =
        by_label(families, "ostnet_scrape_error", "interface");
    EXPECT_EQ(errors, (std::map<std::string, double>{{"eth1", 0}, {"eth2", 0}, {"eth3", 0},
                                                    {"eth4", 0}, {"eth5", 1}, {"eth6", 0},
                                                    {"eth7", 0}}));
    std::set<std::string> cards;
    for (const json& s : family(families, "ostnet_card_info")["samples"])
        cards.insert(s["labels"]["card"].get<std::string>());
    EXPECT_EQ(cards, (std::set<std::string>{QX7, TWO_PORT}));
    EXPECT_EQ(by_label(families, "ostnet_link_up", "interface").count("eth5"), 1u)
        << "the link comes from sysfs and is still known";
}

INSTANTIATE_TEST_SUITE_P(Reads, PrometheusReadFails,
                         ::testing::Values(failing_read{"record_read", "eth5 fail_reads 1\n"},
                                           failing_read{"version_read",
                                                        "eth5 after 1\neth5 fail_reads 1\n"},
                                           failing_read{"short_record", "eth5 cut_reply 100\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// After a bad update the driver is gone: the document says so instead of the last link states.
TEST_F(PrometheusOnSim, without_the_driver_a_document_says_so) {
    // An empty driver directory over the simulator's: the host after the driver did not load.
    const std::string empty = sim_->dir() + "/no-driver";
    std::filesystem::create_directories(empty + "/bus/pci/drivers");
    run_request request = sim_->tool_request({"--prometheus"});
    for (auto& mount : request.mounts)
        if (mount.target == "/sys/bus/pci/drivers")
            mount.source = empty + "/bus/pci/drivers";
        else if (mount.target == "/sys/bus")
            mount.source = empty + "/bus";
    const process_result r = run_tool(request);
    EXPECT_EQ(r.exit_status, 0) << r.describe();
    const json families = parsed(r.out);
    EXPECT_EQ(family(families, "ostnet_driver_loaded")["samples"][0]["value"], 0.0);
    EXPECT_TRUE(family(families, "ostnet_link_up")["samples"].empty());
    EXPECT_NE(r.err.find("driver is not installed"), std::string::npos) << r.err;
}

TEST_F(PrometheusOnSim, refuses_options_that_print_a_document_of_their_own) {
    for (const char* other : {"--json", "-l", "--genbin"}) {
        const run_result r = sim_->run_tool({"--prometheus", other});
        EXPECT_EQ(r.status, 255) << other;
        EXPECT_NE(r.out.find("does not go with " + std::string(other)), std::string::npos)
            << other << ": " << r.out;
    }
}

} // namespace
