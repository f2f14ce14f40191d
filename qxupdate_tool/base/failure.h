#pragma once

// Why a run failed, in a word a program can act on. The messages stay the classic texts; a
// failure site also notes its class here, and the option text or system reason that goes with
// it, and the JSON account reads the note when the run ends. The list is part of the tool's
// interface (docs/failure-codes.md): a code is never renamed or given another meaning.

#include <optional>
#include <span>
#include <string>

enum class failure_code {
    usage,              // an option, or the combination of options, was refused
    bad_value,          // a setting's text or value was refused
    file_refused,       // an input file is unreadable or fails its content checks
    card_not_found,     // no port or card matches the selection
    lock_timeout,       // a card or maintain-file lock was not taken in time
    flash_io,           // a flash request failed or the driver answered wrongly
    readback_mismatch,  // flash read back differs from what was written
    output_not_written, // an output file or directory could not be written
    record_damaged,     // the user configuration record is damaged
    identity_mismatch,  // a record or plan names another card than the one found
    duplicate_mac,      // a MAC address would be given twice
    driver_missing,     // the driver's maintain interface is not there
    interrupted,        // a stop signal ended the run
    internal,           // anything else
};

const char* failure_code_name(failure_code code);
// Every code, in the order of the documentation.
std::span<const failure_code> all_failure_codes();

struct failure_note {
    std::optional<failure_code> code;
    // The option whose text was refused, and that text (absent when the option had none).
    std::optional<std::string> option;
    std::optional<std::string> value;
    // The system's reason when a system call failed.
    std::optional<std::string> reason;
    // The line that says what was wrong, where the last message line would not (a classic
    // message printed after the fault that blames something else).
    std::optional<std::string> message;
};

// The first code noted stands: the place that saw the fault knows its class; a caller that ends
// the process afterwards only passes it on.
void note_failure(failure_code code);
// A failed system call's reason (strerror text), kept with the failure for the account.
void note_failure_reason(const std::string& reason);
void note_failure_errno(int error);
void note_failure_message(const std::string& message);
// The option whose text was refused, noted at once (the parser's refusals).
void note_failure_option(const std::string& option, const std::optional<std::string>& value);

// Notes the code and ends the process with status (see end_process).
[[noreturn]] void end_process(int status, failure_code code);

const failure_note& noted_failure();
void forget_failure();

// While it lives, the run is applying this option's text: a run that ends meanwhile (a setter
// refusing the text ends the process) failed on a bad value of that option, unless the place
// that ended it noted another class.
class option_in_hand {
  public:
    option_in_hand(const char* option, const char* value);
    ~option_in_hand();
    option_in_hand(const option_in_hand&) = delete;
    option_in_hand& operator=(const option_in_hand&) = delete;

  private:
    int exceptions_at_start_;
};
