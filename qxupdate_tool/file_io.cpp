// Whole-buffer transfers on open files, and the dump / image output file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "file_guard.h"
#include "maintain.h"

namespace {
// Reply data arrives in pieces no larger than one page of the driver's file.
constexpr int READ_PIECE = 4096;
} // namespace

int read_file_full(int fd, uint8_t* buf, int bflen) {
    int done = 0;
    while (done < bflen) {
        const int want = bflen - done < READ_PIECE ? bflen - done : READ_PIECE;
        const ssize_t got = ::read(fd, buf + done, static_cast<size_t>(want));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -5;
        }
        if (got == 0)
            break;
        done += static_cast<int>(got);
    }
    return done;
}

int write_file_full(int fd, const uint8_t* buf, int len) {
    if (len < 0)
        return -22;
    int done = 0;
    while (done < len) {
        const ssize_t put = ::write(fd, buf + done, static_cast<size_t>(len - done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return -5;
        }
        // A file that takes nothing would otherwise be retried for ever.
        if (put == 0)
            return -5;
        done += static_cast<int>(put);
    }
    return len;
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
