#pragma once

#include <string>
#include <utility>

// How an operator step (backup, read-back, saved record) went: done, or failed with the line
// that says why. The steps only report; the pass prints the line and ends the process with
// status 255, so these failures end the process in one place.
struct step_result {
    std::string failure; // without its line end; empty when the step was done

    bool ok() const { return failure.empty(); }
    static step_result done() { return {}; }
    static step_result failed(std::string why) { return {std::move(why)}; }
};
