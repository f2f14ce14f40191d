#pragma once

// Brings every process-wide value of the tool back to its start-up state: the settings, the
// discovered port list and chip group, the record's change flag, the image-file state and the
// JSON account. Used between in-process tests and fuzz iterations.
void reset_process_state();
