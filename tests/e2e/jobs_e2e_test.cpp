// Passes of -a run at once (--jobs): the text, the JSON document and the flash of every card are
// those of the same run made one card after another; a failing card in the middle ends the run
// with its status while the cards beside it complete; a stop signal lets every running pass
// finish its writes; --progress draws its live lines only on a terminal.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tool_runner.h"
#include "ucfg_sim.h"

namespace {

using namespace qxtest;
using nlohmann::json;

constexpr size_t CARDS = 4;

// The demo's QX7 (eth1-eth4) and QX3 (eth5) cards with their factory records, then a second
// QX7 card (eth6, eth7) and a second QX3 card (eth8) with erased flash: -a passes over eth1,
// eth5, eth6 and eth8, in that order.
std::optional<std::string> start_mixed_cards(std::optional<simulator>& sim) {
    if (auto why = simulator::unavailable())
        return why;
    sim.emplace();
    add_demo_cards(*sim, start_flash(start::factory, 0), start_flash(start::factory, 1));
    auto port = [](const char* ifname, int idx, const char* mac) {
        return json{{"ifname", ifname}, {"port_idx", idx}, {"carrier", 1}, {"mac", mac}};
    };
    sim->add_card({{"device", "0x8308"},
                   {"functions",
                    {{{"pci", "0000:03:00.0"},
                      {"ports",
                       {port("eth6", 0, "00:a0:c9:00:00:30"),
                        port("eth7", 1, "00:a0:c9:00:00:31")}}}}}},
                  erased_flash(0));
    sim->add_card({{"device", "0x8208"},
                   {"functions",
                    {{{"pci", "0000:04:00.0"}, {"ports", {port("eth8", 0, "00:a0:c9:00:00:40")}}}}}},
                  erased_flash(1));
    sim->start();
    return std::nullopt;
}

struct finished_run {
    run_result result;
    std::vector<std::vector<uint8_t>> flash;
};

// The run on freshly started cards; setup runs after start (faults, delays).
finished_run run_on_fresh_cards(const std::vector<std::string>& args,
                                const std::function<void(simulator&)>& setup = {}) {
    std::optional<simulator> sim;
    if (auto why = start_mixed_cards(sim))
        throw std::runtime_error(*why);
    if (setup)
        setup(*sim);
    finished_run run{sim->run_tool(args), {}};
    for (size_t card = 0; card < CARDS; ++card)
        run.flash.push_back(sim->flash(card));
    return run;
}

std::vector<std::string> with(std::vector<std::string> args, std::vector<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

void expect_same_flash(const finished_run& expected, const finished_run& actual) {
    for (size_t card = 0; card < CARDS; ++card) {
        const std::string diff = hex_diff(expected.flash[card], actual.flash[card]);
        EXPECT_TRUE(diff.empty()) << "card " << card << ":\n" << diff;
    }
}

class Jobs : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto why = simulator::unavailable())
            GTEST_SKIP() << *why;
    }
};

// Settings saved on every card and the reports that read them back, on QX7 and QX3 cards; the
// same under --json, whose document must be the one a run without --jobs writes.
TEST_F(Jobs, text_json_and_flash_equal_a_run_one_card_after_another) {
    const std::vector<std::vector<std::string>> runs = {
        {"-a", "--pn", "PN-JOBS-1", "--lldp_tx", "7 7 7 7", "--wol_en", "1 0 1 0", "--sn-show",
         "--lldp-show", "--mac-show", "--dump0", "--fw-version"},
        {"-q", "-a", "--json", "--pName", "Jobs product", "--led", "10 20 30 40", "--if-changed",
         "--sn-show", "--wol-show"},
        {"-q", "-a", "--dry-run", "--reset-cfg", "--pn", "PN-DRY", "--pack_id-show"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const finished_run one_by_one = run_on_fresh_cards(args);
        ASSERT_EQ(one_by_one.result.status, 0) << one_by_one.result.out << one_by_one.result.err;
        for (const char* n : {"2", "8"}) {
            SCOPED_TRACE(std::string("--jobs ") + n);
            const finished_run at_once = run_on_fresh_cards(with(args, {"--jobs", n}));
            EXPECT_EQ(at_once.result.status, 0) << at_once.result.err;
            EXPECT_EQ(at_once.result.out, one_by_one.result.out);
            EXPECT_EQ(at_once.result.err, one_by_one.result.err);
            expect_same_flash(one_by_one, at_once);
        }
    }
}

// The QX3 card eth5, second of four, refuses its save. One card after another the run stops
// there; with every pass under way at once the cards after it are written all the same, the
// text is the shorter run's, and one more line names each card's outcome.
TEST_F(Jobs, a_failing_card_in_the_middle_gives_its_status_and_every_outcome) {
    const std::vector<std::string> args = {"-q", "-a", "--pn", "PN-JOBS-2"};
    auto fail_eth5 = [](simulator& sim) { sim.control("eth5 fail_writes 5\n"); };
    const finished_run one_by_one = run_on_fresh_cards(args, fail_eth5);
    ASSERT_EQ(one_by_one.result.status, 255) << one_by_one.result.out;
    const finished_run all_cards_written = run_on_fresh_cards(args);

    const finished_run at_once = run_on_fresh_cards(with(args, {"--jobs", "4"}), fail_eth5);

    EXPECT_EQ(at_once.result.status, 255);
    EXPECT_EQ(at_once.result.out, one_by_one.result.out);
    // One card after another, the last line says what each card holds; with the passes at
    // once, the line of outcomes says it instead.
    const std::string cards_now =
        "qxupdate_tool: cards now: 0000:01:00.0 (eth1 port0) written (PART_MAC_ADDR); "
        "0000:02:00.0 (eth5 port0) partly written (PART_MAC_ADDR failed); 0000:03:00.0 (eth6 "
        "port0) nothing written; 0000:04:00.0 (eth8 port0) nothing written\n";
    const std::string& plain_err = one_by_one.result.err;
    ASSERT_TRUE(plain_err.ends_with(cards_now)) << plain_err;
    EXPECT_EQ(at_once.result.err,
              plain_err.substr(0, plain_err.size() - cards_now.size()) +
                  "qxupdate_tool: cards: eth1 port0 done; eth5 port0 failed with status 255; "
                  "eth6 port0 done; eth8 port0 done\n");
    EXPECT_EQ(at_once.flash[0], all_cards_written.flash[0]);
    EXPECT_EQ(at_once.flash[1], one_by_one.flash[1]);
    EXPECT_EQ(at_once.flash[2], all_cards_written.flash[2]);
    EXPECT_EQ(at_once.flash[3], all_cards_written.flash[3]);
    // One card after another, the cards after the failing one were not touched.
    EXPECT_NE(one_by_one.flash[2], all_cards_written.flash[2]);

    // Two at a time: once eth5 has failed no further pass starts, so eth8 keeps its flash.
    const finished_run two_at_once = run_on_fresh_cards(with(args, {"--jobs", "2"}), fail_eth5);
    EXPECT_EQ(two_at_once.result.status, 255);
    EXPECT_EQ(two_at_once.result.out, one_by_one.result.out);
    EXPECT_EQ(two_at_once.flash[3], one_by_one.flash[3]);
    EXPECT_NE(two_at_once.result.err.find("eth8 port0 not started\n"), std::string::npos)
        << two_at_once.result.err;

    const finished_run json_run =
        run_on_fresh_cards(with(args, {"--json", "--jobs", "4"}), fail_eth5);
    const finished_run json_one_by_one = run_on_fresh_cards(with(args, {"--json"}), fail_eth5);
    const json doc = json::parse(json_run.result.out);
    const json plain = json::parse(json_one_by_one.result.out);
    EXPECT_EQ(doc["status"], 255);
    EXPECT_EQ(doc["failure"], plain["failure"]);
    ASSERT_EQ(doc["ports"].size(), 4u) << doc.dump(2);
    EXPECT_EQ(doc["ports"][0], plain["ports"][0]);
    EXPECT_EQ(doc["ports"][1], plain["ports"][1]);
    EXPECT_EQ(doc["ports"][3]["name"], "eth8");
    EXPECT_EQ(doc["card_outcomes"],
              json::parse(R"([{"card": "0000:01:00.0", "pci_slot": "0000:01:00.0",
                               "port": "eth1 port0", "outcome": "done", "status": 0},
                              {"card": "0000:02:00.0", "pci_slot": "0000:02:00.0",
                               "port": "eth5 port0", "outcome": "failed with status 255",
                               "status": 255},
                              {"card": "0000:03:00.0", "pci_slot": "0000:03:00.0",
                               "port": "eth6 port0", "outcome": "done", "status": 0},
                              {"card": "0000:04:00.0", "pci_slot": "0000:04:00.0",
                               "port": "eth8 port0", "outcome": "done", "status": 0}])"));
}

// Runs the tool on the mixed cards, each slowed down, and once the request log holds a line
// with marker for every card calls act with the tool's PID, from another thread.
process_result run_acting_once_every_card_has(simulator& sim, const std::vector<std::string>& args,
                                              const char* marker,
                                              const std::function<void(pid_t)>& act) {
    for (const char* port : {"eth1", "eth5", "eth6", "eth8"})
        sim.control(std::string(port) + " delay_ms 150\n");
    std::atomic<pid_t> pid{0};
    std::atomic<bool> ended{false};
    std::thread watcher([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            size_t seen = 0;
            for (const std::string& line : sim.log_lines())
                seen += line.find(marker) != std::string::npos;
            if (pid != 0 && seen >= CARDS) {
                act(pid);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    run_request request = sim.tool_request(args);
    request.on_start = [&](pid_t started) { pid = started; };
    const process_result r = run_tool(request);
    ended = true;
    watcher.join();
    return r;
}

// SIGTERM once every card has had its erase: each pass finishes its writes, no card is left
// erased, and the run ends by the signal naming the passes it let finish.
TEST_F(Jobs, a_stop_signal_lets_every_running_pass_finish) {
    const std::vector<std::string> args = {"-q", "-a", "--reset-cfg", "--pn", "PN-JOBS-3",
                                           "--jobs", "4"};
    const finished_run expected = run_on_fresh_cards(args);
    ASSERT_EQ(expected.result.status, 0) << expected.result.err;

    std::optional<simulator> sim;
    if (auto why = start_mixed_cards(sim))
        GTEST_SKIP() << *why;
    const process_result r = run_acting_once_every_card_has(
        *sim, args, " cmd=write part=3", [](pid_t tool) { ::kill(tool, SIGTERM); });

    EXPECT_EQ(r.term_signal, SIGTERM) << r.describe();
    for (size_t card = 0; card < CARDS; ++card) {
        const std::string diff = hex_diff(expected.flash[card], sim->flash(card));
        EXPECT_TRUE(diff.empty()) << "card " << card << " is not what its whole pass writes:\n"
                                  << diff;
    }
    EXPECT_EQ(r.out, expected.result.out);
    for (const char* port : {"eth1", "eth5", "eth6", "eth8"})
        EXPECT_NE(r.err.find(std::string("qxupdate_tool: SIGTERM received; finishing the flash "
                                         "writes of ") +
                             port + " port0 before stopping\n"),
                  std::string::npos)
            << r.err;
    EXPECT_TRUE(r.err.ends_with(
        "qxupdate_tool: cards: eth1 port0 done; eth5 port0 done; eth6 port0 done; "
        "eth8 port0 done\n"
        "qxupdate_tool: stopped by SIGTERM after completing the pass of eth1 port0 and eth5 "
        "port0 and eth6 port0 and eth8 port0\n"))
        << r.err;
}

// The live lines go to a terminal and are gone at the end; on a pipe there are none. The text
// of the run is the same either way.
TEST_F(Jobs, progress_lines_only_on_a_terminal) {
    const std::vector<std::string> args = {"-q", "-a", "--pn", "PN-JOBS-4", "--progress"};
    auto slow = [](simulator& sim) {
        for (const char* port : {"eth1", "eth5", "eth6", "eth8"})
            sim.control(std::string(port) + " delay_ms 100\n");
    };
    const finished_run plain = run_on_fresh_cards({"-q", "-a", "--pn", "PN-JOBS-4"});

    const finished_run on_pipe = run_on_fresh_cards(with(args, {"--jobs", "2"}), slow);
    EXPECT_EQ(on_pipe.result.status, 0) << on_pipe.result.err;
    EXPECT_EQ(on_pipe.result.out, plain.result.out);
    EXPECT_EQ(on_pipe.result.err, "");

    for (const char* n : {"1", "4"}) {
        SCOPED_TRACE(std::string("--jobs ") + n);
        std::optional<simulator> sim;
        if (auto why = start_mixed_cards(sim))
            GTEST_SKIP() << *why;
        slow(*sim);
        run_request request = sim->tool_request(with(args, {"--jobs", n}));
        request.stderr_on_terminal = true;
        const process_result r = run_tool(request);
        EXPECT_EQ(r.exit_status, 0) << r.describe();
        EXPECT_EQ(r.out, plain.result.out);
        EXPECT_NE(r.err.find("eth1 port0  "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("eth8 port0  "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("  saving  "), std::string::npos) << r.err;
        // Every block drawn is taken away again: the text ends with a clear to the screen's end.
        EXPECT_TRUE(r.err.ends_with("\033[J")) << r.err;
        EXPECT_EQ(r.err.find("port0\n"), std::string::npos) << "a port line went to the terminal";
    }
}

// A run started with SIGCHLD ignored (as some service managers and shells leave it) sees every
// pass end exactly as any other run: the same text and flash, and it ends.
TEST_F(Jobs, an_inherited_sigchld_ignore_changes_nothing) {
    const std::vector<std::string> args = {"-q", "-a", "--pn", "PN-JOBS-5", "--sn-show",
                                           "--jobs", "4"};
    const finished_run plain = run_on_fresh_cards(args);
    ASSERT_EQ(plain.result.status, 0) << plain.result.err;

    std::optional<simulator> sim;
    if (auto why = start_mixed_cards(sim))
        GTEST_SKIP() << *why;
    run_request request = sim->tool_request(args);
    request.argv.insert(request.argv.begin(),
                        {"/bin/sh", "-c", "trap '' CHLD; exec \"$0\" \"$@\""});
    request.timeout_seconds = 60;
    const process_result r = run_tool(request);
    EXPECT_EQ(r.exit_status, 0) << r.describe();
    EXPECT_EQ(r.out, plain.result.out);
    EXPECT_EQ(r.err, plain.result.err);
    for (size_t card = 0; card < CARDS; ++card)
        EXPECT_EQ(sim->flash(card), plain.flash[card]) << "card " << card;
}

// The processes a running tool has forked.
std::vector<pid_t> children_of(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                       "/children");
    std::vector<pid_t> children;
    for (pid_t child; file >> child;)
        children.push_back(child);
    return children;
}

// Every pass is killed once its save has gone to its card: no pass hands back its account, so
// the document keeps an entry for each card saying so, counts the run as changed, and the run
// fails naming the first card.
TEST_F(Jobs, a_killed_pass_is_a_failure_and_keeps_its_card_in_the_document) {
    std::optional<simulator> sim;
    if (auto why = start_mixed_cards(sim))
        GTEST_SKIP() << *why;
    const process_result r = run_acting_once_every_card_has(
        *sim, {"-q", "-a", "--json", "--pn", "PN-JOBS-6", "--jobs", "4"}, " cmd=write",
        [](pid_t tool) {
            for (pid_t child : children_of(tool))
                ::kill(child, SIGKILL);
        });

    const std::string lost = "killed by SIGKILL without handing back its account";
    EXPECT_EQ(r.exit_status, 128 + SIGKILL) << r.describe();
    EXPECT_NE(r.err.find("qxupdate_tool: cards: eth1 port0 " + lost + "; eth5 port0 " + lost +
                         "; eth6 port0 " + lost + "; eth8 port0 " + lost + "\n"),
              std::string::npos)
        << r.err;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["changed"], true);
    EXPECT_EQ(doc["status"], 128 + SIGKILL);
    EXPECT_EQ(doc["failure"]["message"], "qxupdate_tool: eth1 port0 " + lost);
    EXPECT_EQ(doc["failure"]["interface"], "eth1");
    ASSERT_EQ(doc["ports"].size(), CARDS) << doc.dump(2);
    const char* names[] = {"eth1", "eth5", "eth6", "eth8"};
    for (size_t i = 0; i < CARDS; ++i) {
        EXPECT_EQ(doc["ports"][i]["name"], names[i]);
        EXPECT_EQ(doc["ports"][i]["account_lost"], true);
        EXPECT_EQ(doc["ports"][i]["outcome"], lost);
    }
}

// With the second fork refused (a test library preloaded into the tool), the first card's pass
// runs to its end, no later pass starts, and the refused one is the run's failure.
TEST_F(Jobs, a_pass_that_cannot_be_forked_is_the_runs_failure) {
    const std::vector<std::string> args = {"-q", "-a", "--json", "--pn", "PN-JOBS-7"};
    const finished_run untouched = run_on_fresh_cards({"-q", "-a", "--sn-show"});
    const finished_run written = run_on_fresh_cards(args);

    std::optional<simulator> sim;
    if (auto why = start_mixed_cards(sim))
        GTEST_SKIP() << *why;
    run_request request = sim->tool_request(with(args, {"--jobs", "2"}));
    const char* asan = std::getenv("ASAN_OPTIONS");
    request.extra_env = {"LD_PRELOAD=" QX_FORK_REFUSER_PATH, "QX_FORKS_ALLOWED=1",
                         "ASAN_OPTIONS=" + std::string(asan ? std::string(asan) + ":" : "") +
                             "verify_asan_link_order=0"};
    const process_result r = run_tool(request);

    const std::string refused = "could not be started (fork: Resource temporarily unavailable)";
    EXPECT_EQ(r.exit_status, 255) << r.describe();
    EXPECT_TRUE(r.err.ends_with("qxupdate_tool: cards: eth1 port0 done; eth5 port0 " + refused +
                                "; eth6 port0 not started; eth8 port0 not started\n"))
        << r.err;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["status"], 255);
    EXPECT_EQ(doc["changed"], true);
    EXPECT_EQ(doc["failure"]["message"], "qxupdate_tool: eth5 port0 " + refused);
    ASSERT_EQ(doc["ports"].size(), 1u) << doc.dump(2);
    EXPECT_EQ(doc["ports"][0], json::parse(written.result.out)["ports"][0]);
    EXPECT_EQ(doc["card_outcomes"][1]["status"], 255);
    EXPECT_EQ(sim->flash(0), written.flash[0]);
    for (size_t card = 1; card < CARDS; ++card)
        EXPECT_EQ(sim->flash(card), untouched.flash[card]) << "card " << card;
}

// Values in the document cannot steer where the passes' entries go: a serial number on the
// first card that reads like an internal placeholder for the second card's entry still leaves
// the document the one a sequential run writes.
TEST_F(Jobs, a_serial_that_looks_like_a_placeholder_leaves_the_document_alone) {
    for (const std::string& serial : {std::string("\x01" "1"), std::string("\x01" "0"),
                                     std::string("\\u00011")}) {
        SCOPED_TRACE(::testing::PrintToString(serial));
        std::vector<uint8_t> qx7 = erased_image(QX7_FLASH_SIZE);
        put_record(qx7, QX7_UCFG_OFFSET, make_ucfg({{"00:a0:c9:00:00:10"}, serial, "PN", ""}));
        std::optional<simulator> sim;
        if (auto why = start_demo_sim(sim, qx7))
            GTEST_SKIP() << *why;
        const std::vector<std::string> args = {"-q", "-a", "--json", "--sn-show"};
        const run_result one_by_one = sim->run_tool(args);
        ASSERT_EQ(one_by_one.status, 0) << one_by_one.err;
        ASSERT_EQ(json::parse(one_by_one.out)["ports"].size(), 2u) << one_by_one.out;
        const run_result at_once = sim->run_tool(with(args, {"--jobs", "2"}));
        EXPECT_EQ(at_once.status, 0) << at_once.err;
        EXPECT_EQ(at_once.out, one_by_one.out);
    }
}

} // namespace
