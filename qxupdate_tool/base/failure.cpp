/*
 * Keeps one failure note for the whole process, which a run's account reads with noted_failure
 * when the run ends. Each part of the note is kept first-come: a later code, reason, message or
 * option is dropped, so the place that saw the fault wins over callers that pass it on.
 * option_in_hand publishes the option being applied through two file-scope pointers, so a
 * bad_value noted while it lives names that option. forget_failure clears the note and the
 * pointers.
 */
#include "base/failure.h"

#include <array>
#include <cstring>
#include <exception>

#include "base/exit.h"

namespace {

// Holds every enumerator in declaration order, and all_failure_codes hands it out as a span; a new
// code must be added here too.
constexpr std::array<failure_code, 14> CODES = {
    failure_code::usage,
    failure_code::bad_value,
    failure_code::file_refused,
    failure_code::card_not_found,
    failure_code::lock_timeout,
    failure_code::flash_io,
    failure_code::readback_mismatch,
    failure_code::output_not_written,
    failure_code::record_damaged,
    failure_code::identity_mismatch,
    failure_code::duplicate_mac,
    failure_code::driver_missing,
    failure_code::interrupted,
    failure_code::internal,
};

// Empty until the first note; forget_failure resets it to this state.
failure_note noted;

// The option being applied, for option_in_hand.
const char* option_applied = nullptr;
// Both point at caller text that must outlive the option_in_hand that set them; nullptr when no
// option is being applied.
const char* value_applied = nullptr;

} // namespace

const char* failure_code_name(failure_code code) {
    switch (code) {
    case failure_code::usage:
        return "usage";
    case failure_code::bad_value:
        return "bad_value";
    case failure_code::file_refused:
        return "file_refused";
    case failure_code::card_not_found:
        return "card_not_found";
    case failure_code::lock_timeout:
        return "lock_timeout";
    case failure_code::flash_io:
        return "flash_io";
    case failure_code::readback_mismatch:
        return "readback_mismatch";
    case failure_code::output_not_written:
        return "output_not_written";
    case failure_code::record_damaged:
        return "record_damaged";
    case failure_code::identity_mismatch:
        return "identity_mismatch";
    case failure_code::duplicate_mac:
        return "duplicate_mac";
    case failure_code::driver_missing:
        return "driver_missing";
    case failure_code::interrupted:
        return "interrupted";
    case failure_code::internal:
        return "internal";
    }
    // Reached only for a value outside the enumerators, such as an integer cast to failure_code.
    return "internal";
}

std::span<const failure_code> all_failure_codes() {
    return CODES;
}

void note_failure(failure_code code) {
    if (noted.code)
        return;
    noted.code = code;
    // The option goes with the code only for bad_value, and only when no option was noted earlier,
    // so an option noted by note_failure_option is kept. A null value leaves value absent.
    if (code == failure_code::bad_value && option_applied != nullptr && !noted.option) {
        noted.option = option_applied;
        if (value_applied != nullptr)
            noted.value = value_applied;
    }
}

void note_failure_reason(const std::string& reason) {
    // An empty reason, as from a call with no text, never fills the slot.
    if (!noted.reason && !reason.empty())
        noted.reason = reason;
}

void note_failure_errno(int error) {
    // errno 0 means no system error, so nothing is noted.
    if (error != 0)
        note_failure_reason(std::strerror(error));
}

void note_failure_message(const std::string& message) {
    if (!noted.message)
        noted.message = message;
}

void note_failure_option(const std::string& option, const std::optional<std::string>& value) {
    // Option and value are set together, so a later call cannot pair a new value with the first
    // option.
    if (noted.option)
        return;
    noted.option = option;
    noted.value = value;
}

void end_process(int status, failure_code code) {
    note_failure(code);
    end_process(status);
}

const failure_note& noted_failure() {
    return noted;
}

void forget_failure() {
    noted = failure_note{};
    option_applied = nullptr;
    value_applied = nullptr;
}

option_in_hand::option_in_hand(const char* option, const char* value)
    : exceptions_at_start_(std::uncaught_exceptions()) {
    option_applied = option;
    value_applied = value;
}

option_in_hand::~option_in_hand() {
    // Unwinding from end_process(): the option's text was refused.
    if (std::uncaught_exceptions() > exceptions_at_start_)
        note_failure(failure_code::bad_value);
    // Cleared so that a failure noted after this scope is not charged to this option.
    option_applied = nullptr;
    value_applied = nullptr;
}
