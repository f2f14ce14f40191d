#pragma once

// Runs the whole tool on an argument vector and gives the exit status; every way the process
// ends, deep failures included, comes back here as a status. A run stopped by a signal held
// during a pass (base/stop_signals.h) throws stopped_by_signal instead, once its output and
// account are finished, for main() to end the process by that signal.
int qxupdate_main(int argc, char** argv);
