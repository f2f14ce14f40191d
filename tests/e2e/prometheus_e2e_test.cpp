// --prometheus against the simulated driver: the document read back by Debian's Prometheus
// client library, for a QX7 card of four ports, a QX3 card and a two-port QX7 card, and the
// run that fails part-way through its reads.
#include <gtest/gtest.h>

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

// The families as the client library's parser reads them, as JSON: exits 77 when the library
// is missing.
const char* const PARSE_SCRIPT = R"(
import json, sys
try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError:
    sys.exit(77)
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
        put_record(qx7, QX7_UCFG_OFFSET, make_ucfg({{}, SERIAL, "PN-4410", "QX7-4"}));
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

    // The client library's reading of the text; nothing when the library is not installed.
    std::optional<json> parsed(const std::string& text) {
        char dir_template[] = "/tmp/qx-prom-XXXXXX";
        const char* dir = ::mkdtemp(dir_template);
        if (dir == nullptr)
            throw std::runtime_error("mkdtemp failed");
        const std::string file = std::string(dir) + "/ostnet.prom";
        std::ofstream(file) << text;
        run_request request;
        request.argv = {"/usr/bin/python3", "-c", PARSE_SCRIPT, file};
        const process_result r = run_tool(request);
        ::unlink(file.c_str());
        ::rmdir(dir);
        if (r.exit_status == 77)
            return std::nullopt;
        if (r.exit_status != 0)
            throw std::runtime_error("the parser refused the document: " + r.describe());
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

TEST_F(PrometheusOnSim, names_every_port_with_its_chip_versions_record_and_link) {
    const run_result r = sim_->run_tool({"--prometheus"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::optional<json> families = parsed(r.out);
    if (!families)
        GTEST_SKIP() << "python3-prometheus-client is not installed (scripts/install-deps)";

    struct port_row {
        const char* pci;
        const char* chip;
        const char* device;
        const char* firmware;
        const char* pxe;
        std::string serial;
        const char* part;
        const char* state;
        double link;
    };
    const std::map<std::string, port_row> expected = {
        {"eth1",
         {"0000:01:00.0", "QX7", "8848:8308", "1.4.2.0", "2.1.0", SERIAL, "PN-4410", "valid", 1}},
        {"eth2",
         {"0000:01:00.0", "QX7", "8848:8308", "1.4.2.0", "2.1.0", SERIAL, "PN-4410", "valid", 0}},
        {"eth3",
         {"0000:01:00.1", "QX7", "8848:8308", "1.4.2.0", "2.1.0", SERIAL, "PN-4410", "valid", 1}},
        {"eth4",
         {"0000:01:00.1", "QX7", "8848:8308", "1.4.2.0", "2.1.0", SERIAL, "PN-4410", "valid", 0}},
        {"eth5", {"0000:02:00.0", "QX3", "8848:8208", "1.1.0.3", "1.0.5", "", "", "erased", 1}},
        // No version record on this card, and the invalid record shows no texts.
        {"eth6", {"0000:03:00.0", "QX7", "8848:8318", "", "", "", "", "invalid", 0}},
        {"eth7", {"0000:03:00.0", "QX7", "8848:8318", "", "", "", "", "invalid", 1}},
    };

    const json& info = family(*families, "ostnet_port_info");
    EXPECT_EQ(info["type"], "gauge");
    EXPECT_FALSE(info["help"].get<std::string>().empty());
    std::vector<std::string> named;
    for (const json& s : info["samples"]) {
        const json& l = s["labels"];
        const std::string ifname = l["interface"];
        named.push_back(ifname);
        ASSERT_TRUE(expected.count(ifname)) << ifname;
        const port_row& want = expected.at(ifname);
        EXPECT_EQ(l["pci_address"], want.pci) << ifname;
        EXPECT_EQ(l["chip"], want.chip) << ifname;
        EXPECT_EQ(l["vendor_device"], want.device) << ifname;
        EXPECT_EQ(l.value("firmware_version", ""), want.firmware) << ifname;
        EXPECT_EQ(l.value("pxe_version", ""), want.pxe) << ifname;
        EXPECT_EQ(l.value("serial_number", ""), want.serial) << ifname;
        EXPECT_EQ(l.value("part_number", ""), want.part) << ifname;
        EXPECT_EQ(s["value"], 1.0);
    }
    EXPECT_EQ(named,
              (std::vector<std::string>{"eth1", "eth2", "eth3", "eth4", "eth5", "eth6", "eth7"}))
        << "every port once, in the order of the device table";

    std::map<std::string, std::set<std::string>> states_on;
    for (const json& s : family(*families, "ostnet_user_config_state")["samples"]) {
        const std::string ifname = s["labels"]["interface"];
        if (s["value"] == 1.0)
            states_on[ifname].insert(s["labels"]["state"].get<std::string>());
        else
            EXPECT_EQ(s["value"], 0.0);
    }
    for (const json& s : family(*families, "ostnet_link_up")["samples"]) {
        const std::string ifname = s["labels"]["interface"];
        EXPECT_EQ(s["value"], expected.at(ifname).link) << ifname;
    }
    for (const auto& [ifname, want] : expected)
        EXPECT_EQ(states_on[ifname], std::set<std::string>{want.state}) << ifname;

    for (const std::string& line : sim_->log_lines())
        EXPECT_EQ(line.find("cmd=write"), std::string::npos)
            << "the inventory only reads: " << line;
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

// The QX3 card comes after four ports whose entries were already read: none of them may reach
// standard output.
TEST_P(PrometheusReadFails, prints_nothing_and_fails) {
    sim_->control(GetParam().faults);
    const run_result r = sim_->run_tool({"--prometheus"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "") << "a partial document would replace the collector's last good one";
    EXPECT_NE(r.err.find("eth5"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Reads, PrometheusReadFails,
                         ::testing::Values(failing_read{"record_read", "eth5 fail_reads 1\n"},
                                           failing_read{"version_read",
                                                        "eth5 after 1\neth5 fail_reads 1\n"},
                                           failing_read{"short_record", "eth5 cut_reply 100\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrometheusOnSim, refuses_options_that_print_a_document_of_their_own) {
    for (const char* other : {"--json", "-l", "--genbin"}) {
        const run_result r = sim_->run_tool({"--prometheus", other});
        EXPECT_EQ(r.status, 255) << other;
        EXPECT_NE(r.out.find("does not go with " + std::string(other)), std::string::npos)
            << other << ": " << r.out;
    }
}

} // namespace
