// Two runs that write through two ports of one card. The record belongs to the card, so a run
// that writes holds the card from before it loads the record until its pass ends; the other
// waits, names the holder, and then loads what the first one left. Runs that only read, and
// runs on another card, do not wait.
//
// The first run is held at its first request of the card: the test holds the lock of its port's
// maintain file, which every request takes, and stops the run (SIGSTOP) once it holds the card.
// The second one thus always arrives while the first holds the card and has yet to load the
// record, whatever the machine's speed; nothing depends on how long a request takes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

#include "../support/lock_holder.h"
#include "fault_bed.h"
#include "json_text.h"

namespace {

using namespace qxtest;

constexpr uint32_t QX7_PXE_OFFSET = 0x4a000;
// The tool reaches the card through the simulator's tree mounted over /sys.
const std::string CARD0_DIR_IN_TOOL = "/sys/bus/pci/drivers/ostnet/0000:01:00.0";

// Who holds the flock on a file and how many wait for it, as /proc/locks lists them.
struct flock_state {
    long holder = 0;
    int waiters = 0;
    long waiter = 0; // the last one listed
};

flock_state flock_on(const std::string& path) {
    flock_state state;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return state;
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        const bool waiter = line.find("->") != std::string::npos;
        char kind[16] = {};
        long pid = 0;
        unsigned maj = 0, min = 0;
        unsigned long ino = 0;
        const char* fields = std::strchr(line.c_str(), ':') + 1;
        if (waiter)
            fields = std::strstr(fields, "->") + 2;
        if (std::sscanf(fields, "%15s %*s %*s %ld %x:%x:%lu", kind, &pid, &maj, &min, &ino) != 5 ||
            std::strcmp(kind, "FLOCK") != 0 || maj != major(st.st_dev) || min != minor(st.st_dev) ||
            ino != st.st_ino)
            continue;
        if (waiter) {
            ++state.waiters;
            state.waiter = pid;
        } else
            state.holder = pid;
    }
    return state;
}

bool wait_until(const std::function<bool()>& done, int seconds = 60) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Whether a log line from the index on starts with the request's text.
bool logged(const simulator& sim, const std::string& request, size_t from = 0) {
    const std::vector<std::string> lines = sim.log_lines();
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].rfind(request, 0) == 0)
            return true;
    return false;
}

// The record fields a run sets, on top of the card's start record.
ucfg_mac_sn record_with(const std::string& sn, const std::string& pn) {
    ucfg_mac_sn rec = qxtest::start_record();
    ucfg_desc wanted;
    wanted.sn = sn;
    wanted.pn = pn;
    const ucfg_mac_sn fields = make_ucfg(wanted);
    std::memcpy(rec.sn, fields.sn, sizeof rec.sn);
    std::memcpy(rec.pn, fields.pn, sizeof rec.pn);
    return rec;
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t from, size_t len) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
            bytes.begin() + static_cast<std::ptrdiff_t>(from + len)};
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// A run of eth1 in a thread of its own, held before its first request of the card: a gate
// holds eth1's maintain lock, and the run is stopped once it holds the card lock (it cannot have
// sent a request then). Stopped, it cannot run out of its minute of waiting for the gate however
// long the test takes; the gate is let go before the run goes on.
class held_run {
  public:
    held_run(const simulator& sim, std::vector<std::string> args)
        : gate_(std::in_place, sim.maintain_path("eth1"), "qx-lock-holder") {
        const size_t log_start = sim.log_lines().size();
        thread_ = std::thread([&sim, args, this] { result_ = sim.run_tool(args); });
        const std::string card = sim.mount_dir() + "/bus/pci/drivers/ostnet/0000:01:00.0";
        if (wait_until([&] { return flock_on(card).holder > 0; }))
            holder_ = flock_on(card).holder;
        stopped_ = holder_ > 0 && ::kill(static_cast<pid_t>(holder_), SIGSTOP) == 0;
        sent_nothing_ = !logged(sim, "eth1 ", log_start);
    }
    ~held_run() {
        resume();
        if (thread_.joinable())
            thread_.join();
    }

    // The pid holding card 0's lock while the run waits for the gate; 0 when nobody held it.
    long holder() const { return holder_; }
    // No request of eth1 was carried out before the run was held.
    bool sent_nothing() const { return sent_nothing_; }
    pid_t gate_pid() const { return gate_pid_; }
    void resume() {
        gate_.reset();
        if (stopped_)
            ::kill(static_cast<pid_t>(holder_), SIGCONT);
        stopped_ = false;
    }
    void kill() {
        if (stopped_)
            ::kill(static_cast<pid_t>(holder_), SIGKILL);
        stopped_ = false;
    }
    const run_result& finish() {
        resume();
        thread_.join();
        return result_;
    }

  private:
    std::optional<lock_holding_child> gate_;
    pid_t gate_pid_ = gate_->pid();
    std::thread thread_;
    run_result result_;
    long holder_ = 0;
    bool stopped_ = false;
    bool sent_nothing_ = false;
};

// The second run, started in a thread while the first is held; waits until it queues for the
// card's lock (or ends, if it never does).
class queued_run {
  public:
    queued_run(const simulator& sim, std::vector<std::string> args) {
        thread_ = std::thread([&sim, args, this] {
            result_ = sim.run_tool(args);
            ended_ = true;
        });
        const std::string card = sim.mount_dir() + "/bus/pci/drivers/ostnet/0000:01:00.0";
        queued_ = wait_until([&] { return flock_on(card).waiters > 0 || ended_; }) && !ended_;
    }
    ~queued_run() {
        if (thread_.joinable())
            thread_.join();
    }
    bool queued() const { return queued_; }
    const run_result& finish() {
        thread_.join();
        return result_;
    }

  private:
    std::thread thread_;
    run_result result_;
    std::atomic<bool> ended_ = false;
    bool queued_ = false;
};

std::string waiting_line(long holder) {
    return CARD0_DIR_IN_TOOL + " is locked by pid " + std::to_string(holder) +
           " \\([^\n]*\\), waiting for it\n";
}

class CardLockRuns : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto why = start_demo_sim(sim_, qxtest::start_flash()))
            GTEST_SKIP() << *why;
    }
    std::vector<uint8_t> card0_record() const {
        return slice(sim_->flash(0), QX7_UCFG_OFFSET, sizeof(ucfg_mac_sn));
    }
    std::optional<simulator> sim_;
};

TEST_F(CardLockRuns, two_writers_on_two_ports_keep_both_changes) {
    const std::string pxe_file = sim_->dir() + "/p.rom";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string sn = "SN-A-" + std::to_string(round);
        const std::string pn = "PN-B-" + std::to_string(round);
        std::vector<uint8_t> pxe(0x2000, static_cast<uint8_t>(0x40 + round));
        pxe[0] = 0x55; // the option ROM signature
        pxe[1] = 0xaa;
        write_file(pxe_file, pxe);
        const size_t log_start = sim_->log_lines().size();

        held_run first(*sim_, {"-q", "-d", "eth1", "--sn", sn, "--pxe", pxe_file});
        ASSERT_GT(first.holder(), 0) << "the run did not take the card before its first request";
        ASSERT_TRUE(first.sent_nothing());
        queued_run second(*sim_, {"-q", "-d", "eth2", "--pn", pn});
        EXPECT_TRUE(second.queued()) << "the second run did not wait for the card";
        first.resume();
        const run_result a = first.finish();
        const run_result b = second.finish();

        EXPECT_EQ(a.status, 0) << a.out << a.err;
        EXPECT_EQ(a.out, "eth1 port0\nwriting flash.... Done\nwriting flash.... Done\n");
        // The first run names the gate unless it was stopped before it came to it; the gate
        // may be gone by the time it reads the gate's command name.
        const std::string gate_line = "/sys/class/net/eth1/maintain is locked by pid " +
                                      std::to_string(first.gate_pid()) +
                                      " \\([^\n]*\\), waiting for it\n";
        EXPECT_TRUE(std::regex_match(a.err, std::regex("(" + gate_line + ")?"))) << a.err;
        EXPECT_EQ(b.status, 0) << b.out << b.err;
        EXPECT_EQ(b.out, "eth2 port1\nwriting flash.... Done\n");
        EXPECT_TRUE(std::regex_match(b.err, std::regex(waiting_line(first.holder())))) << b.err;

        const std::string diff = hex_diff(raw_bytes(record_with(sn, pn)), card0_record());
        EXPECT_TRUE(diff.empty()) << "the record lost one run's change\n" << diff;
        EXPECT_EQ(slice(sim_->flash(0), QX7_PXE_OFFSET, pxe.size()), pxe);

        // The passes did not interleave: every request of the second follows the first's last.
        const std::vector<std::string> log = sim_->log_lines();
        const std::vector<std::string> runs(log.begin() + static_cast<std::ptrdiff_t>(log_start),
                                            log.end());
        // The PXE write is read back (R5) before the save.
        EXPECT_EQ(qxtest::request_tokens(runs), "R3 W5 R5 W3 R3 R3 W3 R3");
        for (size_t i = 0; i < runs.size(); ++i)
            EXPECT_EQ(runs[i].substr(0, 4), i < 5 ? "eth1" : "eth2") << runs[i];
    }
}

TEST_F(CardLockRuns, save_beside_a_firmware_write_is_not_undone_by_it) {
    // Long enough to carry a user configuration area, so the firmware run reads the record to
    // keep it; no trailer (written under the override), so the image is written as it is apart
    // from that area.
    firmware_desc desc;
    desc.size = QX7_UCFG_OFFSET + 0x1000;
    desc.seed = 7;
    desc.crc = false;
    desc.cfg = make_net_config({});
    const std::vector<uint8_t> firmware = make_firmware(desc);
    const std::string fw_file = sim_->dir() + "/fw.bin";
    write_file(fw_file, firmware);

    held_run fw_run(*sim_, {"-q", "-d", "eth1", "-f", fw_file, "--no-image-check"});
    ASSERT_GT(fw_run.holder(), 0) << "the firmware run did not take the card before reading it";
    ASSERT_TRUE(fw_run.sent_nothing());
    queued_run save_run(*sim_, {"-q", "-d", "eth2", "--sn", "SN-SAVED"});
    EXPECT_TRUE(save_run.queued());
    const run_result fw = fw_run.finish();
    const run_result save = save_run.finish();

    EXPECT_EQ(fw.status, 0) << fw.out << fw.err;
    EXPECT_EQ(save.status, 0) << save.out << save.err;
    EXPECT_TRUE(std::regex_match(save.err, std::regex(waiting_line(fw_run.holder())))) << save.err;

    // The new code, and the card's record with the saved serial number on top.
    const std::vector<uint8_t> flash = sim_->flash(0);
    EXPECT_TRUE(slice(flash, 0, QX7_UCFG_OFFSET) == slice(firmware, 0, QX7_UCFG_OFFSET));
    const std::string diff =
        hex_diff(raw_bytes(record_with("SN-SAVED", "PN-7")), card0_record());
    EXPECT_TRUE(diff.empty()) << "the firmware write put back the record it had read\n" << diff;
}

TEST_F(CardLockRuns, other_cards_and_reading_runs_do_not_wait) {
    held_run writer(*sim_, {"-q", "-d", "eth1", "--sn", "SN-HELD"});
    ASSERT_GT(writer.holder(), 0);
    ASSERT_TRUE(writer.sent_nothing());

    const run_result other_card = sim_->run_tool({"-q", "-d", "eth5", "--sn", "SN-QX3"}, 60);
    EXPECT_EQ(other_card.status, 0) << other_card.out << other_card.err;
    EXPECT_EQ(other_card.err, "");
    const run_result reader = sim_->run_tool({"-q", "-d", "eth2", "--sn-show"}, 60);
    EXPECT_EQ(reader.status, 0) << reader.out << reader.err;
    EXPECT_EQ(reader.out, "eth2 port1\nsn: SN-OLD-0001\n");
    EXPECT_EQ(reader.err, "");
    // Both ended while the writer held its card and had yet to send its first request.
    EXPECT_EQ(flock_on(sim_->mount_dir() + "/bus/pci/drivers/ostnet/0000:01:00.0").holder,
              writer.holder());
    EXPECT_FALSE(logged(*sim_, "eth1 ")) << "the writer was not held";
    EXPECT_TRUE(logged(*sim_, "eth2 cmd=read part=3")) << "the reader did not read the record";

    EXPECT_EQ(writer.finish().status, 0);
    const std::string diff =
        hex_diff(raw_bytes(record_with("SN-HELD", "PN-7")), card0_record());
    EXPECT_TRUE(diff.empty()) << diff;
}

TEST_F(CardLockRuns, killed_holder_releases_the_card) {
    held_run killed(*sim_, {"-q", "-d", "eth1", "--sn", "SN-NEVER"});
    ASSERT_GT(killed.holder(), 0);
    ASSERT_TRUE(killed.sent_nothing());
    // Port 2 is on the card's second function: the same card, so the same lock.
    queued_run waiting(*sim_, {"-q", "-d", "eth3", "--pn", "PN-AFTER"});
    ASSERT_TRUE(waiting.queued());
    EXPECT_FALSE(logged(*sim_, "eth3 ")) << "the waiting run read the card before it held it";

    killed.kill();
    EXPECT_EQ(killed.finish().status, 128 + SIGKILL);
    const run_result after = waiting.finish();
    EXPECT_EQ(after.status, 0) << after.out << after.err;
    EXPECT_TRUE(std::regex_match(after.err, std::regex(waiting_line(killed.holder()))))
        << after.err;
    // The killed run never saved; the waiting one loaded the untouched record and saved its own.
    const std::string diff =
        hex_diff(raw_bytes(record_with("SN-OLD-0001", "PN-AFTER")), card0_record());
    EXPECT_TRUE(diff.empty()) << diff;
}

// --lock-timeout bounds the wait: the run gives up with status 1, names the holder as the
// maintain lock's time-out does, and never reads or writes the card.
TEST_F(CardLockRuns, lock_timeout_gives_up_naming_the_holder) {
    held_run holder(*sim_, {"-q", "-d", "eth1", "--sn", "SN-HELD"});
    ASSERT_GT(holder.holder(), 0);
    ASSERT_TRUE(holder.sent_nothing());
    const std::string named = CARD0_DIR_IN_TOOL + " is locked by pid " +
                              std::to_string(holder.holder()) + " \\([^\n]*\\)";
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        std::vector<std::string> args = {"-q",      "-d",           "eth3", "--pn",
                                         "PN-LATE", "--lock-timeout", "1"};
        if (json)
            args.push_back("--json");
        const run_result r = sim_->run_tool(args, 60);
        EXPECT_EQ(r.status, 1);
        const std::string text = "eth3 port2\ncard lock not taken within 1 seconds: " +
                                 CARD0_DIR_IN_TOOL + "\n";
        EXPECT_TRUE(std::regex_match(r.err, std::regex((json ? "eth3 port2\n" : "") + named +
                                                       ", waiting for it\n" + named + "\n" +
                                                       (json ? text.substr(11) : ""))))
            << r.err;
        if (json) {
            const nlohmann::json doc = nlohmann::json::parse(r.out);
            EXPECT_EQ(doc["failure"]["code"], "lock_timeout");
            EXPECT_EQ(doc["failure"]["message"],
                      "card lock not taken within 1 seconds: " + CARD0_DIR_IN_TOOL);
            EXPECT_EQ(doc["failure"]["lock_holder"]["pid"], holder.holder());
        } else {
            EXPECT_EQ(r.out, text);
        }
    }
    EXPECT_FALSE(logged(*sim_, "eth3 ")) << "a run that gave up touched the card";
    // --repair-record alone saves the record it stamps: it waits for the card like any writer.
    const run_result repair =
        sim_->run_tool({"-q", "-d", "eth3", "--repair-record", "--lock-timeout", "1"}, 60);
    EXPECT_EQ(repair.status, 1) << repair.out << repair.err;
    EXPECT_FALSE(logged(*sim_, "eth3 ")) << "--repair-record touched a card another run holds";
    holder.resume();
    EXPECT_EQ(holder.finish().status, 0);
}

// A station's watchdog stops a run that waits for a card: the run still prints its JSON
// document, with the status a shell sees, and says that nothing was written.
TEST_F(CardLockRuns, stop_signal_during_the_wait_still_gives_the_document) {
    held_run holder(*sim_, {"-q", "-d", "eth1", "--sn", "SN-HELD"});
    ASSERT_GT(holder.holder(), 0);
    ASSERT_TRUE(holder.sent_nothing());
    const std::string card = sim_->mount_dir() + "/bus/pci/drivers/ostnet/0000:01:00.0";
    queued_run waiting(*sim_, {"-q", "-d", "eth2", "--pn", "PN-NEVER", "--json"});
    ASSERT_TRUE(waiting.queued());
    ASSERT_EQ(::kill(static_cast<pid_t>(flock_on(card).waiter), SIGTERM), 0);
    const run_result r = waiting.finish();

    EXPECT_EQ(r.status, 128 + SIGTERM);
    nlohmann::json doc;
    ASSERT_NO_THROW(doc = nlohmann::json::parse(r.out)) << r.out;
    const std::string line = "qxupdate_tool: stopped by SIGTERM while waiting for the lock of " +
                             CARD0_DIR_IN_TOOL + ": nothing written";
    EXPECT_EQ(doc["status"], 128 + SIGTERM);
    EXPECT_EQ(doc["changed"], false);
    EXPECT_EQ(doc["failure"]["code"], "interrupted");
    EXPECT_EQ(doc["failure"]["message"], line);
    EXPECT_TRUE(r.err.ends_with(line + "\n")) << r.err;
    EXPECT_FALSE(logged(*sim_, "eth2 "));
    holder.resume();
    EXPECT_EQ(holder.finish().status, 0);
}

} // namespace
