// Whole-buffer transfers and the output file of dumps and generated images.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "base/file_io.h"
#include "flash_fixture.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

std::vector<uint8_t> file_bytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct pipe_fds {
    int rd = -1, wr = -1;
    pipe_fds() {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        rd = p[0];
        wr = p[1];
    }
    ~pipe_fds() {
        close_rd();
        close_wr();
    }
    void close_rd() {
        if (rd >= 0)
            close(rd);
        rd = -1;
    }
    void close_wr() {
        if (wr >= 0)
            close(wr);
        wr = -1;
    }
};

class FileIo : public qxtest::flash_fixture {};

// Data that trickles in arrives in many short reads; all of it is collected until end of file.
TEST_F(FileIo, ReadFullCollectsShortReadsUntilEndOfFile) {
    const std::vector<uint8_t> sent = qxtest::patterned_image(10000);
    pipe_fds p;
    std::thread writer([&] {
        for (size_t off = 0; off < sent.size(); off += 100) {
            EXPECT_EQ(write(p.wr, sent.data() + off, 100), 100);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        p.close_wr();
    });
    std::vector<uint8_t> got(20000, 0);
    EXPECT_EQ(read_file_full(p.rd, got.data(), 20000), 10000);
    writer.join();
    got.resize(10000);
    EXPECT_TRUE(qxtest::bytes_equal(sent, got));
}

TEST_F(FileIo, ReadFullStopsAtTheRequestedLength) {
    const std::vector<uint8_t> sent = qxtest::patterned_image(10000);
    pipe_fds p;
    ASSERT_EQ(write(p.wr, sent.data(), sent.size()), 10000);
    std::vector<uint8_t> got(10000, 0);
    EXPECT_EQ(read_file_full(p.rd, got.data(), 6000), 6000);
    EXPECT_EQ(read_file_full(p.rd, got.data() + 6000, 0), 0);
    p.close_wr();
    EXPECT_EQ(read_file_full(p.rd, got.data() + 6000, 9000), 4000);
    EXPECT_TRUE(qxtest::bytes_equal(sent, got));
}

TEST_F(FileIo, FailingCallsGiveIoError) {
    const std::string name = path("f");
    std::ofstream(name) << "data";
    uint8_t buf[16] = {};
    const int wronly = open(name.c_str(), O_WRONLY);
    EXPECT_EQ(read_file_full(wronly, buf, sizeof(buf)), -5);
    close(wronly);
    const int rdonly = open(name.c_str(), O_RDONLY);
    EXPECT_EQ(write_file_full(rdonly, buf, sizeof(buf)), -5);
    close(rdonly);
    const int full = open("/dev/full", O_WRONLY);
    EXPECT_EQ(write_file_full(full, buf, sizeof(buf)), -5);
    close(full);
}

// More than a pipe holds: the writer must keep going while the reader drains.
// A read that fails part-way is a failure, not the end of the file: what came before it is not
// the whole file. A terminal whose far side closed gives its data and then EIO.
TEST_F(FileIo, AReadErrorPartWayIsAFailureNotTheEnd) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios raw;
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
    const uint8_t sent[64] = {1, 2, 3};
    ASSERT_EQ(write(slave, sent, sizeof sent), static_cast<ssize_t>(sizeof sent));
    close(slave);

    std::vector<uint8_t> got(4096);
    const io_result r = read_all(master, got);
    close(master);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.done, sizeof sent);
}

TEST_F(FileIo, WriteFullDeliversEverythingThroughAPipe) {
    const std::vector<uint8_t> sent = qxtest::patterned_image(300000);
    pipe_fds p;
    std::vector<uint8_t> got;
    std::thread reader([&] {
        uint8_t piece[777];
        ssize_t n;
        while ((n = read(p.rd, piece, sizeof(piece))) > 0)
            got.insert(got.end(), piece, piece + n);
    });
    EXPECT_EQ(write_file_full(p.wr, sent.data(), static_cast<int>(sent.size())), 300000);
    p.close_wr();
    reader.join();
    EXPECT_TRUE(qxtest::bytes_equal(sent, got));
}

TEST_F(FileIo, WriteToFileCreatesWithMode0644AndTruncates) {
    const mode_t old_mask = umask(0);
    const std::string name = path("out.bin");
    std::ofstream(name) << std::string(5000, 'x');
    chmod(name.c_str(), 0600);
    std::filesystem::remove(name);

    const std::vector<uint8_t> data = qxtest::patterned_image(480);
    EXPECT_EQ(write_to_file(data.data(), 480, name.c_str()), 480);
    struct stat st = {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    umask(old_mask);

    const std::vector<uint8_t> shorter(10, 0xab);
    EXPECT_EQ(write_to_file(shorter.data(), 10, name.c_str()), 10);
    EXPECT_TRUE(qxtest::bytes_equal(shorter, file_bytes(name)));
}

// A file replaced at the name keeps its mode whatever the umask, less the set-id bits; only a
// new file gets 0644 less the umask (above).
TEST_F(FileIo, WriteToFileKeepsTheModeOfTheFileItReplaces) {
    const std::string name = path("kept.bin");
    const std::vector<uint8_t> data(16, 0x5a);
    const std::pair<mode_t, mode_t> modes[] = {
        {0600u, 0600u}, {0640u, 0640u}, {0751u, 0751u}, {04755u, 0755u}, {06711u, 0711u}};
    for (const auto& [mode, kept] : modes) {
        std::ofstream(name) << "old";
        ASSERT_EQ(chmod(name.c_str(), mode), 0);
        EXPECT_EQ(write_to_file(data.data(), 16, name.c_str()), 16);
        struct stat st = {};
        ASSERT_EQ(stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, kept);
        EXPECT_TRUE(qxtest::bytes_equal(data, file_bytes(name)));
    }
}

// The name holds either the whole new file or what it held before, never a part. A link at the
// name is followed, as shell redirection follows it: the file it leads to is replaced and the
// link stays.
TEST_F(FileIo, WriteToFileReplacesTheNameWhole) {
    const std::string target = path("target");
    const std::string name = path("out.bin");
    std::ofstream(target) << "old";
    std::filesystem::create_symlink("target", name);

    const std::vector<uint8_t> data = qxtest::patterned_image(1000);
    EXPECT_EQ(write_to_file(data.data(), 1000, name.c_str()), 1000);
    EXPECT_TRUE(std::filesystem::is_symlink(name));
    EXPECT_TRUE(qxtest::bytes_equal(data, file_bytes(target)));

    // Past the file size limit, in a child that keeps the limit to itself. SIGXFSZ has its
    // default action there, which would end the child if the write raised it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit = {4096, 4096};
        const std::vector<uint8_t> larger(10000, 0x5a);
        const int quiet = open("/dev/null", O_WRONLY);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || quiet < 0 || dup2(quiet, 2) < 0)
            _exit(2);
        _exit(write_to_file(larger.data(), 10000, name.c_str()) == -5 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(qxtest::bytes_equal(data, file_bytes(name)));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        if (entry.is_regular_file() || entry.is_symlink())
            left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"out.bin", "target"})) << "no temporary file left";
}

TEST_F(FileIo, WriteToFileReportsFilesItCannotCreateOrFill) {
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct {
        std::string name;
        const char* reason;
    } const cases[] = {
        {dir_, "Is a directory"},
        {dir_ + "/no/such/dir/f", "No such file or directory"},
        {"/dev/full", "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forget_failure();
        CaptureStderr();
        EXPECT_EQ(write_to_file(data, sizeof(data), c.name.c_str()), -5);
        // The classic report, then the file it concerns.
        EXPECT_EQ(GetCapturedStderr(), std::string("save faild!\n: ") + c.reason +
                                           "\nqxupdate_tool: " + c.name + ": " + c.reason + "\n");
        EXPECT_EQ(noted_failure().code, failure_code::output_not_written);
        EXPECT_EQ(noted_failure().message, "cannot write " + c.name + ": " + c.reason);
    }
    forget_failure();
}

} // namespace
