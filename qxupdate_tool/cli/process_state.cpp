// Each module owns its process-wide state and knows how to bring it back; this asks all of them.
#include "cli/process_state.h"

#include "base/file_io.h"
#include "base/failure.h"
#include "base/settings.h"
#include "discovery/discovery.h"
#include "flash/card_writes.h"
#include "flash/image_file.h"
#include "flash/maintain_lock.h"
#include "image/images.h"
#include "json/json_account.h"
#include "report/reports.h"
#include "record/ucfg.h"

void reset_process_state() {
    reset_settings();
    reset_discovery();
    reset_record_state();
    reset_image_file();
    release_kept_outputs();
    json_reset();
    forget_lock_holder();
    forget_failure();
    forget_run_cards();
    forget_generated_image();
    (void)take_report_reads();
}
