#pragma once

#include <optional>
#include <string>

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
    // Releases the lock if release() did not: on the way out of a request that failed, where a
    // failed release is only reported (closing the file drops the lock anyway).
    ~maintain_lock();
    maintain_lock(const maintain_lock&) = delete;
    maintain_lock& operator=(const maintain_lock&) = delete;

    // Releases the lock at the end of a request; failing to ends the process with status 1.
    void release();

  private:
    bool unlock();

    int fd_;
    bool held_ = true;
};

// The process that held the lock when a request last gave up waiting for it: its pid (0 when
// the lock has no pid visible here) and command name (empty when unknown).
struct lock_holder {
    long pid = 0;
    std::string command;
};
std::optional<lock_holder> lock_holder_given_up_on();
// A wait for another lock of the card (the card lock) gave up on this holder.
void note_lock_holder_given_up_on(const lock_holder& holder);
// Back to the start-up state: no request has given up.
void forget_lock_holder();

// The command name of a process, as the kernel keeps it; empty when it cannot be read.
std::string process_command(long pid);
