// Several runs of qxupdate_tool at once on one port. Each request takes the maintain file's
// lock on its own, and a run that writes also holds the whole card from its load to the end of
// its pass, so the runs take turns: every one saves and verifies at its first attempt, and the
// card ends up holding one run's record whole, never a mix of two.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <unistd.h>

#include "fault_bed.h"

namespace {

using namespace qxtest;

constexpr int RUNS_AT_ONCE = 4;
constexpr int ROUNDS = 20;

const std::string PORT = "eth1 port0\n";
const std::string DONE = "writing flash.... Done\n";

struct run_settings {
    std::string sn;
    std::string mac_p0, mac_p1; // port 1 gets the address after port 0's
};

run_settings settings_of(int round, int run) {
    char sn[32], mac[32];
    std::snprintf(sn, sizeof sn, "SN-%02d-%d", round, run);
    std::snprintf(mac, sizeof mac, "02:00:00:%02x:%02x:00", round, run);
    std::string p1 = mac;
    p1.back() = '1';
    return {sn, mac, p1};
}

// The record a run saves: the start record with its serial number and the MACs of both ports.
std::vector<uint8_t> record_of(const run_settings& s) {
    ucfg_mac_sn rec = start_record();
    ucfg_desc wanted;
    wanted.macs = {s.mac_p0, s.mac_p1};
    wanted.sn = s.sn;
    const ucfg_mac_sn fields = make_ucfg(wanted);
    std::memcpy(rec.macaddr, fields.macaddr, 2 * sizeof rec.macaddr[0]);
    std::memcpy(rec.sn, fields.sn, sizeof rec.sn);
    return raw_bytes(rec);
}

// Empty when the output is one the tool gives for the status; otherwise what is wrong.
std::string check_output(const run_result& r, const run_settings& s) {
    // The port line and the addresses --mac-p0 gives, then one line per save attempt.
    const std::string head = PORT + "port0: " + s.mac_p0 + "\nport1: " + s.mac_p1 + "\n";
    if (r.out.rfind(head, 0) != 0)
        return "not the port and MAC lines";
    std::string rest = r.out.substr(head.size());
    int attempts = 0;
    while (rest.rfind(DONE, 0) == 0) {
        rest.erase(0, DONE.size());
        ++attempts;
    }
    if (r.status == 0 && attempts >= 1 && attempts <= 3 && rest.empty())
        return {};
    if (r.status == 255 && attempts == 3 && rest == "flash write faild!\n")
        return {};
    if (r.status == 1 && rest.ends_with("get lock timeout \n"))
        return {};
    return "status " + std::to_string(r.status) + " with this output";
}

std::vector<uint8_t> ucfg_area(const std::vector<uint8_t>& flash) {
    return {flash.begin() + QX7_UCFG_OFFSET, flash.begin() + QX7_UCFG_OFFSET + 480};
}

class ConcurrentRuns : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto why = start_one_card(sim_))
            GTEST_SKIP() << *why;
    }
    std::optional<simulator> sim_;
};

TEST_F(ConcurrentRuns, each_run_saves_whole_or_fails_cleanly_and_one_record_wins) {
    // Every request holds the lock a little longer, so runs meet between their requests.
    sim_->control("eth1 delay_ms 3\n");
    for (int round = 0; round < ROUNDS; ++round) {
        static const std::regex lock_wait_lines(
            "(/sys/bus/pci/drivers/ostnet/0000:01:00.0 is locked by pid [0-9]+ \\([^\n]*\\), "
            "waiting for it\n)?"
            "warning: port2 of the card has no MAC address after this run \\(--ports 2 of 4\\)\n"
            "warning: port3 of the card has no MAC address after this run \\(--ports 2 of 4\\)\n");
        std::vector<run_result> results(RUNS_AT_ONCE);
        std::vector<std::thread> threads;
        for (int run = 0; run < RUNS_AT_ONCE; ++run) {
            const run_settings s = settings_of(round, run);
            threads.emplace_back([&, s, run] {
                results[run] = sim_->run_tool(
                    {"-q", "-d", "eth1", "--sn", s.sn, "--mac-p0", s.mac_p0, "--ports", "2"});
            });
        }
        for (auto& t : threads)
            t.join();

        const std::vector<uint8_t> flash = sim_->flash(0);
        int winner = -1;
        for (int run = 0; run < RUNS_AT_ONCE; ++run) {
            const run_result& r = results[run];
            const std::string wrong = check_output(r, settings_of(round, run));
            ASSERT_TRUE(wrong.empty())
                << "round " << round << " run " << run << ": " << wrong << "\n"
                << r.out << r.err;
            // Standard error carries only the lines naming the run a writer waited for (its
            // command name is the memory checker's when the suite runs under one), and the
            // warnings of the two ports of the erased card that --ports 2 leaves without a MAC.
            EXPECT_TRUE(std::regex_match(r.err, lock_wait_lines)) << r.err;
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.out.find(DONE), r.out.rfind(DONE))
                << "saved again after another run's save";
            if (ucfg_area(flash) == record_of(settings_of(round, run)))
                winner = run;
        }
        ASSERT_GE(winner, 0) << "round " << round << ": the record is no run's whole record\n"
                             << hex_diff(record_of(settings_of(round, 0)), ucfg_area(flash));
        EXPECT_EQ(results[winner].status, 0)
            << "the run whose record stays wrote it last and so read it back intact";

        std::vector<uint8_t> expected = start_flash();
        put_bytes(expected, QX7_UCFG_OFFSET, record_of(settings_of(round, winner)));
        const std::string diff = hex_diff(expected, flash);
        ASSERT_TRUE(diff.empty()) << "round " << round << ": " << diff;
    }
}

bool lock_held_by_another(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    return ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

TEST_F(ConcurrentRuns, a_reader_waiting_on_a_writer_gets_the_lock_once_it_is_released) {
    // The writer erases the record: its first request is a write, held long enough for a reader
    // to queue behind it (the reader's own requests wait as long).
    sim_->control("eth1 delay_ms 800\n");
    run_result writer, reader;
    std::thread w([&] { writer = sim_->run_tool({"-q", "-d", "eth1", "--reset-cfg"}); });

    // Before any request is carried out, whoever holds the lock is the writer with its erase.
    maintain_file probe(sim_->maintain_path("eth1"));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool erasing = false;
    while (!erasing && sim_->log_lines().empty() && std::chrono::steady_clock::now() < give_up) {
        erasing = lock_held_by_another(probe.fd()) && sim_->log_lines().empty();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string dump = sim_->dir() + "/dump.bin";
    if (erasing)
        reader = sim_->run_tool({"-q", "-d", "eth1", "--dp", "3", "-o", dump});
    w.join();
    ASSERT_TRUE(erasing) << "the writer was not seen holding the lock for its erase\n"
                         << writer.out << writer.err;

    EXPECT_EQ(writer.status, 0) << writer.out << writer.err;
    EXPECT_EQ(writer.out, PORT + "reset_ucfg_mac_sn\n" + DONE);
    EXPECT_EQ(reader.status, 0) << reader.out << reader.err;
    EXPECT_EQ(reader.out, PORT + "out to: " + dump + "\n");

    // The reader read after the erase it waited for.
    std::ifstream in(dump, std::ios::binary);
    const std::vector<uint8_t> dumped{std::istreambuf_iterator<char>(in), {}};
    const std::string diff = hex_diff(std::vector<uint8_t>(480, 0xff), dumped);
    EXPECT_TRUE(diff.empty()) << diff;
    EXPECT_EQ(request_tokens(sim_->log_lines()).substr(0, 2), "W3")
        << "the erase was the first request carried out";
}

} // namespace
