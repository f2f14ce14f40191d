// Runs that set nothing write nothing, and the erase of the stored record, through the real tool
// and the simulated driver.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "byte_compare.h"
#include "ucfg_sim.h"

namespace {

using namespace ucfg_sim;

const char* const DUMP_FILE = "@dump"; // stands for a file in the simulator's directory

struct quiet_case {
    const char* name;
    std::vector<std::string> args;
    // What follows the pass line; not checked for the reports, whose content is theirs.
    std::optional<std::string> printed;
};

void PrintTo(const quiet_case& c, std::ostream* os) {
    *os << c.name;
}

const quiet_case QUIET_CASES[] = {
    {"no_options", {}, ""},
    // The per-port SI texts stop at the first missing port, so port 3 alone stores no value.
    {"si_of_port3_without_the_ports_before_it", {"--si-p3", "1 2 3 4"}, ""},
    // A lane option read as a negative number chooses nothing.
    {"lane_option_of_a_negative_value", {"--fec", "0xfffffffe"}, ""},
    {"partition_dump_to_a_file", {"--dp", "3", "-o", DUMP_FILE}, "out to: @dump\n"},
    {"every_report",
     {"--dump0", "--dumpcfg", "--si-show", "--sn-show", "--pn-show", "--lldp-show", "--wol-show",
      "--pName-show", "--mac-show", "--pack_id-show", "--force-state-show", "--fw-version"},
     std::nullopt},
};

class run_without_settings : public demo_cards,
                             public ::testing::WithParamInterface<std::tuple<quiet_case, start>> {};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST_P(run_without_settings, writes_nothing) {
    const auto& [c, from] = GetParam();
    start_cards(from);
    const std::string dump = sim_->dir() + "/dump.bin";
    std::vector<std::string> args = {"-d", "eth2"};
    for (const std::string& a : c.args)
        args.push_back(replace_all(a, DUMP_FILE, dump));

    const sim_testbed::run_result r = run(args);

    if (r.err.find("not built yet") != std::string::npos)
        GTEST_SKIP() << "a report this run asks for is not in this build:\n" << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.printed) {
        EXPECT_EQ(r.out, "eth2 port1\n" + replace_all(*c.printed, DUMP_FILE, dump));
    } else {
        EXPECT_EQ(r.out.rfind("eth2 port1\n", 0), 0u) << r.out;
    }
    EXPECT_EQ(r.out.find("writing flash"), std::string::npos) << r.out;
    EXPECT_TRUE(flash_unchanged(0));
    EXPECT_TRUE(flash_unchanged(1));
    const std::vector<std::string> log = sim_->log_lines();
    EXPECT_FALSE(has_write(log)) << joined(log);
    if (c.printed) {
        EXPECT_EQ(log.front(), record_read("eth2"));
    }
}

INSTANTIATE_TEST_SUITE_P(cases, run_without_settings,
                         ::testing::Combine(::testing::ValuesIn(QUIET_CASES),
                                            ::testing::Values(start::factory, start::erased)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_from_" +
                                    start_name(std::get<1>(info.param));
                         });

class stored_record : public demo_cards {};

// The dump file gets the record as the flash holds it.
TEST_F(stored_record, partition_dump_file_holds_the_stored_record) {
    start_cards(start::factory);
    const std::string dump = sim_->dir() + "/dump.bin";
    const sim_testbed::run_result r = run({"-d", "eth5", "--dp", "3", "-o", dump});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const record_bytes stored = factory_record_of(1);
    EXPECT_TRUE(qxtest::same_bytes(std::string(stored.begin(), stored.end()),
                                   qxtest::read_whole_file(dump)));
}

// ---- erasing the stored record ----

TEST_F(stored_record, reset_alone_leaves_an_erased_record) {
    start_cards(start::factory);
    const sim_testbed::run_result r = run({"-d", "eth3", "--reset-cfg"});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "eth3 port2\nreset_ucfg_mac_sn\n" + SAVED);
    record_bytes erased;
    erased.fill(0xff);
    EXPECT_TRUE(flash_holds(0, erased));
    EXPECT_TRUE(flash_unchanged(1));
    // The erase, then the load; nothing marks the defaults changed, so they are not saved.
    EXPECT_EQ(sim_->log_lines(),
              (std::vector<std::string>{record_write("eth3"), record_read("eth3")}));
}

TEST_F(stored_record, settings_after_a_reset_start_from_the_defaults) {
    start_cards(start::factory);
    const sim_testbed::run_result r = run({"-d", "eth5", "--reset-cfg", "--sn", "NEW-SN"});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "eth5 port0\nreset_ucfg_mac_sn\n" + SAVED + SAVED);
    record_bytes expected = defaults_on_erased_flash();
    record_test::put_text32(expected, record_test::OFF_SN, "NEW-SN");
    EXPECT_TRUE(flash_holds(1, expected));
    EXPECT_TRUE(flash_unchanged(0));
}

} // namespace
