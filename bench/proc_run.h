#pragma once

// Whole-process runs for the benchmarks: programs started with posix_spawn and reaped with wait4,
// timed on the monotonic clock, with the CPU time and peak memory the kernel accounts for them.

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

using argv_t = std::vector<std::string>;

struct run_stats {
    int status = -1;     // exit status, 128 + signal when killed
    double wall_s = 0;   // from before the spawn to after the reaping
    double cpu_s = 0;    // user + system time of the program
    long maxrss_kib = 0; // peak resident memory; meaningful from run_measured only
};

// A started program; its standard output goes to out_fd (or /dev/null when out_fd is -1), its
// standard input and error to /dev/null.
struct child {
    pid_t pid = -1;
    double start_s = 0;
};
child spawn(const argv_t& argv, int out_fd = -1);
run_stats reap(const child& c);

inline run_stats run(const argv_t& argv, int out_fd = -1) {
    return reap(spawn(argv, out_fd));
}

// The program's exit status and standard output, for checking a command before it is timed.
struct captured {
    int status = -1;
    std::string out;
};
captured run_captured(const argv_t& argv);

// Runs the program under the small static launcher `measure_child` so that ru_maxrss is the
// program's own peak (a program spawned straight from the benchmark would be charged with the
// benchmark's memory).
run_stats run_measured(const std::string& launcher, const argv_t& argv);

double now_s();

// Gives this process a mount namespace of its own, with / private, so that the mounts below are
// seen by it and its children only.
void enter_private_mount_namespace();

// The simulator's tree mounted over /sys/bus/pci/drivers and /sys/class/net for as long as the
// object lives.
class sysfs_cover {
  public:
    explicit sysfs_cover(const std::string& sim_mount);
    ~sysfs_cover();
    sysfs_cover(const sysfs_cover&) = delete;
    sysfs_cover& operator=(const sysfs_cover&) = delete;

  private:
    void release();
    std::vector<std::string> targets_;
};

} // namespace bench
