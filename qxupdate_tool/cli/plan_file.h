#pragma once

// --plan FILE: one run gives every card the files of its chip and its own values. The file is
// read and checked whole before discovery, and its cards against the machine before the first
// card's checks, so that a mistake anywhere in it refuses the run with nothing written. The
// format is described in docs/plan-format.md.

#include <vector>

#include "cli/arg_parse.h"
#include "discovery/discovery.h"

// Reads the file settings.plan_file names, when it names one, and checks it against the
// command line, which is kept as the settings every card starts from. Ends the process with
// status 255 on the first mistake, naming its key path. Without --plan, forgets any earlier plan.
void load_plan(const arg_option* opts, int argc, char** argv);

// Whether this run has a plan.
bool plan_given();

// After discovery, for the ports the run works on (one per card): every card the plan names
// must be on the machine, and while the plan gives files, every selected card's chip must have
// an entry. Ends the process with status 255 otherwise.
void check_plan_cards(const std::vector<eth_dev*>& selected);

// Before a card's checks and before its pass: the settings back to the command line's, then the
// plan's files for the port's chip, its settings for every card and the card's own values.
// Does nothing without a plan.
void apply_plan_to(const eth_dev* port);
