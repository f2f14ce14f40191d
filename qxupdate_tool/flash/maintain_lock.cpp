#include "flash/maintain_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "base/exit.h"
#include "base/failure.h"
#include "base/stop_signals.h"
#include "flash/maintain.h"

namespace {

std::optional<lock_holder> gave_up_on;

struct flock whole_file(short type) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    return fl;
}

// A polling reader sleeps between attempts so that waiting for a long write does not keep a
// core busy for a minute. The pause starts at 1 ms, so a short wait ends promptly, and doubles
// up to 16 ms, so a long one costs some sixty wake-ups a second instead of a thousand.
constexpr long FIRST_PAUSE_MS = 1;
constexpr long LONGEST_PAUSE_MS = 16;

long pause_between_attempts(long pause_ms) {
    const timespec pause = {0, pause_ms * 1000 * 1000};
    nanosleep(&pause, nullptr);
    return pause_ms * 2 > LONGEST_PAUSE_MS ? LONGEST_PAUSE_MS : pause_ms * 2;
}

// The name the file was opened under, for the operator; the descriptor is all the lock has.
std::string path_of(int fd) {
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = readlink(link, path, sizeof(path) - 1);
    if (n <= 0)
        return "the maintain file";
    return std::string(path, static_cast<size_t>(n));
}

// Names the process holding the lock on standard error (standard output keeps its classic
// messages); a holder that makes the request give up is kept for the run's account.
// False when nobody holds it any more.
bool report_lock_holder(int fd, bool giving_up) {
    const char* what = giving_up ? "" : ", waiting for it";
    struct flock fl = whole_file(F_WRLCK);
    if (fcntl(fd, F_GETLK, &fl) != 0 || fl.l_type == F_UNLCK)
        return false;
    const std::string path = path_of(fd);
    // A lock taken through an open file description, or by a process in another PID namespace,
    // has no pid here.
    if (fl.l_pid <= 0) {
        std::fprintf(stderr, "%s is locked by another process%s\n", path.c_str(), what);
        if (giving_up)
            gave_up_on = lock_holder{};
        return true;
    }
    const std::string command = process_command(fl.l_pid);
    std::fprintf(stderr, "%s is locked by pid %ld (%s)%s\n", path.c_str(),
                 static_cast<long>(fl.l_pid), command.empty() ? "?" : command.c_str(), what);
    if (giving_up)
        gave_up_on = lock_holder{static_cast<long>(fl.l_pid), command};
    return true;
}

bool try_lock(int fd) {
    struct flock fl = whole_file(F_WRLCK);
    return fcntl(fd, F_SETLK, &fl) == 0;
}

} // namespace

maintain_lock::maintain_lock(int fd, lock_wait wait) : fd_(fd) {
    const time_t start = std::time(nullptr);
    if (try_lock(fd_))
        return;
    // Reads and writes alike say at the start of a wait who they wait for: a read may poll for
    // a minute, and a silent minute looks like a hung tool.
    if (errno == EAGAIN || errno == EACCES)
        (void)report_lock_holder(fd_, false);
    long pause_ms = FIRST_PAUSE_MS;
    for (;;) {
        const time_t attempt = std::time(nullptr);
        struct flock fl = whole_file(F_WRLCK);
        if (fcntl(fd_, wait == lock_wait::block ? F_SETLKW : F_SETLK, &fl) == 0)
            return;
        // A polling read stops for a stop signal caught before the pass's first write.
        if (wait == lock_wait::poll)
            stop_if_caught("while waiting for the lock of the maintain file");
        if (attempt - start > FILE_RW_LOCK_TIME) {
            (void)report_lock_holder(fd_, true);
            std::printf("get lock timeout \n");
            end_process(1, failure_code::lock_timeout);
        }
        // A blocking request that was interrupted goes straight back to waiting; one that failed
        // for another reason (no lock records left, a deadlock report) would otherwise be
        // repeated without a pause for the whole minute.
        if (wait == lock_wait::poll || errno != EINTR)
            pause_ms = pause_between_attempts(pause_ms);
    }
}

bool maintain_lock::unlock() {
    held_ = false;
    struct flock fl = whole_file(F_UNLCK);
    if (fcntl(fd_, F_SETLK, &fl) == 0)
        return true;
    std::perror("fcntl");
    return false;
}

void maintain_lock::release() {
    if (held_ && !unlock())
        end_process(1);
}

maintain_lock::~maintain_lock() {
    if (held_)
        (void)unlock();
}

std::optional<lock_holder> lock_holder_given_up_on() {
    return gave_up_on;
}

void note_lock_holder_given_up_on(const lock_holder& holder) {
    gave_up_on = holder;
}

void forget_lock_holder() {
    gave_up_on.reset();
}

std::string process_command(long pid) {
    char name[64];
    std::snprintf(name, sizeof(name), "/proc/%ld/comm", pid);
    std::FILE* f = std::fopen(name, "re");
    if (f == nullptr)
        return {};
    char text[64] = {};
    const bool got = std::fgets(text, sizeof(text), f) != nullptr;
    std::fclose(f);
    if (!got)
        return {};
    std::string command(text);
    if (!command.empty() && command.back() == '\n')
        command.pop_back();
    return command;
}
