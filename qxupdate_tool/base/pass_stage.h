#pragma once

// What the pass under way is doing, for the live progress lines of a run that holds its passes'
// output. A pass running in a process of its own writes its stage into a byte that the parent
// shares with it; with no byte given, noting a stage does nothing.

#include <atomic>
#include <cstdint>

enum class pass_stage : uint8_t {
    starting,
    reading,
    backing_up,
    writing_pxe,
    writing_firmware,
    saving,
    verifying,
};

// "reading", "backing up", ...
const char* pass_stage_name(pass_stage stage);

// From now on the stages of this process go to *slot (nullptr: nowhere).
void report_pass_stages_to(std::atomic<uint8_t>* slot);
void note_pass_stage(pass_stage stage);
