#pragma once

#include <functional>

// The status a run, or one pass of it in a process of its own, ends with: the status given to
// end_process(), 0 when the body returns, or 255 for an error no code path expected, after a
// line that says what it was.
int status_of(const std::function<int()>& body);
