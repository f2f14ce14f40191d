#pragma once

// One way to end the process from anywhere: the parsers, the setters and the flash channel
// call end_process(), which flushes standard output and unwinds to main(). Destructors run on
// the way, so open files and maintain locks are released, and tests can catch the status
// in-process.
struct process_exit {
    int status;
};

[[noreturn]] void end_process(int status);

// What a run prints on standard output is part of its result (a device table, a report, a JSON
// document): a run whose output was lost on a full disk or a closed file has failed.

// Flushes standard output, keeping the reason of a failed write for the end of the run.
void flush_stdout();

// Flushes standard output and tells whether everything printed on it so far was written. The
// stream's error mark is cleared, so the next run in the same process starts clean. error gets
// the failed write's error number, or 0 when it is no longer known.
bool stdout_fully_written(int& error);
// Says on standard error that standard output could not be written (error as above) and gives
// the status the run ends with: 255 for a run that had succeeded, the run's own status for one
// that had already failed or was stopped.
int status_after_lost_output(int status, int error);
