#pragma once

#include <cstddef>
#include <string>

enum conv_method_t : int {
    CONV_FLAG = 0,
    CONV_INT = 2,
    CONV_STRING = 5,
};

// What offline generation (--genbin) makes of an option. Every row says it, so that an option
// added for the runs on a card is refused with --genbin rather than silently left unused there.
enum genbin_use : int {
    // Generation has nothing to act on: "<option> has no effect with --genbin".
    GENBIN_REFUSES = 0,
    // Generation acts on it, or it is about the run as a whole (output, traces).
    GENBIN_TAKES = 1,
    // Refused with --genbin by the option's own check, in its own words.
    GENBIN_OWN_CHECK = 2,
};

// One row of the option table. data_size is the size in bytes of the setting data points to:
// the width of a flag or integer setting, the capacity of a text setting.
struct arg_option {
    const char* short_name;
    const char* long_name;
    int has_arg;
    void* data;
    int conv_method;
    int* dlen;
    const char* descripts;
    int view;
    size_t data_size;
    int genbin;
};

// The tool's option table over the process-wide settings, ending with the empty row.
arg_option* qxupdate_options();

// The row of the tool's table with this short or long name, or null.
const arg_option* find_option_row(const char* name);
// The name messages call the row by: -<short name>, or --<long name> when it has none or an
// earlier row takes its short name (-s is --si's, so --slot is called --slot).
std::string option_call_name(const arg_option* opts, const arg_option* row);
// Stores one value in the row's setting as the parser would; the caller has checked that it
// fits (a text shorter than the setting, an integer as decimal text within int32).
void store_option_value(const arg_option* opt, const char* value);

// Stores every option of the command line in its setting. Ends the process on help (status 0)
// and on a mistake (status 255): an option name no row has, a word where an option should
// stand, a value that does not fit its setting. Gives argc, or -22 after "need value".
int parse_args(arg_option* opts, int argc, char** argv);

// Prints the usage text and ends the process with the status: 0 when it was asked for, 255
// when it follows a mistake. The rows marked view come first, as the classic text always had
// them; then, after "Operator options:", every other row with a description, in the same
// format. A row without a description (one that has no effect) is not listed.
[[noreturn]] void print_opts_usages(const arg_option* opts, int status = 0);

// Whether the command line gives the option whose setting this is, also with a value that reads
// the same as the default (--ports 0, an empty -f). Walks as parse_args does.
bool option_given(const arg_option* opts, int argc, char** argv, const void* setting);

// Whether an argument anywhere after the program name is exactly --json (or -json), wherever
// parse_args stops. The JSON account has to start before the parser runs, since the parser's
// own messages, a mistake before --json included, must already go to standard error.
bool json_requested(const arg_option* opts, int argc, char** argv);
