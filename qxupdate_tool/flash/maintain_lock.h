#pragma once

// The lock a flash request holds on the maintain file, released on every way out of the request,
// early returns and ended processes included.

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
