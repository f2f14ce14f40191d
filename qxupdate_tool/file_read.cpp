// Whole-file reads, for sysfs attributes and for the image files named on the command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "discovery.h"

namespace {

struct fd_guard {
    int fd;
    ~fd_guard() {
        if (fd >= 0)
            close(fd);
    }
};

// Reads until `want` bytes are in or the file ends; sysfs reports a size (a page) larger than an
// attribute's text, so the end of the file comes first there.
size_t read_fd(int fd, uint8_t* buf, size_t want) {
    size_t got = 0;
    while (got < want) {
        const ssize_t n = read(fd, buf + got, want - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// The size fstat reports; 0 when it cannot be taken. Lengths are 32-bit signed everywhere
// downstream, so larger files count as unreadable.
size_t file_size(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size > INT_MAX)
        return 0;
    return static_cast<size_t>(st.st_size);
}

} // namespace

// The result holds only what was read.
std::optional<std::vector<uint8_t>> read_file(const char* fname) {
    fd_guard file{open(fname, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        return std::nullopt;
    const size_t size = file_size(file.fd);
    if (size == 0)
        return std::nullopt;
    std::vector<uint8_t> data(size);
    const size_t got = read_fd(file.fd, data.data(), size);
    if (got == 0)
        return std::nullopt;
    data.resize(got);
    return data;
}

size_t read_file_into(const char* fname, uint8_t* buf, size_t room, size_t* size) {
    *size = 0;
    fd_guard file{open(fname, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        return 0;
    *size = file_size(file.fd);
    return read_fd(file.fd, buf, *size < room ? *size : room);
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
