#pragma once

// Runs the whole tool on an argument vector and gives the exit status; every way the process
// ends, deep failures included, comes back here as a status.
int qxupdate_main(int argc, char** argv);
