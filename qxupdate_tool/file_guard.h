#pragma once

// Owners for the two resources a flash request holds: the open maintain file and its lock.
// Both are released on every way out of a request, early returns and ended processes included.

// One open file descriptor, closed when the owner goes.
class unique_fd {
  public:
    explicit unique_fd(int fd) : fd_(fd) {}
    ~unique_fd();
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now so that the caller sees the result; the owner then holds nothing.
    int close();

  private:
    int fd_;
};

// How a request waits for another process's lock: writes block until it is free, reads poll
// and give up (ending the process) after FILE_RW_LOCK_TIME seconds.
enum class lock_wait { block, poll };

// Exclusive whole-file record lock on the maintain file, held for one request. Failing to take
// it within the time limit ends the process with status 1, and so does failing to release it.
class maintain_lock {
  public:
    maintain_lock(int fd, lock_wait wait);
    ~maintain_lock() noexcept(false);
    maintain_lock(const maintain_lock&) = delete;
    maintain_lock& operator=(const maintain_lock&) = delete;

  private:
    int fd_;
};
