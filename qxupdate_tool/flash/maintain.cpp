// Flash requests through the driver's per-interface maintain file: a request record written at
// offset 0 and, for a read, the reply record read back from offset 0, under an exclusive lock
// that keeps concurrent runs on one interface apart.
#include "flash/maintain.h"
#include "base/file_io.h"
#include "flash/maintain_reply.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/exit.h"
#include "base/failure.h"
#include "base/settings.h"
#include "flash/maintain_lock.h"

namespace {

constexpr int REQ_HDR_SZ = sizeof(maintain_req);
constexpr int REPLY_HDR_SZ = sizeof(maintain_reply);

bool partion_in_range(FLASH_PART partion) {
    return partion >= 1 && partion <= PART_MAX;
}

std::string maintain_path(const eth_dev* eth_dev) {
    return g_sysfs_root + "/class/net/" + eth_dev->name + "/maintain";
}

// Opens the maintain file for one request; on failure the caller returns -5.
int open_maintain(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) {
        const int error = errno;
        std::printf("faild to open:%s\n", path.c_str());
        std::perror("error");
        note_failure_errno(error);
        // No maintain file: the driver is not loaded, or too old to have one.
        if (error == ENOENT)
            note_failure(failure_code::driver_missing);
    }
    return fd;
}

// Writes every byte described by iov, resuming after partial writes. The driver takes a
// request best in one call, so header and data go out together.
bool writev_full(int fd, iovec* iov, int cnt) {
    while (cnt > 0) {
        const ssize_t put = ::writev(fd, iov, cnt);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (put == 0)
            return false;
        size_t left = static_cast<size_t>(put);
        while (cnt > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --cnt;
        }
        if (cnt > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return true;
}

bool send_write_request(int fd, maintain_req& req, const uint8_t* data, int dlen) {
    iovec iov[2];
    int cnt = 0;
    iov[cnt++] = {&req, sizeof(req)};
    if (dlen > 0)
        iov[cnt++] = {const_cast<uint8_t*>(data), static_cast<size_t>(dlen)};
    return writev_full(fd, iov, cnt);
}

bool allocate_zeroed(std::vector<uint8_t>& buf, int size) {
    try {
        buf.assign(static_cast<size_t>(size), 0);
        return true;
    } catch (const std::bad_alloc&) {
        std::printf("no meory!%d\n", size);
        return false;
    }
}

// The name the maintain file was opened under, for a reason given with it.
std::string name_of(int fd) {
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = ::readlink(link, path, sizeof(path) - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("the maintain file");
}

// Prints the file and the system's reason on standard error and notes the reason for the
// run's account; gives the line without the program's name, for a failure's message.
std::string report_maintain_failure(const std::string& name, int error) {
    report_file_reason(name.c_str(), std::strerror(error));
    note_failure_errno(error);
    return name + ": " + std::strerror(error);
}

// A reply the driver did not give: the classic tool says nothing, so the reason is all the
// operator gets.
std::string report_reply_failure(int fd, int error) {
    return report_maintain_failure(name_of(fd), error);
}

// A read request the driver refused ends the process. The classic system error report's text
// ends in a line break, so the reason it prints stands on a line of its own, after a colon with
// nothing before it: the file and the reason follow on a line that names them, and that line is
// the failure's message.
[[noreturn]] void end_read_request(const std::string& path, int error, const char* classic) {
    errno = error;
    std::perror(classic);
    note_failure_message(report_maintain_failure(path, error));
    end_process(255, failure_code::flash_io);
}

} // namespace

int deliver_reply(const uint8_t* data, int data_bytes, const char* out_bin_fname,
                  uint8_t* out_buf) {
    if (out_bin_fname != nullptr) {
        if (write_to_file(data, data_bytes, out_bin_fname) != data_bytes)
            return -5;
        std::printf("out to: %s\n", out_bin_fname);
    }
    if (out_buf != nullptr)
        std::memcpy(out_buf, data, static_cast<size_t>(data_bytes));
    return data_bytes;
}

int take_reply(int fd, FLASH_PART partion, uint8_t* buf, int max_data, const char* out_bin_fname,
               uint8_t* out_buf) {
    if (read_file_full(fd, buf, REPLY_HDR_SZ) < 0) {
        note_failure_message(report_reply_failure(fd, errno));
        end_process(255, failure_code::flash_io);
    }

    maintain_reply reply;
    std::memcpy(&reply, buf, sizeof(reply));
    // The buffer, and every caller's buffer, has room for the partition's request size only.
    if (reply.data_bytes < 0 || reply.data_bytes > max_data) {
        std::printf("bad reply: %d data bytes for partition %d, at most %d expected\n",
                    reply.data_bytes, static_cast<int>(partion), max_data);
        return -5;
    }

    uint8_t* data = buf + REPLY_HDR_SZ;
    const int got = read_file_full(fd, data, reply.data_bytes);
    if (got < 0) {
        report_reply_failure(fd, errno);
        return got;
    }
    // A reply that ends before the data its header counts would hand out zeros in place of the
    // missing bytes: a record that lost its part number, an image that lost its tail.
    if (got < reply.data_bytes) {
        std::printf("short reply: %d of %d data bytes for partition %d\n", got, reply.data_bytes,
                    static_cast<int>(partion));
        return -5;
    }
    if (got == 0)
        return 0;
    return deliver_reply(data, reply.data_bytes, out_bin_fname, out_buf);
}

namespace {

int channel_write(eth_dev* eth_dev, FLASH_PART partion, const uint8_t* data, int dlen) {
    if (eth_dev == nullptr) {
        std::printf("eth_dev is null!\n");
        return -22;
    }
    if (!partion_in_range(partion))
        return -22;
    if (dlen < 0 || dlen > INT_MAX - REQ_HDR_SZ || (dlen > 0 && data == nullptr))
        return -22;

    std::fputs("writing flash....", stdout);
    std::fflush(stdout);

    const std::string path = maintain_path(eth_dev);
    if (trace2())
        std::printf("[%s][%s]\n", eth_dev->name, path.c_str());
    unique_fd fd(open_maintain(path));
    if (!fd.valid())
        return -5;
    maintain_lock lock(fd.get(), lock_wait::block);

    maintain_req req = {MAINTAIN_MAGIC, MT_WRITE_FLASH, partion, dlen, 0};
    if (::lseek(fd.get(), 0, SEEK_SET) < 0) {
        std::perror("lsseek\n");
        return -5;
    }
    if (!send_write_request(fd.get(), req, data, dlen)) {
        const int error = errno;
        std::printf(" Faild\n");
        // The classic line gives no reason; the operator needs the driver's.
        report_file_reason(path.c_str(), std::strerror(error));
        note_failure_errno(error);
        return -5;
    }
    std::printf(" Done\n");
    lock.release();
    return 0;
}

int channel_read(eth_dev* eth_dev, FLASH_PART partion, const char* out_bin_fname,
                 uint8_t* out_buf) {
    if (!partion_in_range(partion))
        return -22;
    if (eth_dev == nullptr)
        return -22;

    const int max_data = partion_max_sz(partion);
    const int buf_sz = max_data + REPLY_HDR_SZ;

    const std::string path = maintain_path(eth_dev);
    unique_fd fd(open_maintain(path));
    if (!fd.valid())
        return -5;
    maintain_lock lock(fd.get(), lock_wait::poll);

    std::vector<uint8_t> buf;
    if (!allocate_zeroed(buf, buf_sz))
        return -12;

    const maintain_req req = {MAINTAIN_MAGIC, MT_READ_FLASH, partion, 0, buf_sz};
    std::memcpy(buf.data(), &req, sizeof(req));
    if (write_file_full(fd.get(), buf.data(), REQ_HDR_SZ) != REQ_HDR_SZ)
        end_read_request(path, errno, "send req faild!\n");
    if (::lseek(fd.get(), 0, SEEK_SET) < 0)
        end_read_request(path, errno, "lsseek\n");
    const int got = take_reply(fd.get(), partion, buf.data(), max_data, out_bin_fname, out_buf);
    lock.release();
    return got;
}

class maintain_channel final : public flash_backend {
  public:
    int read(eth_dev* port, FLASH_PART partion, const char* out_bin_fname,
             uint8_t* out_buf) override {
        return channel_read(port, partion, out_bin_fname, out_buf);
    }
    int write(eth_dev* port, FLASH_PART partion, const uint8_t* data, int dlen) override {
        return channel_write(port, partion, data, dlen);
    }
};

} // namespace

flash_backend& driver_channel() {
    static maintain_channel channel;
    return channel;
}
