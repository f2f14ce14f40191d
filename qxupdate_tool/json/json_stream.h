#pragma once

// The plumbing of --json: the run's messages move from standard output to standard error, and
// the original standard output is kept for the one document written at the end.

#include <string>

// Moves the messages: standard output is kept aside, file descriptor 1 then refers to standard
// error (so nothing written to it reaches the document's stream), and the stdio stream stdout
// writes to standard error unbuffered, in the order of the other error output, while noting
// the last line printed. False when the descriptors cannot be set up; nothing is changed then.
bool divert_messages();
// The last line the run printed through stdout, without its line end: the unfinished line when
// there is one, else the last non-empty complete line.
std::string last_message_line();
// Lines printed so far no longer count as the last line: a run that later ends without a
// message of its own must not be reported with an earlier progress or port line.
void forget_message_lines();
// Writes the document (unless empty) and a line end to the kept standard output and puts stdout
// and file descriptor 1 back as they were. Gives 0, or the error number of a failed write of
// the document.
int restore_output(const std::string& document);
