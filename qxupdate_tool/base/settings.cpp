/*
 * Defines the one global settings object; a port number outside 0 to 7 gives empty text.
 */
#include "base/settings.h"

settings_t settings;

void reset_settings() {
    settings = settings_t{};
}

const char* settings_t::si_port_text(int n) const {
    const char* const texts[8] = {si_0, si_1, si_2, si_3, si_4, si_5, si_6, si_7};
    return (n >= 0 && n < 8) ? texts[n] : "";
}
