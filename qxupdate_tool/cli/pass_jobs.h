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

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// ports[i] names pass i ("eth1 port0"); run_pass(i) runs it in the calling process and may end
// it through end_process(). Up to jobs passes run at once. With progress asked for and
// standard error on a terminal, one live line per running pass shows its stage.
void run_passes_at_once(const std::vector<std::string>& ports, int jobs, bool progress,
                        const std::function<void(size_t)>& run_pass);
