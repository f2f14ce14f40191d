// The maintain channel against stand-ins for the driver's file: a plain file keeps what a
// request wrote (and echoes a reply header without data), a FIFO cannot be positioned. Replies
// with data need the simulated driver and are tested end to end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/failure.h"
#include "flash_fixture.h"

namespace {

using qxtest::exit_status;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector, because
// its stream reaches end at once.
std::vector<uint8_t> file_bytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Creates the file or empties it, so that the bytes read back afterwards are only those of the
// current request and not the tail of a longer earlier one.
void truncate_file(const std::string& name) {
    std::ofstream(name, std::ios::binary | std::ios::trunc).close();
}

// Lays out a request header exactly as the struct sits in memory: fields in declaration order,
// host byte order and any padding included. These bytes are compared directly against the file's
// contents.
std::vector<uint8_t> header(int32_t magic, int32_t cmd, int32_t arg0, int32_t req_data_bytes,
                            int32_t reply_bytes) {
    const maintain_req req = {magic, cmd, arg0, req_data_bytes, reply_bytes};
    std::vector<uint8_t> b(sizeof(req));
    std::memcpy(b.data(), &req, sizeof(req));
    return b;
}

// The value-initialised struct leaves l_start and l_len at zero. A length of zero reaches to end
// of file, so the lock covers the whole file whatever its size.
struct flock whole_file_lock(short type) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    return fl;
}

// Another process, as a concurrent run would be, holding the file's lock for a while.
class lock_holder {
  public:
    // The lock must be taken in a child because POSIX record locks held by a process never
    // conflict with that same process's own requests. The parent blocks on the pipe until the
    // child reports, so the lock is surely held before the constructor returns and timing in the
    // test cannot start too early.
    lock_holder(const std::string& file, int hold_ms) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(file.c_str(), O_RDWR);
            struct flock fl = whole_file_lock(F_WRLCK);
            const char ok = (fd >= 0 && fcntl(fd, F_SETLKW, &fl) == 0) ? 1 : 0;
            (void)!write(ready[1], &ok, 1);
            usleep(static_cast<useconds_t>(hold_ms) * 1000);
            // _exit skips atexit handlers and stdio flushing, so the child neither runs the
            // parent's test teardown nor repeats its buffered output. The lock is released when
            // the child ends.
            _exit(0);
        }
        // The parent keeps only the read end. The read then waits for the child's single byte.
        close(ready[1]);
        char ok = 0;
        EXPECT_EQ(read(ready[0], &ok, 1), 1);
        EXPECT_EQ(ok, 1);
        close(ready[0]);
    }
    // Reaping blocks until the child has slept out hold_ms, so leaving the scope waits for the
    // lock to be released.
    ~lock_holder() { waitpid(pid_, nullptr, 0); }

  private:
    pid_t pid_;
};

// Whether another process could take the lock now.
bool lock_is_free(const std::string& file) {
    // The probe runs in a child for the same reason as in lock_holder. It uses F_SETLK, which
    // fails at once instead of waiting. The child exits 0 only if it got the lock, and that lock
    // is dropped again at _exit.
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(file.c_str(), O_RDWR | O_NONBLOCK);
        struct flock fl = whole_file_lock(F_WRLCK);
        _exit(fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Any abnormal end of the child, or a nonzero exit, counts as "not free".
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The directory iterator holds a descriptor of its own while counting. Since it does so on every
// call, comparing two counts still shows whether a request left a descriptor open.
size_t open_fd_count() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

class Maintain : public qxtest::flash_fixture {};

TEST_F(Maintain, WriteSendsHeaderAndDataAsOneRequest) {
    const std::string file = make_maintain_dir();
    struct {
        int id;
        int dlen;
    } const cases[] = {
        {PART_MAC_ADDR, 480}, {PART_CFG, 0}, {PART_FW, 0xCA000}, {PART_MAX, 7}, {7, 100}};
    // Each case is one write: a header with magic 0xa6a7a8a9, command 1, the identifier and the
    // data length, then the data itself. A zero-length case must produce the header alone.
    // Identifier 7 and PART_MAX are accepted here, unlike the values in
    // IdentifiersOutOfRangeAreRefusedSilently.
    for (const auto& c : cases) {
        SCOPED_TRACE("partion " + std::to_string(c.id));
        truncate_file(file);
        // For dlen 0 this is empty, so the expected bytes are just the header.
        const std::vector<uint8_t> data = qxtest::patterned_image(static_cast<size_t>(c.dlen));
        CaptureStdout();
        EXPECT_EQ(write_flash_partion(&port_, static_cast<FLASH_PART>(c.id), data.data(), c.dlen),
                  0);
        EXPECT_EQ(GetCapturedStdout(), "writing flash.... Done\n");
        // A write asks for no reply, so the last header field is 0.
        std::vector<uint8_t> expected =
            header(static_cast<int32_t>(0xa6a7a8a9), 1, c.id, c.dlen, 0);
        expected.insert(expected.end(), data.begin(), data.end());
        EXPECT_TRUE(qxtest::bytes_equal(expected, file_bytes(file)));
    }
}

TEST_F(Maintain, WriteTracesInterfaceAndPathAtLevelTwo) {
    const std::string file = make_maintain_dir();
    truncate_file(file);
    // At level two the progress line also names the interface and the maintain file's path in
    // brackets, between the dots and " Done".
    settings.verbose2 = 1;
    const uint8_t byte = 0x42;
    CaptureStdout();
    EXPECT_EQ(write_flash_partion(&port_, IPXE, &byte, 1), 0);
    EXPECT_EQ(GetCapturedStdout(), "writing flash....[eth0][" + file + "]\n Done\n");
}

// A plain file hands the request header back as the reply: no data, so nothing is delivered.
TEST_F(Maintain, ReadSendsAHeaderAskingForTheRequestSize) {
    const std::string file = make_maintain_dir();
    const std::string dump = path("dump.bin");
    struct {
        int id;
        int reply_bytes;
    } const cases[] = {{PART_FW, 0x41000 + 20}, {PART_CFG, 4116}, {PART_MAC_ADDR, 500},
                       {PCSPHY, 4116},          {IPXE, 0x80014},  {7, 4116},
                       {VERSION_INFO, 52},      {PART_MAX, 4116}};
    // A read sends only a header with command 0 and no request data; the reply size it asks for
    // depends on the partition. The plain file gives that header back as the "reply", which
    // carries no data.
    for (const auto& c : cases) {
        SCOPED_TRACE("partion " + std::to_string(c.id));
        truncate_file(file);
        std::vector<uint8_t> out(16, 0xEE);
        CaptureStdout();
        EXPECT_EQ(
            read_flash_partion(&port_, static_cast<FLASH_PART>(c.id), dump.c_str(), out.data()), 0);
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_TRUE(qxtest::bytes_equal(
            header(static_cast<int32_t>(0xa6a7a8a9), 0, c.id, 0, c.reply_bytes), file_bytes(file)));
        EXPECT_EQ(out, std::vector<uint8_t>(16, 0xEE));
        // With no reply data, no dump file is created.
        EXPECT_FALSE(std::filesystem::exists(dump));
    }
}

// Refused before the maintain file is looked for: there is none here.
TEST_F(Maintain, IdentifiersOutOfRangeAreRefusedSilently) {
    const uint8_t byte = 0;
    // These values are refused with -22 before any file access, so null data and dump pointers are
    // never touched and nothing is printed.
    for (int id : {0, 12, -1, 1000}) {
        CaptureStdout();
        EXPECT_EQ(write_flash_partion(&port_, static_cast<FLASH_PART>(id), &byte, 1), -22) << id;
        EXPECT_EQ(read_flash_partion(&port_, static_cast<FLASH_PART>(id), nullptr, nullptr), -22)
            << id;
        EXPECT_EQ(GetCapturedStdout(), "");
    }
}

// A null port is not the pseudo-port, even in image-file mode.
TEST_F(Maintain, NullPortIsRefused) {
    // use_image stays in effect for the second iteration, so the null check is shown to come
    // before image-file handling.
    for (bool image_mode : {false, true}) {
        if (image_mode)
            use_image(qxtest::patterned_image(0xCA000));
        CaptureStdout();
        EXPECT_EQ(write_flash_partion(nullptr, PART_MAC_ADDR, nullptr, 0), -22);
        EXPECT_EQ(read_flash_partion(nullptr, PART_MAC_ADDR, nullptr, nullptr), -22);
        // The message appears once although two calls fail, so only one of the two calls prints
        // it.
        EXPECT_EQ(GetCapturedStdout(), "eth_dev is null!\n");
    }
}

// No maintain directory is made here, so opening fails. Each call prints the errno text on stderr
// and "faild to open:" with the path on stdout. Only the write prints its progress prefix first,
// and both return -5 rather than ending the process.
TEST_F(Maintain, MissingMaintainFileIsAnIoFailure) {
    const uint8_t byte = 0;
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(write_flash_partion(&port_, PART_CFG, &byte, 1), -5);
    EXPECT_EQ(read_flash_partion(&port_, PART_CFG, nullptr, nullptr), -5);
    EXPECT_EQ(GetCapturedStderr(),
              "error: No such file or directory\nerror: No such file or directory\n");
    EXPECT_EQ(GetCapturedStdout(), "writing flash....faild to open:" + maintain_file() +
                                       "\nfaild to open:" + maintain_file() + "\n");
}

// A file that cannot be positioned fails both requests after the lock is taken; the lock and
// the file are released either way.
TEST_F(Maintain, UnseekableFileFailsAndReleasesLockAndFile) {
    const std::string file = make_maintain_dir();
    // Opening a FIFO succeeds, but lseek on it fails with "Illegal seek", so the failure comes
    // after the lock has been taken.
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    // The baseline is taken before any request, so a leaked descriptor changes the later counts.
    const size_t fds = open_fd_count();
    const uint8_t byte = 0;

    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(write_flash_partion(&port_, PART_CFG, &byte, 1), -5);
    EXPECT_EQ(GetCapturedStderr(), "lsseek\n: Illegal seek\n");
    // The progress line is started but never finished with " Done".
    EXPECT_EQ(GetCapturedStdout(), "writing flash....");
    EXPECT_TRUE(lock_is_free(file));
    EXPECT_EQ(open_fd_count(), fds);

    // The classic report names nothing before its colon: the file follows, and is the message.
    forget_failure();
    CaptureStdout();
    CaptureStderr();
    // Unlike the write, the read does not return on this failure; exit_status reports status 255.
    // Stderr then holds both the seek message and the program-prefixed report.
    EXPECT_EQ(exit_status([this] { read_flash_partion(&port_, PART_CFG, nullptr, nullptr); }), 255);
    EXPECT_EQ(GetCapturedStderr(),
              "lsseek\n: Illegal seek\nqxupdate_tool: " + file + ": Illegal seek\n");
    EXPECT_EQ(GetCapturedStdout(), "");
    // The recorded message is the path and the reason, without the program name that the stderr
    // line puts in front.
    EXPECT_EQ(noted_failure().message, file + ": Illegal seek");
    EXPECT_TRUE(lock_is_free(file));
    // The lock and descriptor checks are repeated after the exiting read, so even that path
    // releases both.
    EXPECT_EQ(open_fd_count(), fds);
}

TEST_F(Maintain, RequestsWaitForAnotherProcessesLock) {
    const std::string file = make_maintain_dir();
    truncate_file(file);
    using clock = std::chrono::steady_clock;
    const uint8_t byte = 0x5a;
    for (bool is_write : {true, false}) {
        SCOPED_TRACE(is_write ? "write" : "read");
        // Each pass makes a new holder, which keeps the lock for 600 ms. Its destructor at the end
        // of the pass waits for it to exit.
        lock_holder holder(file, 600);
        // Confirms the holder's lock is visible before timing starts, so the measured wait is
        // caused by that lock.
        EXPECT_FALSE(lock_is_free(file));
        const auto start = clock::now();
        CaptureStdout();
        const int result = is_write ? write_flash_partion(&port_, PART_CFG, &byte, 1)
                                    : read_flash_partion(&port_, PART_CFG, nullptr, nullptr);
        // The output is discarded; only the result and the elapsed time matter here.
        GetCapturedStdout();
        EXPECT_EQ(result, 0);
        // The bound is 400 ms rather than 600 to leave room for the time between the holder taking
        // the lock and this clock starting.
        EXPECT_GE(clock::now() - start, std::chrono::milliseconds(400));
        // The holder's child has exited by now, so a free lock also shows the request released its
        // own lock.
        EXPECT_TRUE(lock_is_free(file));
    }
}

} // namespace
