/*
 * Turns each settled request into one line of space-separated name=value fields and appends it to
 * a file. format_log_line builds the text alone; a request_log opens the file once in its
 * constructor, owns the descriptor until its destructor closes it, and add writes one whole line
 * per call under a mutex. With an empty path the descriptor stays -1 and add returns at once.
 */
#include "request_log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace ostnet_sim {

std::string format_log_line(const log_entry& e) {
    std::string line = e.ifname;
    auto field = [&line](const char* name, const std::string& value) {
        line += ' ';
        line += name;
        line += '=';
        line += value;
    };
    if (e.header) {
        const wire_request& h = *e.header;
        // A command code other than read or write prints as its number, e.g. 7 gives "cmd=7".
        std::string cmd = h.cmd == CMD_READ    ? "read"
                          : h.cmd == CMD_WRITE ? "write"
                                               : std::to_string(h.cmd);
        field("cmd", cmd);
        field("part", std::to_string(h.arg0));
        field("req_data_bytes", std::to_string(h.req_data_bytes));
        field("reply_bytes", std::to_string(h.reply_bytes));
    } else {
        // A header cut short still yields all four fields, as "-", so every line has the same
        // leading fields.
        for (const char* name : {"cmd", "part", "req_data_bytes", "reply_bytes"})
            field(name, "-");
    }
    field("outcome", e.outcome);
    // The optional fields appear only when set: data_bytes when it holds a value, reason when it
    // is not empty.
    if (e.data_bytes)
        field("data_bytes", std::to_string(*e.data_bytes));
    if (!e.reason.empty())
        field("reason", e.reason);
    field("start_ms", std::to_string(e.start_ms));
    field("end_ms", std::to_string(e.end_ms));
    return line;
}

request_log::request_log(const std::string& path) {
    if (path.empty())
        return;
    // The file is never truncated, so lines of a new run follow those already in it; a file
    // created here gets mode 0644.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw std::runtime_error("cannot open request log " + path + ": " + std::strerror(errno));
}

request_log::~request_log() {
    if (fd_ >= 0)
        ::close(fd_);
}

void request_log::add(const log_entry& entry) {
    if (fd_ < 0)
        return;
    std::string line = format_log_line(entry);
    line += '\n';
    // One write per line: O_APPEND keeps lines whole even when a reader tails the file. The
    // lock makes the order of the lines the order in which requests were settled.
    std::lock_guard hold(write_lock_);
    ssize_t n;
    do {
        // A write interrupted by a signal before writing anything is retried.
        n = ::write(fd_, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
}

} // namespace ostnet_sim
