#include "base/exit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

void end_process(int status) {
    std::fflush(stdout);
    throw process_exit{status};
}

bool stdout_fully_written(int& error) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    error = flushed ? 0 : errno;
    // A write that failed earlier, when the buffer filled, leaves only the stream's mark.
    const bool written = flushed && !std::ferror(stdout);
    std::clearerr(stdout);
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
