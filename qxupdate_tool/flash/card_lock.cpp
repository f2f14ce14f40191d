// The whole-card lock of a pass that writes, on the driver's directory of the card.
#include "flash/card_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/exit.h"
#include "base/failure.h"
#include "base/stop_signals.h"
#include "base/settings.h"
#include "flash/image_file.h"
#include "flash/maintain_lock.h"

namespace {

// How often a failed try is repeated while /proc/locks lists no holder (one that just let go)
// before the wait starts without a name.
constexpr int MAX_QUICK_ATTEMPTS = 100;

// Who holds the flock on the file with this device and inode, from /proc/locks: its pid, 0
// when /proc/locks cannot be read or the pid is not visible from here, nothing when no holder
// is listed. Lines of waiters ("->") are skipped.
std::optional<long> flock_holder(dev_t dev, ino_t ino) {
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr)
        return 0;
    char line[256];
    std::optional<long> holder;
    while (!holder && std::fgets(line, sizeof line, locks) != nullptr) {
        char kind[16] = {};
        long pid = 0;
        unsigned maj = 0, min = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &maj, &min, &inode) !=
            5)
            continue;
        if (std::strcmp(kind, "FLOCK") == 0 && maj == major(dev) && min == minor(dev) &&
            inode == ino)
            holder = pid > 0 ? pid : 0;
    }
    std::fclose(locks);
    return holder;
}

// Names the holder on standard error: at the start of the wait, and once more when the wait
// gives up, when the holder is kept for the run's account, as the maintain lock does.
void report_holder(long pid, const std::string& dir, bool giving_up) {
    const char* what = giving_up ? "" : ", waiting for it";
    if (pid <= 0) {
        std::fprintf(stderr, "%s is locked by another process%s\n", dir.c_str(), what);
        if (giving_up)
            note_lock_holder_given_up_on(lock_holder{});
        return;
    }
    const std::string command = process_command(pid);
    std::fprintf(stderr, "%s is locked by pid %ld (%s)%s\n", dir.c_str(), pid,
                 command.empty() ? "?" : command.c_str(), what);
    if (giving_up)
        note_lock_holder_given_up_on(lock_holder{pid, command});
}


[[noreturn]] void cannot_lock(const std::string& dir) {
    const int error = errno;
    std::fprintf(stderr, "cannot lock the card at %s: %s\n", dir.c_str(), std::strerror(error));
    note_failure_errno(error);
    // The card's directory is the driver's: without it the driver is not bound to the card.
    end_process(1, error == ENOENT ? failure_code::driver_missing : failure_code::internal);
}

bool any_si_port_text() {
    for (int n = 0; n < 8; ++n)
        if (settings.si_port_text(n)[0] != '\0')
            return true;
    return false;
}

bool any_setting_given() {
    const char* const texts[] = {settings.in_mac_addr_p0,  settings.in_mac_addr,
                                 settings.si_str,          settings.led_str,
                                 settings.lldp_status_str, settings.lldp_txIntval_str,
                                 settings.wol_en_str,      settings.wol_mode_str,
                                 settings.pack_id_str,     settings.force_status_str};
    for (const char* text : texts)
        if (text[0] != '\0')
            return true;
    return any_si_port_text() || settings.in_an_en != -1 || settings.in_link_traing != -1 ||
           settings.in_fec != -1 || settings.vdp_pn_valid >= 0 || settings.vdp_sn_valid >= 0 ||
           settings.vdp_pName_valid >= 0;
}

// A name of fewer than two characters does not count as a file name.
bool names_file(const char* name) {
    return std::strlen(name) >= 2;
}

} // namespace

std::string card_directory(const eth_dev* port) {
    const eth_dev* first = card_first_function(port);
    return g_sysfs_root + "/bus/pci/drivers/ostnet/" + (first->pci_slot ? first->pci_slot : "");
}

card_lock::card_lock(const eth_dev* port)
    : path_(card_directory(port)), dir_(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!dir_.valid())
        cannot_lock(path_);
    struct stat st;
    if (fstat(dir_.get(), &st) != 0)
        cannot_lock(path_);
    // A holder that lets go between a failed attempt and the look at /proc/locks is not listed
    // any more: try again rather than report a holder that is gone.
    for (int attempt = 0;; ++attempt) {
        if (flock(dir_.get(), LOCK_EX | LOCK_NB) == 0)
            return;
        if (errno != EWOULDBLOCK)
            cannot_lock(path_);
        const std::optional<long> holder = flock_holder(st.st_dev, st.st_ino);
        if (holder || attempt == MAX_QUICK_ATTEMPTS) {
            report_holder(holder.value_or(0), path_, false);
            break;
        }
    }
    // Without --lock-timeout there is no time limit, as for a write request waiting for the
    // maintain file: the holder is writing this card, and the pass has written nothing yet.
    // The wait stays queued in flock(), which the wait's tick and a caught stop signal
    // interrupt so that it can end at --lock-timeout or stop for the signal.
    const auto start = std::chrono::steady_clock::now();
    const std::string waiting = "while waiting for the lock of " + path_;
    const interruptible_wait wait;
    for (;;) {
        stop_if_caught(waiting.c_str());
        if (settings.lock_timeout >= 0 &&
            std::chrono::steady_clock::now() - start >= std::chrono::seconds(settings.lock_timeout))
            give_up(st);
        if (flock(dir_.get(), LOCK_EX) == 0)
            return;
        if (errno != EINTR)
            cannot_lock(path_);
    }
}

[[noreturn]] void card_lock::give_up(const struct stat& st) const {
    const std::optional<long> holder = flock_holder(st.st_dev, st.st_ino);
    report_holder(holder.value_or(0), path_, true);
    std::printf("card lock not taken within %d seconds: %s\n", settings.lock_timeout,
                path_.c_str());
    end_process(1, failure_code::lock_timeout);
}

bool pass_writes_card(const eth_dev* port) {
    if (settings.dry_run || is_image_file_port(port))
        return false;
    // --repair-record alone saves the record it stamps: a writing pass like any setting.
    return settings.do_reset_cfg || settings.restore_cfg[0] != '\0' || settings.repair_record ||
           names_file(settings.fw_bin) || names_file(settings.pxe_bin) || any_setting_given();
}
