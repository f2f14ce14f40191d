#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace qxtest {

// A directory mounted over another one, inside the private mount namespace of one run.
struct bind_mount {
    std::string source;
    std::string target;
};

struct run_request {
    std::vector<std::string> argv; // argv[0] is the program path
    // When not empty the program runs in a private mount namespace with these mounted, in
    // order; the host's mounts are never touched.
    std::vector<bind_mount> mounts;
    // NAME=value entries added to (or replacing in) the test's own environment.
    std::vector<std::string> extra_env;
    std::string cwd; // empty: the test's working directory
    // Standard output on a raw pseudo-terminal instead of a pipe: the program then writes it
    // line by line, so what it printed before an abort is not lost in its buffer.
    bool stdout_on_terminal = false;
    // Standard error on a raw pseudo-terminal instead of a pipe (not together with the above).
    bool stderr_on_terminal = false;
    int timeout_seconds = 120; // the program is killed when it runs longer
    // Called with the program's pid once it has started, before its output is read (a test
    // that signals the program keeps the pid; it must not block).
    std::function<void(pid_t)> on_start;
    // When not 0, the reader closes standard output once that many bytes came, as
    // `| head -c N` does; later writes of the program meet a pipe without a reader.
    size_t stdout_read_limit = 0;
};

struct process_result {
    // Empty when the program was started; otherwise what failed before it could start (for
    // example "unshare: Operation not permitted").
    std::string setup_error;
    int setup_errno = 0;
    std::string out;
    std::string err;
    int exit_status = -1; // -1 when the program did not exit normally
    int term_signal = 0;  // the signal that ended it, 0 if none
    bool timed_out = false;

    bool started() const { return setup_error.empty(); }
    // The namespace or the mounts were refused for lack of privilege.
    bool namespaces_refused() const;
    std::string describe() const; // status, signal and both outputs, for failure messages
};

process_result run_tool(const run_request& request);

} // namespace qxtest
