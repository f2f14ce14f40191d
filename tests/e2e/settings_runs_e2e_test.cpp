// Runs that set nothing write nothing, and a setting applied after the stored record was erased,
// through the real tool and the simulated driver.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "ucfg_sim.h"

namespace {

using namespace qxtest;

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
    // (A per-port SI text after a gap, and a lane option beyond the integer range, used to be
    // runs that stored nothing; they are refused now: see settings_errors_e2e_test.cpp.)
    {"every_report",
     {"--dump0", "--dumpcfg", "--si-show", "--sn-show", "--pn-show", "--lldp-show", "--wol-show",
      "--pName-show", "--mac-show", "--pack_id-show", "--force-state-show", "--fw-version"},
     std::nullopt},
};

class RunWithoutSettings : public demo_cards,
                             public ::testing::WithParamInterface<std::tuple<quiet_case, start>> {};

TEST_P(RunWithoutSettings, writes_nothing) {
    const auto& [c, from] = GetParam();
    start_cards(from);
    std::vector<std::string> args = {"-d", "eth2"};
    args.insert(args.end(), c.args.begin(), c.args.end());

    const run_result r = run(args);

    if (r.err.find("not built yet") != std::string::npos)
        GTEST_SKIP() << "a report this run asks for is not in this build:\n" << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.printed) {
        EXPECT_EQ(r.out, "eth2 port1\n" + *c.printed);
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

INSTANTIATE_TEST_SUITE_P(Cases, RunWithoutSettings,
                         ::testing::Combine(::testing::ValuesIn(QUIET_CASES),
                                            ::testing::Values(start::factory, start::erased)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_from_" +
                                    start_name(std::get<1>(info.param));
                         });

class StoredRecord : public demo_cards {};

// ---- erasing the stored record ----

// The erase itself is covered with the flash channel; here a setting follows it in the same run.
TEST_F(StoredRecord, settings_after_a_reset_start_from_the_defaults) {
    start_cards(start::factory);
    const run_result r = run({"-d", "eth5", "--reset-cfg", "--sn", "NEW-SN"});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "eth5 port0\nreset_ucfg_mac_sn\n" + SAVED + SAVED);
    record_bytes expected = defaults_on_erased_flash();
    put_text32(expected, OFF_SN, "NEW-SN");
    EXPECT_TRUE(flash_holds(1, expected));
    EXPECT_TRUE(flash_unchanged(0));
}

} // namespace
