/*
 * Starts programs with posix_spawn and reaps them with wait4. Their standard streams come from
 * /dev/null or a descriptor the caller gives. spawn records a monotonic start time, and reap turns
 * the wait status and rusage into wall time, CPU time and maxrss. run_captured sends the output to
 * an unlinked temporary file and reads it back afterwards. run_measured puts a launcher between
 * the benchmark and the program and parses the one-line report the launcher writes to descriptor
 * 3. The mount helpers make / private in a new namespace and hold bind mounts over sysfs until the
 * sysfs_cover object is destroyed.
 */
#include "proc_run.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

extern char** environ;

namespace bench {
namespace {

std::runtime_error sys_error(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

int dev_null() {
    // The descriptor is opened once, on the first call, and kept for the life of the process.
    // O_CLOEXEC keeps it out of children except through the dup2 actions in start. If the open
    // fails, the static keeps -1 and every call throws.
    static const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        throw sys_error("/dev/null");
    return fd;
}

double seconds(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

int status_of(int wstatus) {
    if (WIFEXITED(wstatus))
        return WEXITSTATUS(wstatus);
    // A program killed by signal 9 reports 137, the same value a shell would give.
    return WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus) : -1;
}

// posix_spawn with the given descriptors as 0, 1, 2 (and, when extra_fd >= 0, as 3).
pid_t start(const argv_t& argv, int in_fd, int out_fd, int err_fd, int extra_fd = -1) {
    // The vector borrows the strings' buffers, so argv must outlive posix_spawn. argv[0] is both
    // the path that is executed and the program's name, with no PATH search.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The dup2 actions run in the child before exec. The new descriptors 0 to 3 lose
    // close-on-exec, while the O_CLOEXEC originals are closed.
    posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
    if (extra_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, extra_fd, 3);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        // posix_spawn returns its error number instead of setting errno, so errno is set here for
        // sys_error's message.
        errno = rc;
        throw sys_error("spawn " + argv[0]);
    }
    return pid;
}

int wait_for(pid_t pid, rusage* ru) {
    int wstatus = 0;
    // A signal that interrupts wait4 is retried, so the child is always reaped or an error is
    // thrown.
    while (::wait4(pid, &wstatus, 0, ru) < 0) {
        if (errno != EINTR)
            throw sys_error("wait4");
    }
    return status_of(wstatus);
}

} // namespace

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

child spawn(const argv_t& argv, int out_fd) {
    const int null = dev_null();
    child c;
    // The time is taken before the spawn, so wall_s includes the cost of starting the process.
    c.start_s = now_s();
    c.pid = start(argv, null, out_fd >= 0 ? out_fd : null, null);
    return c;
}

run_stats reap(const child& c) {
    rusage ru = {};
    run_stats s;
    s.status = wait_for(c.pid, &ru);
    s.wall_s = now_s() - c.start_s;
    s.cpu_s = seconds(ru.ru_utime) + seconds(ru.ru_stime);
    s.maxrss_kib = ru.ru_maxrss;
    return s;
}

captured run_captured(const argv_t& argv) {
    char path[] = "/tmp/qx-bench-out.XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        throw sys_error("mkstemp");
    ::unlink(path);
    captured c;
    // The child's copy of fd shares the file offset, which is left at the end of its output. The
    // seek back to 0 is needed to read the output.
    c.status = run(argv, fd).status;
    ::lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        c.out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return c;
}

run_stats run_measured(const std::string& launcher, const argv_t& argv) {
    int report[2];
    // With O_CLOEXEC, only the copy duplicated to descriptor 3 reaches the launcher.
    if (::pipe2(report, O_CLOEXEC) != 0)
        throw sys_error("pipe");
    argv_t full = {launcher};
    full.insert(full.end(), argv.begin(), argv.end());
    const int null = dev_null();
    const pid_t pid = start(full, null, null, null, report[1]);
    ::close(report[1]);
    // At most 127 bytes are read into the zeroed buffer, so the text stays terminated for sscanf.
    char line[128] = {};
    size_t got = 0;
    ssize_t n;
    while (got < sizeof line - 1 && (n = ::read(report[0], line + got, sizeof line - 1 - got)) > 0)
        got += static_cast<size_t>(n);
    ::close(report[0]);
    // The launcher's own exit status is ignored; the program's status comes from the report.
    // wall_s stays 0.
    wait_for(pid, nullptr);

    run_stats s;
    long user_us = 0, sys_us = 0;
    if (std::sscanf(line, "%d %ld %ld %ld", &s.status, &s.maxrss_kib, &user_us, &sys_us) != 4)
        throw std::runtime_error("no report from " + launcher);
    // For example, 1500 user plus 2500 system microseconds give 0.004 s.
    s.cpu_s = static_cast<double>(user_us + sys_us) * 1e-6;
    return s;
}

void enter_private_mount_namespace() {
    if (::unshare(CLONE_NEWNS) != 0)
        throw sys_error("unshare(CLONE_NEWNS)");
    // Making / private recursively stops the binds below from propagating back to the parent
    // namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        throw sys_error("make / private");
}

sysfs_cover::sysfs_cover(const std::string& sim_mount) {
    // A machine without a PCI bus has no drivers directory to cover: cover /sys/bus instead.
    const bool has_pci = ::access("/sys/bus/pci/drivers", F_OK) == 0;
    const std::pair<std::string, std::string> binds[] = {
        {sim_mount + (has_pci ? "/bus/pci/drivers" : "/bus"),
         has_pci ? "/sys/bus/pci/drivers" : "/sys/bus"},
        {sim_mount + "/class/net", "/sys/class/net"}};
    for (const auto& [from, to] : binds) {
        if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            // The error is built before release, whose umount2 calls may change errno.
            const auto err = sys_error("bind " + from + " over " + to);
            release();
            throw err;
        }
        // A target is recorded only after its bind succeeds, so release on failure undoes only
        // mounts that exist.
        targets_.push_back(to);
    }
}

sysfs_cover::~sysfs_cover() {
    release();
}

void sysfs_cover::release() {
    // Mounts are detached lazily in reverse order, and failures are ignored.
    for (auto it = targets_.rbegin(); it != targets_.rend(); ++it)
        ::umount2(it->c_str(), MNT_DETACH);
    targets_.clear();
}

} // namespace bench
