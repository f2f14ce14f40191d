#pragma once

// The live lines of --progress: one per running pass, with its port, its stage and the time
// since it started, drawn on standard error when that is a terminal and redrawn in place.
// Cleared before anything else is printed and at the end, so that none of it stays on the
// screen or reaches a log.

#include <chrono>
#include <string>
#include <vector>

#include "base/pass_stage.h"

struct progress_row {
    std::string port; // "eth1 port0"
    pass_stage stage = pass_stage::starting;
    std::chrono::steady_clock::time_point started;
};

class pass_progress {
  public:
    // Draws nothing unless asked for and standard error is a terminal.
    explicit pass_progress(bool asked);
    ~pass_progress();
    pass_progress(const pass_progress&) = delete;
    pass_progress& operator=(const pass_progress&) = delete;

    bool on() const { return on_; }
    void draw(const std::vector<progress_row>& rows);
    // Removes the lines drawn; the cursor is back where the first one began.
    void clear();

  private:
    bool on_ = false;
    int lines_ = 0;
};

// "eth1 port0  writing firmware  2.4s"
std::string progress_line(const progress_row& row, std::chrono::steady_clock::time_point now);
