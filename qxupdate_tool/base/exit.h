#pragma once

// One way to end the process from anywhere: the parsers, the setters and the flash channel
// call end_process(), which flushes standard output and unwinds to main(). Destructors run on
// the way, so open files and maintain locks are released, and tests can catch the status
// in-process.
struct process_exit {
    int status;
};

[[noreturn]] void end_process(int status);
