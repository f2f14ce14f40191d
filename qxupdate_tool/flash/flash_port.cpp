// The request functions: each request goes to the backend chosen for its port.
#include "flash/flash_port.h"

#include "flash/card_writes.h"

#include "flash/image_file.h"
#include "flash/maintain.h"

namespace {

// The innermost living flash_port; each one keeps the one before it in outer_, forming a stack.
const flash_port* chosen = nullptr;

bool partion_in_range(FLASH_PART partion) {
    return partion >= 1 && partion <= PART_MAX;
}

} // namespace

flash_backend& default_backend(const eth_dev* port) {
    return is_image_file_port(port) ? image_file_backend() : driver_channel();
}

// Pushes this choice onto the stack; the destructor pops it, so objects must end in the reverse
// order of their creation.
flash_port::flash_port(const eth_dev* port, flash_backend& backend)
    : port_(port), backend_(&backend), outer_(chosen) {
    chosen = this;
}

flash_port::~flash_port() {
    chosen = outer_;
}

// Only the innermost choice is looked at: while it serves another port, this port gets its default
// backend.
flash_backend& backend_for(const eth_dev* port) {
    if (chosen != nullptr && chosen->port_ == port)
        return *chosen->backend_;
    return default_backend(port);
}

int write_flash_partion(eth_dev* eth_dev, FLASH_PART partion, const uint8_t* data, int dlen) {
    const int result = backend_for(eth_dev).write(eth_dev, partion, data, dlen);
    // Every write result is recorded for the run's closing line; note_card_write itself skips dry
    // runs and image files.
    note_card_write(eth_dev, partion, result == 0);
    return result;
}

int read_flash_partion(eth_dev* eth_dev, FLASH_PART partion, const char* out_bin_fname,
                       uint8_t* out_buf) {
    // Reads are checked here; writes leave the range check to their backend.
    if (!partion_in_range(partion))
        return -22;
    return backend_for(eth_dev).read(eth_dev, partion, out_bin_fname, out_buf);
}
