// Stopping a run while it writes the flash: a signal (or a reader of the output that went away)
// that arrives after the pass's first write request must let the pass finish, so the card is
// never left between an erase and the save that follows it; the run then ends by that signal.
// Before the first write the signal stops the run at once. The card is slowed down with
// delay_ms so that the signal lands between two requests of the pass, and the tests wait on
// the request log, not on the clock, to know where the pass is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "fault_bed.h"
#include "tool_runner.h"

namespace {

using namespace qxtest;
using log_lines = std::vector<std::string>;

const std::vector<std::string> ERASE_AND_SET_SN = {"-d", "eth1", "--reset-cfg", "--sn",
                                                   "SN-NEW-0002"};

size_t count_lines(const log_lines& lines, const std::string& start) {
    size_t n = 0;
    for (const std::string& line : lines)
        n += line.rfind(start, 0) == 0;
    return n;
}

// The first request of the run is being carried out (the control file says "busy").
bool card_busy(const simulator& sim) {
    std::ifstream in(sim.mount_dir() + "/.control");
    std::stringstream text;
    text << in.rdbuf();
    return text.str().find(" busy") != std::string::npos;
}

// Runs the tool and sends it signo once ready() holds; ready() is asked again and again while
// the run goes on. The run's own output is collected as usual.
qxtest::process_result run_and_signal(const simulator& sim, const std::vector<std::string>& args,
                                  int signo, const std::function<bool()>& ready) {
    std::atomic<pid_t> pid{0};
    std::atomic<bool> ended{false};
    bool sent = false;
    std::thread sender([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            if (pid != 0 && ready()) {
                sent = ::kill(pid, signo) == 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    qxtest::run_request request = sim.tool_request(args);
    request.on_start = [&](pid_t started) { pid = started; };
    qxtest::process_result result = qxtest::run_tool(request);
    ended = true;
    sender.join();
    // Tells a run that ended before its moment to be signalled from one the signal failed to end.
    EXPECT_TRUE(sent) << "the run ended before the moment to signal it came";
    return result;
}

using card_setup = std::optional<std::string> (*)(std::optional<simulator>&);

// The demo's QX7 card (eth1 to eth4) and QX3 card (eth5), both erased.
std::optional<std::string> start_demo_cards(std::optional<simulator>& sim) {
    return start_demo_sim(sim);
}

class StopSignals : public ::testing::Test {
  protected:
    void SetUp() override { start(qxtest::start_one_card); }

    void start(card_setup setup) {
        if (auto why = setup(sim_))
            GTEST_SKIP() << *why;
        sim_->control("eth1 delay_ms 200\n");
    }

    struct plain_run {
        std::vector<uint8_t> flash;
        log_lines requests;
    };
    // What a fresh card holds and was asked after the same run with nobody interrupting it.
    static plain_run run_uninterrupted(const std::vector<std::string>& args,
                                       card_setup setup = qxtest::start_one_card) {
        std::optional<simulator> plain;
        if (auto why = setup(plain))
            throw std::runtime_error(*why);
        const run_result r = plain->run_tool(args);
        if (r.status != 0)
            throw std::runtime_error("the plain run failed:\n" + r.out + r.err);
        return {plain->flash(0), plain->log_lines()};
    }
    static std::vector<uint8_t> flash_after_plain_run(const std::vector<std::string>& args) {
        return run_uninterrupted(args).flash;
    }

    bool logged(const std::string& start, size_t times = 1) const {
        return count_lines(sim_->log_lines(), start) >= times;
    }

    std::optional<simulator> sim_;
};

struct signal_row {
    int signo;
    const char* name;
    // Sent while the erase request is being carried out, not after it.
    bool during_erase = false;
};

std::string row_name(const signal_row& row) {
    return std::string(row.name) + (row.during_erase ? "_during_the_erase" : "_after_the_erase");
}

void PrintTo(const signal_row& row, std::ostream* out) {
    *out << row_name(row);
}

class HeldSignal : public StopSignals, public ::testing::WithParamInterface<signal_row> {};

// The erase of --reset-cfg is followed by the load and the save; a signal between them used to
// leave the card with an erased record. A signal during a request lets the request complete.
TEST_P(HeldSignal, once_writing_began_the_pass_completes_and_the_run_ends_by_the_signal) {
    const signal_row row = GetParam();
    const std::vector<uint8_t> expected = flash_after_plain_run(ERASE_AND_SET_SN);

    // The erase is the run's first request.
    const qxtest::process_result r = run_and_signal(*sim_, ERASE_AND_SET_SN, row.signo, [&] {
        return row.during_erase ? card_busy(*sim_) : logged("eth1 cmd=write part=3");
    });

    EXPECT_EQ(r.term_signal, row.signo) << r.describe();
    const std::string diff = hex_diff(expected, sim_->flash(0));
    EXPECT_TRUE(diff.empty()) << "the card is not what the whole pass writes:\n" << diff;
    EXPECT_EQ(qxtest::request_tokens(sim_->log_lines()), "W3 R3 W3 R3");
    const std::string name = row.name;
    EXPECT_NE(r.err.find("qxupdate_tool: " + name +
                         " received; finishing the flash writes of eth1 port0 before stopping\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.ends_with("qxupdate_tool: stopped by " + name +
                                " after completing the pass of eth1 port0\n"))
        << r.err;
    // The pass printed all it prints in a run that is not interrupted.
    EXPECT_NE(r.out.find("writing flash.... Done\nwriting flash.... Done\n"), std::string::npos)
        << r.out;
}

// A dump into a FIFO whose reader takes nothing, after the erase: the write would wait for ever
// with the signals held. The signal ends the wait, the dump fails, the record is saved all the
// same, and the run ends by the signal.
TEST_F(StopSignals, an_output_nobody_drains_is_ended_by_a_stop_signal_after_the_erase) {
    const std::vector<uint8_t> expected = flash_after_plain_run(ERASE_AND_SET_SN);
    const std::string fifo = sim_->dir() + "/dump.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A reader that never reads: the firmware partition is far more than the pipe holds.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::vector<std::string> args = ERASE_AND_SET_SN;
    args.insert(args.end(), {"--dp", "1", "-o", fifo});

    const qxtest::process_result r =
        run_and_signal(*sim_, args, SIGTERM, [&] { return logged("eth1 cmd=read part=1 "); });
    ::close(reader);

    EXPECT_EQ(r.term_signal, SIGTERM) << r.describe();
    EXPECT_FALSE(r.timed_out);
    const std::string diff = hex_diff(expected, sim_->flash(0));
    EXPECT_TRUE(diff.empty()) << "the record was not saved after the erase:\n" << diff;
    EXPECT_NE(r.out.find("read flash dump_para failed \n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("save faild!\n: Interrupted system call\n"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("qxupdate_tool: stopped by SIGTERM after completing the pass of "
                                "eth1 port0\n"))
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(Signals, HeldSignal,
                         ::testing::Values(signal_row{SIGTERM, "SIGTERM"},
                                           signal_row{SIGINT, "SIGINT"},
                                           signal_row{SIGHUP, "SIGHUP"},
                                           signal_row{SIGTERM, "SIGTERM", true}),
                         [](const auto& info) { return row_name(info.param); });

TEST_F(StopSignals, before_the_first_write_a_signal_stops_the_run_at_once) {
    const std::vector<uint8_t> before = sim_->flash(0);
    // Nothing is written before the load, the run's first request.
    const qxtest::process_result r =
        run_and_signal(*sim_, {"-d", "eth1", "--sn", "SN-NEW-0003"}, SIGTERM,
                       [&] { return card_busy(*sim_); });

    EXPECT_EQ(r.term_signal, SIGTERM) << r.describe();
    EXPECT_EQ(r.err.find("finishing"), std::string::npos) << r.err;
    EXPECT_EQ(count_lines(sim_->log_lines(), "eth1 cmd=write"), 0u);
    EXPECT_EQ(sim_->flash(0), before);
}

TEST_F(StopSignals, a_reader_that_goes_away_does_not_stop_the_pass_half_way) {
    const std::vector<uint8_t> expected = flash_after_plain_run(ERASE_AND_SET_SN);
    // As `| head -c 5`: the reader leaves after the first flushed line, before the save.
    qxtest::run_request request = sim_->tool_request(ERASE_AND_SET_SN);
    request.stdout_read_limit = 5;
    const qxtest::process_result r = qxtest::run_tool(request);

    EXPECT_EQ(r.term_signal, SIGPIPE) << r.describe();
    const std::string diff = hex_diff(expected, sim_->flash(0));
    EXPECT_TRUE(diff.empty()) << diff;
    EXPECT_EQ(qxtest::request_tokens(sim_->log_lines()), "W3 R3 W3 R3");
    EXPECT_TRUE(r.err.ends_with(
        "qxupdate_tool: stopped by SIGPIPE after completing the pass of eth1 port0\n"))
        << r.err;
}

class StopSignalsAllCards : public StopSignals {
  protected:
    void SetUp() override { start(start_demo_cards); }
};

TEST_F(StopSignalsAllCards, no_card_after_the_interrupted_one_is_touched) {
    const std::vector<std::string> args = {"-a", "--pn", "PN-NEW-9"};
    const plain_run plain = run_uninterrupted(args, start_demo_cards);
    ASSERT_GT(count_lines(plain.requests, "eth5 "), 0u) << "the plain run works on eth5 too";
    const std::vector<uint8_t> second_card = sim_->flash(1);

    const qxtest::process_result r =
        run_and_signal(*sim_, args, SIGTERM, [&] { return logged("eth1 cmd=write part=3"); });

    EXPECT_EQ(r.term_signal, SIGTERM) << r.describe();
    const log_lines lines = sim_->log_lines();
    EXPECT_EQ(count_lines(lines, "eth5 "), 0u) << qxtest::request_tokens(lines);
    EXPECT_EQ(sim_->flash(1), second_card);
    // The first card's pass saved its record whole.
    const std::string diff = hex_diff(plain.flash, sim_->flash(0));
    EXPECT_TRUE(diff.empty()) << diff;
    // The last line says what each card now holds: the card left untouched is named.
    EXPECT_TRUE(r.err.ends_with(
        "qxupdate_tool: stopped by SIGTERM after completing the pass of eth1 port0\n"
        "qxupdate_tool: cards now: 0000:01:00.0 (eth1 port0) written (PART_MAC_ADDR); "
        "0000:02:00.0 (eth5 port0) nothing written\n"))
        << r.err;
}

TEST_F(StopSignals, the_json_account_is_written_with_the_status_a_shell_sees) {
    std::vector<std::string> args = ERASE_AND_SET_SN;
    args.insert(args.begin(), "--json");

    const qxtest::process_result r =
        run_and_signal(*sim_, args, SIGTERM, [&] { return logged("eth1 cmd=write part=3"); });

    ASSERT_EQ(r.term_signal, SIGTERM) << r.describe();
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["status"], 128 + SIGTERM);
    EXPECT_EQ(doc["failure"]["message"],
              "qxupdate_tool: stopped by SIGTERM after completing the pass of eth1 port0");
    EXPECT_EQ(doc["failure"]["status"], 128 + SIGTERM);
    EXPECT_EQ(doc["failure"]["code"], "interrupted");
    EXPECT_EQ(qxtest::request_tokens(sim_->log_lines()), "W3 R3 W3 R3");
}

} // namespace
