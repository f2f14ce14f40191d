/*
 * Moves the run's messages off standard output for --json and keeps the original descriptor for
 * the final document. divert_messages duplicates fd 1 aside, points fd 1 at standard error and
 * swaps the stdio stream stdout for an unbuffered cookie stream. Every write through that stream
 * passes through write_message, which tracks the current and last lines before forwarding the
 * bytes to standard error. restore_output must come last: it closes the cookie stream, writes the
 * document to the kept descriptor and returns fd 1 to it.
 */
#include "json/json_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "base/file_io.h"

namespace {

// The single diversion's saved descriptor and streams; messages doubles as the "diverted" flag.
struct diversion {
    int kept_stdout = -1;
    FILE* original = nullptr;
    FILE* messages = nullptr;
    std::string line;      // the line being printed
    std::string last_line; // the last complete non-empty line
};

diversion state;

// A line end moves a non-empty line into last_line, so blank lines leave the previous one in
// place; e.g. "a\n\nb" leaves last_line "a" and line "b".
void note_text(const char* data, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        if (data[i] != '\n') {
            state.line += data[i];
            continue;
        }
        if (!state.line.empty())
            state.last_line.swap(state.line);
        state.line.clear();
    }
}

// Returning -1 on a failed write makes the cookie stream report the error to its caller.
ssize_t write_message(void*, const char* data, size_t len) {
    note_text(data, len);
    return write_text(STDERR_FILENO, std::string_view(data, len)).failed ? -1
                                                                       : static_cast<ssize_t>(len);
}

} // namespace

bool divert_messages() {
    if (state.messages != nullptr)
        return true;
    // Flushed first so output already buffered reaches the real standard output, not the diverted
    // one.
    std::fflush(stdout);
    // Minimum descriptor 3 keeps the copy clear of 0 to 2; close-on-exec keeps it out of child
    // processes.
    const int kept = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (kept < 0)
        return false;
    const cookie_io_functions_t io = {nullptr, write_message, nullptr, nullptr};
    FILE* messages = ::fopencookie(nullptr, "w", io);
    if (messages == nullptr || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        if (messages != nullptr)
            std::fclose(messages);
        ::close(kept);
        return false;
    }
    // Unbuffered, so that the messages and the system error reports keep their order.
    std::setvbuf(messages, nullptr, _IONBF, 0);
    state.kept_stdout = kept;
    state.original = stdout;
    state.messages = messages;
    state.line.clear();
    state.last_line.clear();
    stdout = messages;
    return true;
}

std::string last_message_line() {
    return state.line.empty() ? state.last_line : state.line;
}

void forget_message_lines() {
    state.line.clear();
    state.last_line.clear();
}

int restore_output(const std::string& document) {
    if (state.messages == nullptr)
        return 0;
    // Flushed while stdout is still the cookie stream, so pending message text goes to standard
    // error.
    std::fflush(stdout);
    stdout = state.original;
    std::fclose(state.messages);
    state.messages = nullptr;
    int error = 0;
    if (!document.empty()) {
        // Cleared so any errno left by earlier calls is not taken for this write's.
        errno = 0;
        // A file that takes nothing sets no errno; it is still a failed write.
        if (write_text(state.kept_stdout, document + "\n").failed)
            error = errno != 0 ? errno : EIO;
    }
    ::dup2(state.kept_stdout, STDOUT_FILENO);
    ::close(state.kept_stdout);
    state.kept_stdout = -1;
    return error;
}
