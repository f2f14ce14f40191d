#pragma once

// Another process holding a file's whole-file write lock, as a concurrent run would: a child
// that takes the lock under a command name of its own and keeps it until released.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace qxtest {

class lock_holding_child {
  public:
    // Returns once the child holds the lock; throws when it could not take it.
    lock_holding_child(const std::string& path, const char* command) {
        int ready[2];
        if (pipe(ready) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("fork");
        if (pid_ == 0)
            hold(path, command, ready[1]);
        close(ready[1]);
        char answer = 0;
        const bool got = read(ready[0], &answer, 1) == 1;
        close(ready[0]);
        if (!got || answer != 'y') {
            release();
            throw std::runtime_error("the child could not lock " + path);
        }
    }
    ~lock_holding_child() { release(); }
    lock_holding_child(const lock_holding_child&) = delete;
    lock_holding_child& operator=(const lock_holding_child&) = delete;

    pid_t pid() const { return pid_; }

    // Ends the child; the kernel drops its lock with it.
    void release() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    // In the child: only calls that are safe after fork in a threaded process.
    [[noreturn]] static void hold(const std::string& path, const char* command, int ready) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        prctl(PR_SET_NAME, command);
        const int fd = open(path.c_str(), O_RDWR);
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        const char answer = fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
        (void)!write(ready, &answer, 1);
        for (;;)
            pause();
    }

    pid_t pid_ = -1;
};

} // namespace qxtest
