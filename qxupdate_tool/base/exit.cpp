#include "base/exit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
// Why the flush of end_process failed, for the report at the end of the run: the stream keeps
// only a mark.
int end_flush_error = 0;
} // namespace

void flush_stdout() {
    if (std::fflush(stdout) != 0 && end_flush_error == 0)
        end_flush_error = errno;
}

void end_process(int status) {
    flush_stdout();
    throw process_exit{status};
}

bool stdout_fully_written(int& error) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    // A write that failed earlier, when the buffer filled, leaves only the stream's mark.
    error = flushed ? end_flush_error : errno;
    const bool written = flushed && !std::ferror(stdout);
    std::clearerr(stdout);
    end_flush_error = 0;
    return written;
}

int status_after_lost_output(int status, int error) {
    if (error != 0)
        std::fprintf(stderr, "qxupdate_tool: standard output could not be written: %s\n",
                     std::strerror(error));
    else
        std::fprintf(stderr, "qxupdate_tool: standard output could not be written\n");
    return status == 0 ? 255 : status;
}
