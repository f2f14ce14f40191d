#pragma once

#include "cli/arg_parse.h"

// Refuses, with status 255 and before anything is read or written, a command line that gives a
// setting the run would not carry out as typed: an identity text that is not printable ASCII, an
// option the run mode leaves unused, a per-port SerDes text after a gap, a file name too short
// to be taken as one, a change to an image file that no --eeprom-out would write. A script that gets status 0 can then rely on everything it asked for.
void refuse_unusable_settings(const arg_option* opts, int argc, char** argv);

// The first option given that changes flash (or an image), or nullptr for a run that only reads.
const char* first_writing_option();
