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

} // namespace

// sysfs reports a size (a page) larger than an attribute's text, so reading stops at the end of
// the file as well as at the reported size; the result holds only what was read.
std::optional<std::vector<uint8_t>> read_file(const char* fname) {
    fd_guard file{open(fname, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        return std::nullopt;
    struct stat st;
    if (fstat(file.fd, &st) != 0)
        return std::nullopt;
    // Lengths are 32-bit signed everywhere downstream.
    if (st.st_size <= 0 || st.st_size > INT_MAX)
        return std::nullopt;

    std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = read(file.fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got == 0)
        return std::nullopt;
    data.resize(got);
    return data;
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
