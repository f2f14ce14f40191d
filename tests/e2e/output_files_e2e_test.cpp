// Where a run's results go: standard output, which the run must be able to write, and the -o
// file of dumps and generated images, which is replaced whole or not at all.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "sim_testbed.h"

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

// A link planted at the output name is replaced by the dump; the file it pointed to is not
// written through it.
TEST_F(OutputOnSim, dump_replaces_a_link_at_the_output_name) {
    const std::string victim = path("victim");
    write_file_bytes(victim, {'k', 'e', 'e', 'p'});
    const std::string out = path("dump.bin");
    fs::create_symlink(victim, out);

    const run_result r = sim_->run_tool({"-q", "-d", "eth1", "--dp", "3", "-o", out});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "eth1 port0\nout to: " + out + "\n");
    EXPECT_FALSE(fs::is_symlink(out));
    EXPECT_EQ(read_file_bytes(out).size(), sizeof(ucfg_mac_sn));
    EXPECT_EQ(read_file_bytes(victim), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st = {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

// A write cut short by the file size limit leaves the earlier file as it was and no temporary
// file; the run fails. Offline generation has announced its file before it writes it.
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
         "gen bin: " + path("out.bin") + " 266240 bytes\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file_bytes(path("out.bin"), earlier);
        // 64 blocks of 512 bytes: far less than either file.
        const run_result r = shell("ulimit -f 64;", c.args);
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "save faild!\n: File too large\n");
        EXPECT_EQ(read_file_bytes(path("out.bin")), earlier);
        EXPECT_EQ(work_files(), (std::vector<std::string>{"fw.bin", "out.bin"}));
    }
}

} // namespace
