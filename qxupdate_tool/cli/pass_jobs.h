#pragma once

// Passes of the per-device sequence run at once, each in a process of its own (--jobs, and
// --progress on a terminal). A process is the unit because a pass owns process-wide state (the
// settings it reads, the record's dirty flag, the held stop signals) and ends the way the whole
// process ends, through end_process().
//
// What each pass prints is held in memory and printed whole, in card order, so that the text is
// the one the passes print one after another. The run's exit status is that of the first pass
// in card order that failed. Once a pass has failed, or a stop signal came, no further pass
// starts; the passes under way run to their end. Passes after the failed one may by then have
// written their cards: their output is not printed, and one line on standard error (and the
// JSON account) says what became of every card.

//
// Every pass is accounted for, whatever happens to it: one that cannot be started, or that ends
// without handing back its account (killed, or its end not seen), is a failure named in that
// line and in the JSON account, and a pass that may have written is never left out of it.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "discovery/discovery.h"

struct pass_port {
    std::string text; // "eth1 port0"
    const eth_dev* port;
};

// run_pass(i) runs pass i in the calling process and may end it through end_process(). Up to
// jobs passes run at once. With progress asked for and standard error on a terminal, one live
// line per running pass shows its stage.
void run_passes_at_once(const std::vector<pass_port>& ports, int jobs, bool progress,
                        const std::function<void(size_t)>& run_pass);
