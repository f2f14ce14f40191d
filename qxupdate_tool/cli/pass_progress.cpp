#include "cli/pass_progress.h"

#include <unistd.h>

#include <cstdio>

#include "base/file_io.h"

namespace {

// A terminal that went away takes the lines with it; the run goes on.
void put(const std::string& text) {
    (void)write_text(STDERR_FILENO, text);
}

} // namespace

pass_progress::pass_progress(bool asked) : on_(asked && ::isatty(STDERR_FILENO) == 1) {}

pass_progress::~pass_progress() {
    clear();
}

std::string progress_line(const progress_row& row, std::chrono::steady_clock::time_point now) {
    const auto tenths =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - row.started).count() / 100;
    char line[160];
    std::snprintf(line, sizeof line, "%s  %s  %lld.%llds", row.port.c_str(),
                  pass_stage_name(row.stage), static_cast<long long>(tenths / 10),
                  static_cast<long long>(tenths % 10));
    return line;
}

void pass_progress::draw(const std::vector<progress_row>& rows) {
    if (!on_)
        return;
    // One write for the whole block, so that the terminal never shows it half drawn.
    std::string block;
    if (lines_ > 0)
        block += "\r\033[" + std::to_string(lines_) + "A\033[J";
    const auto now = std::chrono::steady_clock::now();
    for (const progress_row& row : rows)
        block += progress_line(row, now) + "\n";
    lines_ = static_cast<int>(rows.size());
    put(block);
}

void pass_progress::clear() {
    if (!on_ || lines_ == 0)
        return;
    const std::string block = "\r\033[" + std::to_string(lines_) + "A\033[J";
    lines_ = 0;
    put(block);
}
