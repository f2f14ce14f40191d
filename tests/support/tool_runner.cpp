/*
 * Starts a program in a forked child with its standard output and error on pipes or on a raw
 * pseudo-terminal, optionally inside a private mount namespace with bind mounts, and gathers its
 * outputs and its exit status or signal into a process_result. run_tool builds the argument and
 * environment vectors before fork, so the child only resets signals, redirects descriptors, sets
 * up mounts and the working directory, and then execs. A close-on-exec report pipe tells the
 * parent how far the child got: reading a whole setup_failure means setup failed, and end of file
 * means exec succeeded. The parent then reads both outputs under one deadline, reaps the child
 * and, for --json runs of qxupdate_tool, checks the printed document against a schema.
 */
#include "tool_runner.h"

#include "exec_wrapper.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

// The inherited environment, which merged_environment copies before fork.
extern char** environ;

namespace qxtest {

namespace {

// Values start at 1, so a zero-filled setup_failure matches no stage; describe_failure sends
// STAGE_EXEC and any unknown value to its default message.
enum setup_stage : int {
    STAGE_UNSHARE = 1,
    STAGE_PRIVATE,
    STAGE_MOUNT,
    STAGE_CHDIR,
    STAGE_EXEC,
};

// What the child reports through the close-on-exec pipe when it cannot start the program.
struct setup_failure {
    int stage;
    // errno as it stood when the failing call returned.
    int err;
    // The row of req.mounts whose bind mount failed; 0 for every other stage.
    int index;
};

// Owns both ends of a pipe and closes whichever are still open on destruction; each close sets the
// end to -1, so a second close does nothing.
struct pipe_pair {
    int rd = -1;
    int wr = -1;
    ~pipe_pair() {
        close_rd();
        close_wr();
    }
    bool open() {
        int fds[2];
        // With O_CLOEXEC, only the copies dup2 makes on 0-2 reach the executed program; the report
        // pipe's write end closes at a successful exec, and that end of file is how the parent
        // learns exec worked.
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        rd = fds[0];
        wr = fds[1];
        return true;
    }
    void close_rd() {
        if (rd >= 0)
            close(rd);
        rd = -1;
    }
    void close_wr() {
        if (wr >= 0)
            close(wr);
        wr = -1;
    }
};

// Owns one descriptor; reset closes it and marks it -1, so calling it again or from the destructor
// does nothing more.
struct fd_holder {
    int fd = -1;
    ~fd_holder() { reset(); }
    void reset() {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

// A pseudo-terminal pair in raw mode (no line-end translation, no echo).
bool open_raw_terminal(fd_holder& master, fd_holder& slave) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of this process.
    master.fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master.fd < 0 || grantpt(master.fd) != 0 || unlockpt(master.fd) != 0)
        return false;
    char name[128];
    if (ptsname_r(master.fd, name, sizeof(name)) != 0)
        return false;
    // The slave is opened in the parent so the child can dup2 it onto its outputs; the parent
    // drops its own copy after fork, so reads on the master end once the child's copies close.
    slave.fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave.fd < 0)
        return false;
    termios tio;
    if (tcgetattr(slave.fd, &tio) != 0)
        return false;
    // Raw mode means no output translation, so each "\n" the program writes arrives as one byte
    // rather than as "\r\n".
    cfmakeraw(&tio);
    return tcsetattr(slave.fd, TCSANOW, &tio) == 0;
}

// Keeps each inherited entry whose name (the text before the first '=', or the whole entry when
// there is none) no extra entry names, then appends extra in order. Example: with PATH=/bin
// inherited and extra {"PATH=/x", "A=1"}, the result holds the other inherited entries, then
// PATH=/x, then A=1.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        const std::string key = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra)
            replaced = replaced || x.substr(0, x.find('=')) == key;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Pointers into the strings of texts, ended by nullptr as execve wants; texts must outlive the
// result and stay unchanged until exec.
std::vector<char*> c_vector(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// _exit rather than exit, so the child runs none of the atexit handlers or stdio flushes it copied
// from the parent; the result of write is ignored because the child exits either way.
[[noreturn]] void report_and_exit(int report_fd, int stage, int index) {
    const setup_failure f{stage, errno, index};
    [[maybe_unused]] ssize_t n = write(report_fd, &f, sizeof(f));
    _exit(127);
}

// Runs in the forked child: only async-signal-safe calls from here to exec.
[[noreturn]] void child_start(const run_request& req, char* const* argv, char* const* envp,
                              int out_fd, int err_fd, int report_fd) {
    auto fail = [report_fd](int stage, int index) { report_and_exit(report_fd, stage, index); };
    // An ignored signal and the signal mask outlive exec. A suite started in the background by
    // a non-interactive shell ignores SIGINT and SIGQUIT, under nohup SIGHUP, and the tool
    // rightly keeps a signal it was started to ignore ignored: the program starts as from an
    // interactive shell, whatever started the tests. A test that wants a signal ignored says
    // so in the command it runs (sh -c "trap '' CHLD; exec ...").
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    // sigaction fails on numbers that cannot be queried, and those are skipped.
    for (int signo = 1; signo < NSIG; ++signo) {
        struct sigaction current;
        if (sigaction(signo, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            sigaction(signo, &default_action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Standard input comes from /dev/null, so a program that reads it gets end of file at once; if
    // /dev/null cannot be opened, the inherited input stays.
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0)
        dup2(null_fd, STDIN_FILENO);
    // The copies dup2 makes carry no close-on-exec flag, so they alone among these descriptors
    // survive exec.
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);

    if (!req.mounts.empty()) {
        // Unsharing and then making / recursively private keeps the bind mounts below inside this
        // child's namespace instead of propagating them to the host.
        if (unshare(CLONE_NEWNS) != 0)
            fail(STAGE_UNSHARE, 0);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            fail(STAGE_PRIVATE, 0);
        // Mounts are made in request order, so a later one can cover an earlier target; the first
        // failure is reported with its index.
        for (size_t i = 0; i < req.mounts.size(); ++i) {
            if (mount(req.mounts[i].source.c_str(), req.mounts[i].target.c_str(), nullptr,
                      MS_BIND | MS_REC, nullptr) != 0)
                fail(STAGE_MOUNT, static_cast<int>(i));
        }
    }
    // chdir comes after the mounts, so cwd is resolved in the new mount view and may lie inside a
    // mounted directory.
    if (!req.cwd.empty() && chdir(req.cwd.c_str()) != 0)
        fail(STAGE_CHDIR, 0);
    // argv[0] is taken as a path with no PATH search; execve returns only on failure, with errno
    // set.
    execve(argv[0], argv, envp);
    report_and_exit(report_fd, STAGE_EXEC, 0);
}

// Names the failed step from the request the child was given, reading req.mounts at the index the
// child reported. Example: STAGE_CHDIR with ENOENT and cwd "/x" gives "chdir /x: No such file or
// directory".
std::string describe_failure(const run_request& req, const setup_failure& f) {
    std::string what;
    switch (f.stage) {
    case STAGE_UNSHARE:
        what = "unshare(CLONE_NEWNS)";
        break;
    case STAGE_PRIVATE:
        what = "making / private";
        break;
    case STAGE_MOUNT:
        what = "bind mount " + req.mounts[static_cast<size_t>(f.index)].source + " on " +
               req.mounts[static_cast<size_t>(f.index)].target;
        break;
    case STAGE_CHDIR:
        what = "chdir " + req.cwd;
        break;
    default:
        what = "exec " + req.argv[0];
        break;
    }
    return what + ": " + std::strerror(f.err);
}

// Reads both outputs until the child closes them or the time runs out. With a read limit,
// close_out is called once standard output brought that many bytes.
bool collect_output(int out_fd, int err_fd, process_result& res, int timeout_seconds,
                    size_t out_limit, const std::function<void()>& close_out) {
    // One deadline for the whole run, so repeated wakeups do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&res.out, &res.err};
    int open_count = 2;
    while (open_count > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // Returning false makes run_tool mark the run timed out and kill it.
        if (left <= 0)
            return false;
        const int ready = poll(fds, 2, static_cast<int>(left));
        // An interrupted poll is retried, with the time left recomputed on the next round.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        // Each ready stream gets one read of up to 4096 bytes per round, so neither stream can
        // starve the other.
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0)
                continue;
            char buf[4096];
            const ssize_t n = read(fds[k].fd, buf, sizeof(buf));
            if (n > 0) {
                sinks[k]->append(buf, static_cast<size_t>(n));
                // Example: with out_limit 10 and one read bringing 4096 bytes, res.out is cut to
                // 10 bytes and standard output is closed, so the program's later writes meet no
                // reader, while standard error is still read.
                if (k == 0 && out_limit > 0 && res.out.size() >= out_limit) {
                    res.out.resize(out_limit);
                    close_out();
                    // A negative fd makes poll ignore this entry from now on.
                    fds[k].fd = -1;
                    --open_count;
                }
            } else if (n == 0 || errno != EINTR) {
                // A terminal reports its closed far side as EIO.
                fds[k].fd = -1;
                --open_count;
            }
        }
    }
    // Both streams reached their end before the deadline.
    return true;
}

} // namespace

// True only for a run that did not start, failed with one of these errno values, and has a message
// that begins with neither exec nor chdir, the prefixes describe_failure gives those stages; a
// privilege error from execve or chdir therefore does not count as a refused namespace.
bool process_result::namespaces_refused() const {
    return !started() &&
           (setup_errno == EPERM || setup_errno == EACCES || setup_errno == ENOSYS ||
            setup_errno == EINVAL) &&
           setup_error.rfind("exec", 0) != 0 && setup_error.rfind("chdir", 0) != 0;
}

std::string process_result::describe() const {
    std::ostringstream s;
    if (!started())
        s << "not started: " << setup_error << "\n";
    s << "exit status " << exit_status << ", signal " << term_signal
      << (timed_out ? ", timed out" : "") << "\n--- stdout ---\n"
      << out << "--- stderr ---\n"
      << err << "---";
    return s.str();
}

namespace {

// The base name is the text after the last '/', or all of argv[0] when it has none, because npos +
// 1 wraps to 0.
bool asks_for_json(const std::vector<std::string>& argv) {
    const std::string base = argv.empty() ? std::string() : argv[0].substr(argv[0].rfind('/') + 1);
    return base == "qxupdate_tool" &&
           std::any_of(argv.begin() + 1, argv.end(),
                       [](const std::string& a) { return a == "--json" || a == "-json"; });
}

} // namespace

// Every document qxupdate_tool prints under --json must meet the published schema: the test that
// produced one that does not fails, naming the members at fault. A run cut short by the test
// (killed, timed out, its output closed early) may have printed no whole document.
void check_json_document(const run_request& req, const process_result& res) {
#ifdef QX_JSON_SCHEMA_FILE
    if (!asks_for_json(req.argv) || !res.started() || res.timed_out || res.term_signal == SIGKILL ||
        req.stdout_read_limit != 0 || req.stdout_on_terminal || res.out.empty())
        return;
    // mkstemp replaces the XXXXXX with a unique name and opens the file; path then names it for
    // the checker and for unlink.
    char path[] = "/tmp/qx-json-document.XXXXXX";
    const int fd = mkstemp(path);
    // A short write fails the test too; the file is closed and removed before the failure is
    // reported.
    if (fd < 0 || write(fd, res.out.data(), res.out.size()) != static_cast<ssize_t>(res.out.size())) {
        if (fd >= 0) {
            close(fd);
            unlink(path);
        }
        ADD_FAILURE() << "cannot keep the JSON document to check it: " << std::strerror(errno);
        return;
    }
    close(fd);
    run_request check;
    check.argv = {"/usr/bin/python3", QX_JSON_SCHEMA_CHECKER, QX_JSON_SCHEMA_FILE, path};
    // The checker goes through run_tool itself; its argv[0] has the base name python3, so the
    // nested check_json_document returns at once.
    const process_result checked = run_tool(check);
    unlink(path);
    // Any status other than 0 fails the test, including -1 when the checker was killed or never
    // started.
    if (checked.exit_status != 0)
        ADD_FAILURE() << "the JSON document does not meet " << QX_JSON_SCHEMA_FILE << ":\n"
                      << checked.out << checked.err << "--- document ---\n"
                      << res.out.substr(0, 4000);
#else
    (void)req;
    (void)res;
#endif
}

process_result run_tool(const run_request& req) {
    process_result res;
    // args, env and the pointer vectors live until the function returns, so the pointers the child
    // passes to execve stay valid.
    std::vector<std::string> args = wrapped_argv(req.argv);
    std::vector<std::string> env = merged_environment(req.extra_env);
    std::vector<char*> argv = c_vector(args);
    std::vector<char*> envp = c_vector(env);

    pipe_pair out, err, report;
    fd_holder term_master, term_slave;
    // The chain stops at the first failing step, and errno then holds that step's error for the
    // message below.
    const bool prepared = !args.empty() && out.open() && err.open() && report.open() &&
                          (!(req.stdout_on_terminal || req.stderr_on_terminal) ||
                           open_raw_terminal(term_master, term_slave));
    if (!prepared) {
        res.setup_error = std::string("cannot prepare the run: ") + std::strerror(errno);
        res.setup_errno = errno;
        return res;
    }
    // Each output goes either to the terminal slave or to its own pipe; the parent reads from the
    // matching master or read end.
    const int child_out = req.stdout_on_terminal ? term_slave.fd : out.wr;
    const int parent_out = req.stdout_on_terminal ? term_master.fd : out.rd;
    const int child_err = req.stderr_on_terminal ? term_slave.fd : err.wr;
    const int parent_err = req.stderr_on_terminal ? term_master.fd : err.rd;

    const pid_t pid = fork();
    if (pid < 0) {
        res.setup_error = std::string("fork: ") + std::strerror(errno);
        res.setup_errno = errno;
        return res;
    }
    if (pid == 0)
        child_start(req, argv.data(), envp.data(), child_out, child_err, report.wr);

    // The parent must drop its write ends and the slave. Otherwise its reads would never see end
    // of file, and the report read would block even after a successful exec.
    out.close_wr();
    err.close_wr();
    report.close_wr();
    term_slave.reset();

    setup_failure failure{};
    ssize_t n;
    do {
        n = read(report.rd, &failure, sizeof(failure));
    } while (n < 0 && errno == EINTR);
    // A whole struct means setup failed. End of file, at exec or when the child dies before
    // writing, counts as started.
    const bool setup_failed = n == static_cast<ssize_t>(sizeof(failure));

    // on_start sees only a program that started, and it sees it before any output is read.
    if (!setup_failed && req.on_start)
        req.on_start(pid);
    // Closing the parent's reading side is what makes the program's later writes meet no reader.
    auto close_out = [&] {
        if (req.stdout_on_terminal)
            term_master.reset();
        else
            out.close_rd();
    };
    // A failure of collect_output, whether from the deadline or a poll error, is recorded as a
    // timeout and the child is killed so that waitpid below returns.
    if (!setup_failed && !collect_output(parent_out, parent_err, res, req.timeout_seconds,
                                         req.stdout_read_limit, close_out)) {
        res.timed_out = true;
        kill(pid, SIGKILL);
    }

    int wstatus = 0;
    // The child is reaped on every path, including a failed setup, and waitpid is retried when a
    // signal interrupts it.
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // After a failed setup, exit_status stays -1 and term_signal stays 0.
    if (setup_failed) {
        res.setup_error = describe_failure(req, failure);
        res.setup_errno = failure.err;
        return res;
    }
    if (WIFEXITED(wstatus))
        res.exit_status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        res.term_signal = WTERMSIG(wstatus);
    check_json_document(req, res);
    return res;
}

} // namespace qxtest
