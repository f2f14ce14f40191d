#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/failure.h"

// How an operator step (backup, read-back, saved record) went: done, or failed with the line
// that says why. The steps only report; the pass prints the line and ends the process with
// status 255, so these failures end the process in one place.
struct step_result {
    std::string failure; // without its line end; empty when the step was done
    // The failure's class when the step tells it apart from the one its caller expects: a
    // backup that could not read the card is a flash failure, not an output one.
    std::optional<failure_code> code;

    bool ok() const { return failure.empty(); }
    static step_result done() { return {}; }
    static step_result failed(std::string why) { return {std::move(why), std::nullopt}; }
    static step_result failed(std::string why, failure_code code) { return {std::move(why), code}; }
};
