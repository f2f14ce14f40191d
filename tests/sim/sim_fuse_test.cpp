// The simulator as the tool meets it: through the kernel's FUSE client, with requests split by
// the kernel, real fcntl locks between processes, and the control file.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "sim_testbed.h"

namespace {

using namespace sim_testbed;
namespace fs = std::filesystem;

// A one-statement check that passes when hex_diff yields an empty string and prints that string
// otherwise.
#define EXPECT_BYTES_EQ(expected, actual)                                                          \
    do {                                                                                           \
        const std::string diff_ = hex_diff(expected, actual);                                      \
        EXPECT_TRUE(diff_.empty()) << diff_;                                                       \
    } while (0)

// Copies len bytes from offset; the caller must keep offset + len within bytes, since nothing here
// checks.
std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t offset, size_t len) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(offset),
            bytes.begin() + static_cast<std::ptrdiff_t>(offset + len)};
}

// Builds the MAC and serial record for one MAC with make_ucfg and returns its raw bytes, as they
// are written to the partition.
std::vector<uint8_t> ucfg_bytes_for(const std::string& mac, const std::string& sn) {
    ucfg_desc desc;
    desc.macs = {mac};
    desc.sn = sn;
    const ucfg_mac_sn rec = make_ucfg(desc);
    std::vector<uint8_t> bytes(sizeof rec);
    std::memcpy(bytes.data(), &rec, sizeof rec);
    return bytes;
}

std::string read_text(const std::string& path) {
    // A failure to open or read comes back as text in angle brackets, so an EXPECT_EQ on the
    // result prints the reason.
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return "<" + std::string(std::strerror(errno)) + ">";
    char buf[4096];
    // One read of at most 4096 bytes, enough for the short attribute files these tests read.
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    return n < 0 ? "<read error>" : std::string(buf, static_cast<size_t>(n));
}

class SimFuse : public ::testing::Test {
  protected:
    void SetUp() override {
        // start_demo_sim either fills sim_ or returns a reason; GTEST_SKIP in SetUp skips the test
        // body.
        if (auto why = start_demo_sim(sim_))
            GTEST_SKIP() << *why;
    }
    // Takes paths as they appear under the mounted tree, e.g. "/class/net/eth2/carrier".
    std::string at(const std::string& path) const { return sim_->mount_dir() + path; }

    std::optional<simulator> sim_;
};

TEST_F(SimFuse, serves_the_tree_discovery_reads) {
    const std::string drv = at("/bus/pci/drivers/ostnet");
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(drv))
        entries.push_back(e.path().filename());
    // directory_iterator gives no order, so the names are sorted before comparing.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries,
              (std::vector<std::string>{"0000:01:00.0", "0000:01:00.1", "0000:02:00.0", "bind",
                                        "module", "new_id", "remove_id", "uevent", "unbind"}));
    EXPECT_TRUE(fs::is_symlink(drv + "/module"));
    // exists follows the link and is_symlink does not, so a link without a target passes the first
    // check and fails the second.
    EXPECT_FALSE(fs::exists(drv + "/module")) << "the module link leads nowhere in the tree";

    EXPECT_EQ(read_text(drv + "/0000:02:00.0/vendor"), "0x8848\n");
    EXPECT_EQ(read_text(drv + "/0000:02:00.0/device"), "0x8208\n");
    EXPECT_EQ(read_text(drv + "/0000:01:00.1/net/eth4/port_idx"), "3\n");
    EXPECT_EQ(read_text(at("/class/net/eth2/carrier")), "0\n");
    EXPECT_EQ(read_text(at("/class/net/eth5/address")), "00:a0:c9:00:00:20\n");
    // Attribute files must report a size of 4096 whatever their content length.
    for (const char* attr : {"/class/net/eth1/address", "/class/net/eth1/maintain",
                             "/bus/pci/drivers/ostnet/0000:01:00.0/device"}) {
        struct stat st {};
        ASSERT_EQ(::stat(at(attr).c_str(), &st), 0) << attr;
        EXPECT_EQ(st.st_size, 4096) << attr;
    }
    // An address attribute cannot be opened for writing and fails with EACCES.
    EXPECT_EQ(::open(at("/class/net/eth1/address").c_str(), O_WRONLY), -1);
    EXPECT_EQ(errno, EACCES);
    int bind = ::open((drv + "/bind").c_str(), O_WRONLY);
    ASSERT_GE(bind, 0);
    // bind must take the whole 12-byte PCI address in one write.
    EXPECT_EQ(::write(bind, "0000:01:00.0", 12), 12);
    ::close(bind);
}

TEST_F(SimFuse, a_firmware_written_in_one_call_reads_back_in_pages) {
    firmware_desc desc;
    desc.seed = 7;
    const auto fw = make_firmware(desc);
    {
        // The file is closed at the end of this block, before the flash is checked.
        maintain_file f(sim_->maintain_path("eth3"));
        // lock(false) tries without waiting and must succeed, since nothing else holds the lock.
        ASSERT_TRUE(f.lock(false));
        const auto req = make_request(1, 1, fw, 0);
        // The kernel hands a request this large over in several pieces.
        ASSERT_EQ(f.send(req), static_cast<long>(req.size()));
    }
    EXPECT_BYTES_EQ(fw, slice(sim_->flash(0), 0, fw.size()));
    // Reads back through eth1, another port of card 0, with reply_bytes 0x41000 + 20 = 266260.
    const reply back = read_partition(sim_->maintain_path("eth1"), 1, 0x41000 + 20);
    EXPECT_EQ(back.magic, static_cast<int32_t>(0xb6b7b8b9));
    EXPECT_EQ(back.data_bytes, 0x41000);
    EXPECT_BYTES_EQ(fw, back.data);

    const auto ucfg_bytes = ucfg_bytes_for("00:a0:c9:00:00:20", "SN-QX3");
    // write_partition returns 0 when the request is taken; eth5 is on card 1, whose record lies at
    // 0x1e000.
    ASSERT_EQ(write_partition(sim_->maintain_path("eth5"), 3, ucfg_bytes), 0);
    EXPECT_BYTES_EQ(ucfg_bytes, slice(sim_->flash(1), 0x1e000, 480));
    EXPECT_BYTES_EQ(ucfg_bytes, read_partition(sim_->maintain_path("eth5"), 3, 500).data);

    // One line per request, in order; 266240 is 0x41000.
    EXPECT_EQ(sim_->log_lines(),
              (std::vector<std::string>{
                  "eth3 cmd=write part=1 req_data_bytes=266240 reply_bytes=0 outcome=ok",
                  "eth1 cmd=read part=1 req_data_bytes=0 reply_bytes=266260 outcome=ok "
                  "data_bytes=266240",
                  "eth5 cmd=write part=3 req_data_bytes=480 reply_bytes=0 outcome=ok",
                  "eth5 cmd=read part=3 req_data_bytes=0 reply_bytes=500 outcome=ok "
                  "data_bytes=480"}));
}

TEST_F(SimFuse, malformed_requests_fail_and_the_simulator_stays_up) {
    const auto before = sim_->flash(0);
    const std::vector<uint8_t> record(480, 0x11);
    auto bad_magic = make_request(0, 3, {}, 500, 0x12345678);
    auto short_header = make_request(0, 3, {}, 500);
    // 12 bytes, short of the 20-byte header.
    short_header.resize(12);
    auto extra_data = make_request(1, 3, record, 0);
    extra_data.push_back(0);
    // One byte past the 0xCA000 flash of card 0.
    const std::vector<uint8_t> oversized_fw(0xCA001, 0);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int err;
    } cases[] = {
        {"bad magic", bad_magic, EINVAL},
        {"short header", short_header, EINVAL},
        {"more data than announced", extra_data, EINVAL},
        {"firmware larger than the flash", make_request(1, 1, oversized_fw, 0), EFBIG},
    };
    // Each case opens a fresh file on eth1, so each starts with no request pending.
    for (const auto& c : cases) {
        maintain_file f(sim_->maintain_path("eth1"));
        EXPECT_EQ(f.send(c.bytes), -c.err) << c.name;
    }
    EXPECT_BYTES_EQ(before, sim_->flash(0));
    EXPECT_EQ(read_partition(sim_->maintain_path("eth2"), 3, 500).data_bytes, 480);
    // The four refused requests and the one read each leave a log line, 5 in all.
    EXPECT_EQ(sim_->log_lines().size(), 5u);
}

TEST_F(SimFuse, faults_set_through_the_control_file_reach_the_caller) {
    const auto bytes = ucfg_bytes_for("00:a0:c9:00:00:10", "");
    const auto req = make_request(1, 3, bytes, 0);

    // short_write 100 on eth1, so the first send of the 500-byte request returns 100.
    sim_->control("eth1 short_write 100\n");
    {
        maintain_file f(sim_->maintain_path("eth1"));
        EXPECT_EQ(f.send(req), 100) << "the short count reaches the caller";
        // send_all must then return 0, and the record must land in card 0's flash.
        EXPECT_EQ(f.send_all(req), 0);
    }
    EXPECT_BYTES_EQ(bytes, slice(sim_->flash(0), 0x41000, 480));

    // Turns short_write off on every card and arms one write failure on eth4, which shares card 0
    // with eth2.
    sim_->control("all short_write off\neth4 fail_writes 1\n");
    EXPECT_EQ(write_partition(sim_->maintain_path("eth2"), 3, bytes), -EIO) << "same card";
    EXPECT_EQ(write_partition(sim_->maintain_path("eth2"), 3, bytes), 0);
    // A rejected control line surfaces as std::runtime_error.
    EXPECT_THROW(sim_->control("eth1 fail_writes many"), std::runtime_error);
    EXPECT_THROW(sim_->control("eth7 reset"), std::runtime_error);

    sim_->control("eth5 delay_ms 5");
    // The control file shows each card with its name, its interfaces and its set faults.
    EXPECT_EQ(read_text(at("/.control")), "card 0 (qx7-4port): eth1 eth2 eth3 eth4 faults: none\n"
                                          "card 1 (qx3-1port): eth5 faults: delay_ms=5\n");
}

// Milliseconds of a log line's time stamp field ("start_ms" or "end_ms").
uint64_t stamp(const std::string& line, const std::string& field) {
    // field.size() + 2 skips the leading space and the '=': for "end_ms" the digits start 8
    // characters after the space. stoull stops at the next space, and a missing field reads as 0.
    const size_t at = line.find(" " + field + "=");
    if (at == std::string::npos)
        return 0;
    return std::stoull(line.substr(at + field.size() + 2));
}

TEST_F(SimFuse, a_slow_card_leaves_the_other_card_and_the_control_file_free) {
    // Requests on eth1's card now take at least 2000 ms.
    sim_->control("eth1 request_ms 2000\n");
    auto slow = std::async(std::launch::async, [&] {
        return read_partition(sim_->maintain_path("eth1"), 3, 500).data_bytes;
    });
    // The control file answers while the slow request is in flight, and shows it at work.
    bool busy = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 5 ms, for up to 20 s, until the control file reports a card as busy.
    while (!busy && std::chrono::steady_clock::now() < give_up) {
        busy = read_text(at("/.control")).find(" busy") != std::string::npos;
        if (!busy)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(busy) << "the control file waited for the slow card";
    // Card 1 must answer while card 0 is still in its slow request.
    EXPECT_EQ(read_partition(sim_->maintain_path("eth5"), 3, 500).data_bytes, 480);
    EXPECT_EQ(slow.get(), 480);

    std::vector<std::string> lines;
    // The raw log file is read because the stamps are needed.
    std::ifstream log(sim_->dir() + "/requests.log");
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    // The first line must be eth5's, the fast request that finished first.
    ASSERT_TRUE(lines[0].starts_with("eth5 ")) << lines[0];
    // The other card's request lies within the slow one: the two were in flight together.
    EXPECT_GE(stamp(lines[0], "start_ms"), stamp(lines[1], "start_ms")) << lines[0] << "\n"
                                                                        << lines[1];
    EXPECT_LE(stamp(lines[0], "end_ms"), stamp(lines[1], "end_ms"));
    // The slow request took at least the 2000 ms set for its card.
    EXPECT_GE(stamp(lines[1], "end_ms") - stamp(lines[1], "start_ms"), 2000u);
}

// The second process reports through its exit status: 0 when every expectation held.
int contend_for_the_lock(const std::string& maintain, int ready_fd) {
    // Exit codes 10 to 14 each name the step that failed; the catch-all turns any exception into
    // 14, so nothing unwinds through gtest in the child.
    try {
        maintain_file f(maintain);
        // A failing try must report EAGAIN or EACCES, the two errors fcntl gives for a lock held
        // by another process; a success or any other error fails the check.
        if (f.lock(false) || (errno != EAGAIN && errno != EACCES))
            return 10; // the first process holds the lock: a try must fail at once
        // The byte on the pipe tells the parent that the try is done and the child is about to
        // wait.
        if (::write(ready_fd, "x", 1) != 1)
            return 11;
        if (!f.lock(true)) // waits for the first process
            return 12;
        // send returns 20 for the 20-byte read request, and the reply must carry the 480-byte
        // record.
        if (f.send(make_request(0, 3, {}, 500)) != 20 || f.receive().data_bytes != 480)
            return 13;
        return 0;
    } catch (...) {
        return 14;
    }
}

TEST_F(SimFuse, fcntl_locks_on_one_maintain_file_exclude_other_processes) {
    maintain_file first(sim_->maintain_path("eth1"));
    // lock(true) waits until the lock is granted.
    ASSERT_TRUE(first.lock(true));

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so the parent's destructors, atexit handlers and gtest
    // reporting do not run a second time.
    if (child == 0)
        _exit(contend_for_the_lock(sim_->maintain_path("eth1"), ready[1]));
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the other process failed before waiting";
    ::close(ready[0]);

    {
        maintain_file other_port(sim_->maintain_path("eth2"));
        EXPECT_TRUE(other_port.lock(false)) << "another interface has a lock of its own";
    }
    // While the lock is held, the waiting process gets nowhere.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // After 300 ms the waiting child has sent nothing, so the log is still empty.
    EXPECT_EQ(sim_->log_lines().size(), 0u);
    // The holder reads the version record (part 10) before releasing the lock, so its line must
    // come first.
    ASSERT_EQ(first.send(make_request(0, 10, {}, 52)), 20);
    first.unlock();

    int wstatus = 0;
    // waitpid reaps the child; its exit status carries contend_for_the_lock's result.
    ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    const auto lines = sim_->log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].find("part=10") != std::string::npos) << "the holder went first";
    EXPECT_TRUE(lines[1].find("part=3") != std::string::npos);
}

TEST(WithSim, runs_a_command_over_the_simulated_tree_and_tears_down) {
    if (auto why = simulator::unavailable())
        GTEST_SKIP() << *why;
    simulator sim; // used for its directory only: with-sim starts a simulator of its own
    const std::string desc = sim.dir() + "/desc.json";
    {
        std::ofstream out(desc);
        // One qx3 card with one port, qx0, and a given MAC, which the command below must see.
        out << R"({"cards": [{"device": "0x8208", "flash": "qx3.bin", "functions": [
                   {"pci": "0000:05:00.0", "ports": [{"ifname": "qx0", "port_idx": 0,
                                                      "mac": "02:00:00:00:00:01"}]}]}]})";
    }
    const std::string script = std::string(QX_SOURCE_DIR) + "/scripts/with-sim";
    // Outside any namespace of ours, so the launcher makes its own.
    const std::string cmd = script + " --sim " QX_SIM_PATH " --log " + sim.dir() + "/req.log " +
                            desc +
                            " sh -c 'ls /sys/bus/pci/drivers/ostnet/0000:05:00.0/net;"
                            " cat /sys/class/net/qx0/address; exit 7' 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    // Reads until fread returns 0 at the end of the pipe.
    while (size_t n = std::fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    // pclose waits for the command and returns its wait status.
    const int status = ::pclose(p);
    EXPECT_EQ(out, "qx0\n02:00:00:00:00:01\n");
    ASSERT_TRUE(WIFEXITED(status));
    // The command's own exit code, 7, must come back through the launcher.
    EXPECT_EQ(WEXITSTATUS(status), 7);
    // The launcher created qx3.bin in the directory at the qx3 flash size, 0x80000.
    EXPECT_EQ(fs::file_size(sim.dir() + "/qx3.bin"), 0x80000u);
    // This checks the host's /sys: the simulated tree must have been visible only inside the
    // launcher's namespace.
    EXPECT_FALSE(fs::exists("/sys/class/net/qx0")) << "nothing leaks out of the namespace";
}

} // namespace
