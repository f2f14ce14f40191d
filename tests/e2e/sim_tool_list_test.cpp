// qxupdate_tool against the simulated driver: the device table and the choice of a port.
#include <gtest/gtest.h>

#include <chrono>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "sim_testbed.h"

namespace {

using namespace qxtest;

const char* const BANNER_START = "Ostrel flash update tools: 1.0.0 build:";

// Each test gets its own simulator. When the simulator cannot run here, the test is skipped before
// `sim_` is built, so no test body ever sees an empty `sim_`.
class ToolOnSim : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto why = simulator::unavailable())
            GTEST_SKIP() << *why;
        // Building the simulator does not start it: tests add their cards first and then call
        // `start()`.
        sim_.emplace();
    }
    std::optional<simulator> sim_;
};

// The banner line carries the build date and time; the rest follows it after an empty line.
std::string after_banner(const std::string& out) {
    // A prefix test. If the output does not begin with the banner, the whole output is kept behind
    // a marker so a failed comparison shows what was printed.
    if (out.rfind(BANNER_START, 0) != 0)
        return "<no banner>" + out;
    const size_t end = out.find("\n\n");
    // `end + 2` skips both newlines: for "banner\n\nTABLE" the result is "TABLE".
    return end == std::string::npos ? "<banner not closed>" + out : out.substr(end + 2);
}

TEST_F(ToolOnSim, list_and_bare_invocation_print_the_device_table) {
    add_demo_cards(*sim_);
    sim_->start();

    // `-q` leaves out the banner, so this output is compared whole.
    run_result quiet = sim_->run_tool({"-q", "-l"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, DEMO_TABLE);

    // The unknown name `eth9` does not fail the run, which shows that listing comes before any
    // lookup.
    run_result list = sim_->run_tool({"-l", "-d", "eth9"});
    EXPECT_EQ(list.status, 0) << "-l ends the run before any lookup";
    EXPECT_EQ(after_banner(list.out), DEMO_TABLE);

    run_result bare = sim_->run_tool({});
    EXPECT_EQ(bare.status, 0) << bare.err;
    EXPECT_EQ(after_banner(bare.out), DEMO_TABLE);
    // Checked once after all three runs, so none of them sent a request.
    EXPECT_TRUE(sim_->log_lines().empty()) << "listing sends no request";
}

struct selection_case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    const char* read_on; // interface whose record is loaded, or null when no request is made
};

void PrintTo(const selection_case& c, std::ostream* os) {
    *os << c.name;
}

class ToolSelection : public ToolOnSim, public ::testing::WithParamInterface<selection_case> {};

TEST_P(ToolSelection, picks_the_port_or_says_why_not) {
    const selection_case& c = GetParam();
    add_demo_cards(*sim_);
    sim_->start();
    // `-q` goes first in every case, so `out` holds only the selection lines with no banner.
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());

    run_result r = sim_->run_tool(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    std::vector<std::string> expected_log;
    // A successful selection makes exactly one request, a read of part 3 on the chosen interface.
    // Every failing case expects an empty log.
    if (c.read_on)
        expected_log.push_back(std::string(c.read_on) +
                               " cmd=read part=3 req_data_bytes=0 reply_bytes=500 outcome=ok "
                               "data_bytes=480");
    EXPECT_EQ(sim_->log_lines(), expected_log);
}

// Each `--slot` case prints the address and the interface it resolved to before the port line.
// Every failing lookup or conflict exits with 255 and sends nothing, even when an earlier lookup
// in the same run succeeded.
INSTANTIATE_TEST_SUITE_P(
    Options, ToolSelection,
    ::testing::Values(
        selection_case{"by_name", {"-d", "eth3"}, 0, "eth3 port2\n", "eth3"},
        selection_case{"by_index", {"-i", "4"}, 0, "eth5 port0\n", "eth5"},
        selection_case{"by_first_index", {"-i", "0"}, 0, "eth1 port0\n", "eth1"},
        selection_case{"by_full_pci_address",
                       {"--slot", "0000:02:00.0"},
                       0,
                       "0000:02:00.0 eth5\neth5 port0\n",
                       "eth5"},
        selection_case{"by_short_pci_address_lowest_port_of_the_function",
                       {"--slot", "01:00.1"},
                       0,
                       "01:00.1 eth3\neth3 port2\n",
                       "eth3"},
        selection_case{"name_and_index_of_different_ports",
                       {"-d", "eth1", "-i", "2"},
                       255,
                       "-d, -i and --slot name different ports: eth1 and eth3\n",
                       nullptr},
        selection_case{
            "name_and_index_of_one_port", {"-d", "eth3", "-i", "2"}, 0, "eth3 port2\n", "eth3"},
        selection_case{"pci_address_and_name_of_one_port",
                       {"--slot", "01:00.1", "-d", "eth3"},
                       0,
                       "01:00.1 eth3\neth3 port2\n",
                       "eth3"},
        selection_case{
            "unknown_name", {"-d", "eth9"}, 255, "no ethernet devices for eth9\n", nullptr},
        selection_case{
            "index_past_the_table", {"-i", "5"}, 255, "no ethernet devices found for 5\n", nullptr},
        selection_case{"no_such_pci_function",
                       {"--slot", "0000:03:00.0"},
                       255,
                       "no ethernet devices for 0000:03:00.0\n",
                       nullptr},
        selection_case{"every_lookup_must_succeed",
                       {"--slot", "0000:02:00.0", "-d", "eth9"},
                       255,
                       "0000:02:00.0 eth5\nno ethernet devices for eth9\n",
                       nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// One card whose functions cover several special cases: a port without `port_idx`, a function with
// its own device id, a function without net, and a function of another vendor. Only the two ports
// of `04:00.0` reach the table.
TEST_F(ToolOnSim, virtual_functions_missing_attributes_and_net_less_functions) {
    sim_->add_card(
        {{"device", "0x8318"},
         {"functions",
          {{{"pci", "0000:04:00.0"},
            {"ports",
             {{{"ifname", "p1"}, {"port_idx", 1}, {"carrier", 1}, {"mac", "02:00:00:00:04:01"}},
              {{"ifname", "p0"}, {"carrier", 0}, {"mac", "02:00:00:00:04:00"}}}}},
           {{"pci", "0000:04:00.2"},
            {"device", "0x8309"},
            {"ports", {{{"ifname", "vf0"}, {"port_idx", 0}, {"mac", "02:00:00:00:04:10"}}}}},
           {{"pci", "0000:04:00.3"}, {"net", false}},
           {{"pci", "0000:04:00.4"},
            {"vendor", "0x1234"},
            {"ports", {{{"ifname", "other0"}, {"port_idx", 0}}}}}}}});
    sim_->start();

    run_result r = sim_->run_tool({"-q", "-l"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The net-less function yields an error line before the table. The port with no `port_idx` is
    // shown as port-1 and listed ahead of port1.
    EXPECT_EQ(r.out, "Error: canot open:/sys/bus/pci/drivers/ostnet/0000:04:00.3/net\n"
                     "======= ostrel net devices =======\n"
                     " idx port  name            device_id  pci-slot   mac-addr           link\n"
                     " --  ----  ----            --------   ------     -------            ---\n"
                     " 0   port-1 p0              8848:8318 0000:04:00.0 02:00:00:00:04:00  down\n"
                     " 1   port1 p1              8848:8318 0000:04:00.0 02:00:00:00:04:01  up\n");
}

TEST_F(ToolOnSim, a_run_waits_while_another_process_holds_the_maintain_lock) {
    add_demo_cards(*sim_);
    sim_->start();
    // Another holder takes eth1's maintain lock before the tool runs, so the tool must wait for
    // it.
    maintain_file holder(sim_->maintain_path("eth1"));
    ASSERT_TRUE(holder.lock(true));

    // The tool runs in a forked child while the parent keeps the lock. The child reports only
    // through its exit code, because its gtest expectations would not reach the parent.
    const pid_t run = ::fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
        run_result r = sim_->run_tool({"-q", "-d", "eth1"});
        // `_exit` ends the child without running the exit handlers and test teardown it inherited
        // from the parent.
        _exit(r.status == 0 && r.out == "eth1 port0\n" ? 0 : 1);
    }
    // The 700 ms pause gives a tool that ignored the lock time to send its request; an empty log
    // then shows that it waited.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_TRUE(sim_->log_lines().empty()) << "the tool sent a request under another's lock";
    holder.unlock();

    int wstatus = 0;
    ASSERT_EQ(::waitpid(run, &wstatus, 0), run);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    // After the unlock the waiting run sends exactly one request.
    EXPECT_EQ(sim_->log_lines().size(), 1u);
}

} // namespace
