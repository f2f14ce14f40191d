// Where a run's results go: standard output, which the run must be able to write, and the -o
// file of dumps and generated images, which is replaced whole or not at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "file_bytes.h"
#include "sim_testbed.h"
#include "tool_runner.h"

namespace {

using namespace qxtest;
namespace fs = std::filesystem;

const std::string LOST_OUTPUT = "qxupdate_tool: standard output could not be written";

class OutputOnSim : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<uint8_t> qx7 = erased_image(QX7_FLASH_SIZE);
        put_record(qx7, QX7_UCFG_OFFSET, make_ucfg({{"00:a0:c9:00:00:10"}, "SN-0001", "PN", ""}));
        if (auto why = start_demo_sim(sim_, qx7))
            GTEST_SKIP() << *why;
        work_ = sim_->dir() + "/work";
        fs::create_directory(work_);
    }

    // The tool under a shell, for redirections and limits: `prefix` goes before the tool's path.
    run_result shell(const std::string& prefix, const std::string& args) const {
        return sim_->run_in_sysfs({"/bin/sh", "-c", prefix + " exec " QX_TOOL_PATH " -q " + args});
    }

    std::string path(const std::string& name) const { return work_ + "/" + name; }

    // The names in the work directory: a temporary file left behind shows here.
    std::vector<std::string> work_files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(work_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::optional<simulator> sim_;
    std::string work_;
};

// The run does its work, then fails for the output it could not deliver; under --json the
// document is that output.
TEST_F(OutputOnSim, standard_output_that_cannot_be_written_fails_the_run) {
    const struct {
        const char* name;
        std::string args;
    } cases[] = {
        {"device_table", "-l"},
        {"device_table_as_json", "--json -l"},
        {"serial_number_saved", "-d eth1 --sn SN-FULL"},
        {"serial_number_saved_as_json", "--json -d eth1 --sn SN-JSON"},
        {"passes_in_processes_of_their_own", "-a --jobs 2 --sn-show"},
        {"passes_in_processes_of_their_own_as_json", "--json -a --jobs 2 --sn-show"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result r = shell("", c.args + " >/dev/full");
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_NE(r.err.find(LOST_OUTPUT + ": No space left on device\n"), std::string::npos)
            << r.err;
    }
    // Both saves were carried out before the output was found lost; the last one stays.
    const run_result shown = sim_->run_tool({"-q", "-d", "eth1", "--sn-show"});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, "eth1 port0\nsn: SN-JSON\n");
}

// A link at the output name is followed, as a shell's redirection follows it: a regular file it
// leads to is replaced in its own directory and the link stays; a device or a pipe it leads to
// is written in place. Replacing the link itself would put a regular file where, for example,
// the system's /dev/stdout was.
TEST_F(OutputOnSim, dump_follows_a_link_at_the_output_name) {
    fs::create_directory(path("elsewhere"));
    const std::string target = path("elsewhere/dump.bin");
    write_file_bytes(target, {'o', 'l', 'd'});
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    const struct {
        const char* name;
        std::string leads_to;
    } cases[] = {
        {"regular_file", target},
        {"link_to_a_link_to_a_regular_file", "chain"},
        {"device", "/dev/null"},
        // The tool's own standard output, a pipe, reached through a /proc link as /dev/stdout.
        {"standard_output", "/proc/self/fd/1"},
    };
    fs::create_symlink(target, path("chain"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = path("dump.bin");
        fs::remove(out);
        fs::create_symlink(c.leads_to, out);

        const run_result r = sim_->run_tool({"-q", "-d", "eth1", "--dp", "3", "-o", out});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("out to: " + out + "\n"), std::string::npos) << r.out;
        EXPECT_TRUE(fs::is_symlink(out));
        EXPECT_EQ(fs::read_symlink(out), c.leads_to);
        if (std::string(c.name) == "standard_output") {
            EXPECT_NE(r.out.find("SN-0001"), std::string::npos) << "the dump went elsewhere";
        }
    }
    EXPECT_EQ(read_file_bytes(target).size(), sizeof(ucfg_mac_sn));
    struct stat st = {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // Standard output redirected to a file: the file the run holds open is written in place, not
    // replaced under it.
    fs::remove(path("dump.bin"));
    fs::create_symlink("/proc/self/fd/1", path("dump.bin"));
    const run_result redirected =
        shell("", "-d eth1 --dp 3 -o " + path("dump.bin") + " >" + path("stdout.txt"));
    EXPECT_EQ(redirected.status, 0) << redirected.err;
    EXPECT_TRUE(fs::is_symlink(path("dump.bin")));
    const std::vector<uint8_t> held = read_file_bytes(path("stdout.txt"));
    EXPECT_NE(std::string(held.begin(), held.end()).find("SN-0001"), std::string::npos);
    fs::remove(path("stdout.txt"));

    // No temporary file is left beside the link or the file it leads to.
    EXPECT_EQ(work_files(), (std::vector<std::string>{"chain", "dump.bin", "elsewhere"}));
    EXPECT_EQ(fs::directory_iterator(path("elsewhere"))->path().filename(), "dump.bin");
}

// Every output of a run is checked before the card or the image is changed: a FIFO nobody reads
// would otherwise hold the run after an erase, and a name where no file can be made would fail
// it there.
TEST_F(OutputOnSim, an_output_that_cannot_be_written_is_refused_before_any_change) {
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    fs::create_directory(path("dir"));
    write_file_bytes(path("image.bin"), sim_->flash(0));
    const std::vector<uint8_t> card = sim_->flash(0);
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string out;
        std::string err;
    } cases[] = {
        {"fifo_without_a_reader",
         {"-d", "eth1", "--reset-cfg", "--dp", "3", "-o", path("fifo")},
         "eth1 port0\nread flash dump_para failed \n",
         "save faild!\n: No such device or address\nqxupdate_tool: " + path("fifo") +
             ": No such device or address\n"},
        {"dump_into_a_directory",
         {"-d", "eth1", "--sn", "SN-X", "--dp", "3", "-o", path("dir")},
         "eth1 port0\nread flash dump_para failed \n",
         "save faild!\n: Is a directory\nqxupdate_tool: " + path("dir") + ": Is a directory\n"},
        {"image_out_in_a_missing_directory",
         {"--eeprom", path("image.bin"), "--eeprom-device", "0x8308", "--sn", "SN-X",
          "--eeprom-out", path("no/dir/x.bin")},
         "eeprom out: " + path("no/dir/x.bin") + " cannot be written\n",
         "save faild!\n: No such file or directory\n"},
        {"generated_image_into_a_fifo_without_a_reader",
         {"--genbin", "-f", path("image.bin"), "--ports", "1", "-o", path("fifo")},
         "gen bin: " + path("fifo") + " cannot be written\n",
         "save faild!\n: No such device or address\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const run_result r = sim_->run_tool(args);
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(sim_->flash(0), card);
    }
    EXPECT_EQ(read_file_bytes(path("image.bin")), card);
}

// --eeprom-out that fails after the passes changed the image in memory: the account says
// nothing was changed or saved, and why.
TEST_F(OutputOnSim, a_failed_image_out_is_not_reported_as_written) {
    write_file_bytes(path("image.bin"), sim_->flash(0));
    fs::create_directory(path("small"));
    const std::string out = path("small") + "/out.bin";
    const run_result r = shell("mount -t tmpfs -o size=64k none " + path("small") + " &&",
                               "--json --eeprom " + path("image.bin") +
                                   " --eeprom-device 0x8308 --sn SN-X --eeprom-out " + out);
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_NE(r.out.find("\"changed\": false"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"record_saved\": false"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"record_saved\": true"), std::string::npos) << r.out;
    // The failure's message names the file and the system's reason; the classic line follows it
    // on standard output.
    EXPECT_NE(r.out.find("\"message\": \"cannot write " + out + ": No space left on device\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("eeprom out: " + out + " not written\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\"eeprom_out\": null"), std::string::npos) << r.out;
}

// A write cut short by the file size limit leaves the earlier file as it was and no temporary
// file; the run fails. Offline generation names its file only once it is written.
TEST_F(OutputOnSim, output_file_over_the_size_limit_keeps_the_earlier_file) {
    write_file_bytes(path("fw.bin"), make_firmware({}));
    const std::vector<uint8_t> earlier = {'o', 'l', 'd'};
    const struct {
        const char* name;
        std::string args;
        std::string out;
    } cases[] = {
        {"dump", "-d eth1 --dp 1 -o " + path("out.bin"),
         "eth1 port0\nread flash dump_para failed \n"},
        {"generated_image", "--genbin -f " + path("fw.bin") + " --ports 1 -o " + path("out.bin"),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file_bytes(path("out.bin"), earlier);
        // 64 blocks of 512 bytes: far less than either file.
        const run_result r = shell("ulimit -f 64;", c.args);
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_EQ(r.out, c.out);
        // The classic report, then the file it concerns.
        EXPECT_EQ(r.err, "save faild!\n: File too large\nqxupdate_tool: " + path("out.bin") +
                             ": File too large\n");
        EXPECT_EQ(read_file_bytes(path("out.bin")), earlier);
        EXPECT_EQ(work_files(), (std::vector<std::string>{"fw.bin", "out.bin"}));
    }
}

// A dump over an existing file takes its place with the old file's mode and owner: a dump kept
// private stays private, and a root run does not take the file from its owner.
TEST_F(OutputOnSim, replacing_an_output_file_keeps_its_mode_and_owner) {
    const struct {
        mode_t mode;
        uid_t uid;
        gid_t gid;
        mode_t kept; // the set-id bits are never kept: the dump is no program to run as its owner
    } cases[] = {{0600, 0, 0, 0600},
                 {0640, 1234, 5678, 0640},
                 {0755, 4321, 0, 0755},
                 {06755, 0, 0, 0755},
                 {02750, 1234, 5678, 0750}};
    const std::string out = path("dump.bin");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.uid));
        write_file_bytes(out, {'o', 'l', 'd'});
        ASSERT_EQ(::chown(out.c_str(), c.uid, c.gid), 0) << std::strerror(errno);
        ASSERT_EQ(::chmod(out.c_str(), c.mode), 0);

        const run_result r = sim_->run_tool({"-q", "-d", "eth1", "--dp", "3", "-o", out});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(read_file_bytes(out).size(), sizeof(ucfg_mac_sn));
        struct stat st = {};
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.kept);
        EXPECT_EQ(st.st_uid, c.uid);
        EXPECT_EQ(st.st_gid, c.gid);
    }
}

// Holds every open in a directory until it is answered (a permission event), so the test can
// act while the tool waits inside the open of its temporary output file.
class open_gate {
  public:
    explicit open_gate(const std::string& dir)
        : fd_(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE)) {
        if (fd_ >= 0 && ::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD,
                                        AT_FDCWD, dir.c_str()) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~open_gate() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    open_gate(const open_gate&) = delete;
    open_gate& operator=(const open_gate&) = delete;

    bool on() const { return fd_ >= 0; }

    // Answers every open until one of a name containing `part` comes; before letting that one
    // through, calls act(pid of the opener). Gives whether it came before the gate closed.
    template <class Act> bool let_through_acting_on(const std::string& part, Act act,
                                                    const std::atomic<bool>& done) {
        bool acted = false;
        while (!done) {
            pollfd ready = {fd_, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            fanotify_event_metadata events[8];
            const ssize_t n = ::read(fd_, events, sizeof events);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return acted;
            for (const fanotify_event_metadata& e : events) {
                if (reinterpret_cast<const char*>(&e) >= reinterpret_cast<const char*>(events) + n)
                    break;
                if (e.fd < 0)
                    continue;
                char name[PATH_MAX] = {};
                const std::string link = "/proc/self/fd/" + std::to_string(e.fd);
                (void)::readlink(link.c_str(), name, sizeof name - 1);
                if (!acted && std::string(name).find(part) != std::string::npos) {
                    act(e.pid);
                    acted = true;
                }
                const fanotify_response allow = {e.fd, FAN_ALLOW};
                (void)::write(fd_, &allow, sizeof allow);
                ::close(e.fd);
            }
        }
        return acted;
    }

  private:
    int fd_;
};

// SIGTERM while the generated image's temporary file is open takes effect once the file is
// complete and renamed: the run ends by the signal and leaves the new file, no temporary one.
TEST_F(OutputOnSim, a_stop_signal_while_an_output_file_is_written_leaves_no_temporary_file) {
    write_file_bytes(path("fw.bin"), make_firmware({}));
    write_file_bytes(path("out.bin"), {'o', 'l', 'd'});
    std::optional<open_gate> gate(std::in_place, work_);
    if (!gate->on())
        GTEST_SKIP() << "fanotify permission events unavailable: " << std::strerror(errno);

    std::atomic<bool> done{false};
    std::atomic<bool> signalled{false};
    std::thread gatekeeper([&] {
        signalled = gate->let_through_acting_on(
            "/.out.bin.", [](pid_t pid) { ::kill(pid, SIGTERM); }, done);
    });
    run_request request = sim_->tool_request(
        {"-q", "--genbin", "-f", path("fw.bin"), "--ports", "1", "-o", path("out.bin")});
    const process_result r = run_tool(request);
    done = true;
    gatekeeper.join();
    // Opens in the directory go through unanswered from here on.
    gate.reset();

    ASSERT_TRUE(signalled) << r.describe();
    EXPECT_EQ(r.term_signal, SIGTERM) << r.describe();
    EXPECT_EQ(work_files(), (std::vector<std::string>{"fw.bin", "out.bin"}));
    EXPECT_EQ(read_file_bytes(path("out.bin")).size(), 266240u);
}

} // namespace
