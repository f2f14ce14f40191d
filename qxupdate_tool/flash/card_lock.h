#pragma once

#include <sys/stat.h>

#include <string>

#include "base/file_io.h"
#include "discovery/discovery.h"

// The user configuration record belongs to the card, not to one interface, while the maintain
// file's lock only covers one request on one interface. A pass that writes therefore holds a
// lock on the whole card from before it first reads the record until it ends, so that two runs
// through two ports of one card cannot both load the record and then save over each other.
//
// The lock is an exclusive flock(2) on the driver's directory entry of the card's
// lowest-numbered PCI function: every port of the card names the same directory, the kernel
// drops the lock when the holder dies, and a simulated tree in another mount namespace is
// another directory, so test runs there never meet.

// The directory standing for the card of a port: "<sysfs>/bus/pci/drivers/ostnet/<function>".
std::string card_directory(const eth_dev* port);

// Holds the card's lock while it lives. Taking it waits for another holder, after naming that
// holder on standard error, for at most --lock-timeout seconds when given; a wait that runs
// out, and a card directory that cannot be opened or locked, end the process with status 1, as
// a maintain file lock that cannot be taken does. A stop signal caught meanwhile stops the run.
class card_lock {
  public:
    explicit card_lock(const eth_dev* port);
    card_lock(const card_lock&) = delete;
    card_lock& operator=(const card_lock&) = delete;

  private:
    // --lock-timeout ran out: names the holder and ends the run with status 1.
    [[noreturn]] void give_up(const struct stat& st) const;

    std::string path_;
    unique_fd dir_; // closing it drops the lock
};

// Whether the pass over this port will write to the card: an erase, a restore, an image or any
// setting to store (every change of the record comes from one of these options, and -a passes
// all share them). Dry runs and image-file mode never write to a card.
bool pass_writes_card(const eth_dev* port);
