#pragma once

#include <cstddef>

enum conv_method_t : int {
    CONV_FLAG = 0,
    CONV_INT = 2,
    CONV_STRING = 5,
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
};

// The tool's option table over the process-wide settings, ending with the empty row.
arg_option* qxupdate_options();

int parse_args(arg_option* opts, int argc, char** argv);

[[noreturn]] void print_opts_usages(const arg_option* opts);

// Whether parse_args will switch --json on before it stops: the same walk over the argument
// vector, without printing or storing anything. The JSON account has to start before the parser
// runs, since the parser's own messages must already go to standard error.
bool json_requested(const arg_option* opts, int argc, char** argv);
