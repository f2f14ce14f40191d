// Descriptors, whole-span transfers and whole files.
#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

unique_fd::~unique_fd() {
    if (fd_ >= 0)
        ::close(fd_);
}

int unique_fd::close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 ? 0 : ::close(fd);
}

io_result read_all(int fd, std::span<uint8_t> buf, size_t piece) {
    io_result r;
    while (r.done < buf.size()) {
        const size_t want = std::min(buf.size() - r.done, piece);
        const ssize_t got = ::read(fd, buf.data() + r.done, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            r.failed = true;
            break;
        }
        if (got == 0)
            break;
        r.done += static_cast<size_t>(got);
    }
    return r;
}

io_result write_all(int fd, std::span<const uint8_t> buf) {
    io_result r;
    while (r.done < buf.size()) {
        const ssize_t put = ::write(fd, buf.data() + r.done, buf.size() - r.done);
        if (put < 0 && errno == EINTR)
            continue;
        // A file that takes nothing would otherwise be retried for ever.
        if (put <= 0) {
            r.failed = true;
            break;
        }
        r.done += static_cast<size_t>(put);
    }
    return r;
}

namespace {
// Reply data arrives in pieces no larger than one page of the driver's file.
constexpr size_t READ_PIECE = 4096;
} // namespace

int read_file_full(int fd, uint8_t* buf, int bflen) {
    if (bflen <= 0)
        return 0;
    const io_result r = read_all(fd, {buf, static_cast<size_t>(bflen)}, READ_PIECE);
    return r.failed ? -5 : static_cast<int>(r.done);
}

int write_file_full(int fd, const uint8_t* buf, int len) {
    if (len < 0)
        return -22;
    const io_result r = write_all(fd, {buf, static_cast<size_t>(len)});
    return r.failed ? -5 : len;
}

int write_to_file(const uint8_t* buf, int buflen, const char* fname) {
    unique_fd fd(::open(fname, O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (!fd.valid()) {
        std::perror("save faild!\n");
        return -5;
    }
    const int written = write_file_full(fd.get(), buf, buflen);
    // Some file systems report a full disk only when the file is closed.
    if (written != buflen || fd.close() != 0) {
        std::perror("save faild!\n");
        return -5;
    }
    return written;
}

namespace {

// The size fstat reports; 0 when it cannot be taken. Lengths are 32-bit signed everywhere
// downstream, so larger files count as unreadable.
size_t file_size(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size > INT_MAX)
        return 0;
    return static_cast<size_t>(st.st_size);
}

// Reads until `want` bytes are in or the file ends; sysfs reports a size (a page) larger than an
// attribute's text, so the end of the file comes first there. A read error part-way gives
// nothing: what came before it is not the file.
size_t read_up_to(int fd, uint8_t* buf, size_t want) {
    const io_result r = read_all(fd, {buf, want});
    return r.failed ? 0 : r.done;
}

} // namespace

// The result holds only what was read.
std::optional<std::vector<uint8_t>> read_file(const char* fname) {
    unique_fd file(open(fname, O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return std::nullopt;
    const size_t size = file_size(file.get());
    if (size == 0)
        return std::nullopt;
    std::vector<uint8_t> data(size);
    const size_t got = read_up_to(file.get(), data.data(), size);
    if (got == 0)
        return std::nullopt;
    data.resize(got);
    return data;
}

size_t read_file_into(const char* fname, uint8_t* buf, size_t room, size_t* size) {
    *size = 0;
    unique_fd file(open(fname, O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return 0;
    *size = file_size(file.get());
    return read_up_to(file.get(), buf, *size < room ? *size : room);
}

namespace {

// The buffer is not terminated; the number ends at the first character that is not a digit of
// the base, normally the attribute's line break.
uint32_t read_file_number(const char* fname, int base) {
    auto data = read_file(fname);
    if (!data)
        return 0xFFFFFFFF;
    const std::string text(data->begin(), data->end());
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, base));
}

} // namespace

uint32_t read_file_int(const char* fname) {
    return read_file_number(fname, 10);
}

uint32_t read_file_hex(const char* fname) {
    return read_file_number(fname, 16);
}
