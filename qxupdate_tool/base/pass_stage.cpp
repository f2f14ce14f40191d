/*
 * Gives each pass stage its progress word and, once a shared byte is set, stores every noted stage
 * into it, so a process reading that byte sees the current stage; until then, notes go nowhere.
 */
#include "base/pass_stage.h"

namespace {

std::atomic<uint8_t>* stage_slot = nullptr;

} // namespace

const char* pass_stage_name(pass_stage stage) {
    switch (stage) {
    case pass_stage::starting:
        return "starting";
    case pass_stage::reading:
        return "reading";
    case pass_stage::backing_up:
        return "backing up";
    case pass_stage::writing_pxe:
        return "writing PXE";
    case pass_stage::writing_firmware:
        return "writing firmware";
    case pass_stage::saving:
        return "saving";
    case pass_stage::verifying:
        return "verifying";
    }
    // Any value matching no case, such as a stray byte cast to pass_stage, falls back to this
    // word.
    return "running";
}

void report_pass_stages_to(std::atomic<uint8_t>* slot) {
    stage_slot = slot;
}

void note_pass_stage(pass_stage stage) {
    if (stage_slot != nullptr)
        stage_slot->store(static_cast<uint8_t>(stage), std::memory_order_relaxed);
}
