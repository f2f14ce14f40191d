#include "file_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <exception>

#include "exit.h"
#include "maintain.h"

unique_fd::~unique_fd() {
    if (fd_ >= 0)
        ::close(fd_);
}

int unique_fd::close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 ? 0 : ::close(fd);
}

namespace {

struct flock whole_file(short type) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    return fl;
}

// A polling reader sleeps between attempts so that waiting for a long write does not keep a
// core busy for a minute.
void pause_between_attempts() {
    const timespec one_ms = {0, 1000 * 1000};
    nanosleep(&one_ms, nullptr);
}

} // namespace

maintain_lock::maintain_lock(int fd, lock_wait wait) : fd_(fd) {
    const time_t start = std::time(nullptr);
    for (;;) {
        const time_t attempt = std::time(nullptr);
        struct flock fl = whole_file(F_WRLCK);
        if (fcntl(fd_, wait == lock_wait::block ? F_SETLKW : F_SETLK, &fl) == 0)
            return;
        if (attempt - start > FILE_RW_LOCK_TIME) {
            std::printf("get lock timeout \n");
            end_process(1);
        }
        if (wait == lock_wait::poll)
            pause_between_attempts();
    }
}

maintain_lock::~maintain_lock() noexcept(false) {
    struct flock fl = whole_file(F_UNLCK);
    if (fcntl(fd_, F_SETLK, &fl) == 0)
        return;
    std::perror("fcntl");
    // When the process is already ending for another failure, that status stands; closing the
    // file drops the lock anyway.
    if (std::uncaught_exceptions() == 0)
        end_process(1);
}
