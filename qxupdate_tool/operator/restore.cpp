// The record file of --restore-cfg, checked before anything is written.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/file_io.h"
#include "operator/backup_manifest.h"
#include "operator/restore.h"
#include "record/record_text.h"

namespace {

// Every refusal reads "--restore-cfg FILE refused: REASON" and carries no failure code of its own.
step_result refuse(const char* fname, const std::string& why) {
    return step_result::failed(std::string("--restore-cfg ") + fname + " refused: " + why);
}

std::string identity_words(const record_identity& id) {
    return "serial \"" + id.serial + "\", port0 MAC " + id.mac_port0;
}

} // namespace

// The checks run in order: readable, backup_file_mismatch, size, magic. rec is assigned only after
// all of them pass, so a refused file leaves rec as it was.
step_result read_saved_record(const char* fname, ucfg_mac_sn& rec) {
    std::string why;
    auto bytes = read_file(fname, &why);
    if (!bytes) {
        struct stat st;
        // read_file gives nothing for an empty file too; that one is a wrong size.
        if (stat(fname, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
            return refuse(fname, "the file is 0 bytes, a user configuration record is 480");
        return refuse(fname, "the file cannot be read: " + why);
    }
    // A non-empty text from backup_file_mismatch becomes the refusal reason as it stands. This
    // check comes before the size check.
    const std::string mismatch = backup_file_mismatch(fname, *bytes);
    if (!mismatch.empty())
        return refuse(fname, mismatch);
    if (bytes->size() != sizeof(ucfg_mac_sn)) {
        char why[96];
        std::snprintf(why, sizeof why, "the file is %zu bytes, a user configuration record is %zu",
                      bytes->size(), sizeof(ucfg_mac_sn));
        return refuse(fname, why);
    }
    // The bytes go into a local copy first, so that rec stays untouched until the magic has been
    // seen.
    ucfg_mac_sn saved;
    std::memcpy(&saved, bytes->data(), sizeof saved);
    // A record without the magic would load back as defaults and never verify.
    if (saved.magic != MAC_SN_MAGIC) {
        char why[96];
        std::snprintf(why, sizeof why, "no user configuration record magic (0x%08x, not 0x%08x)",
                      static_cast<uint32_t>(saved.magic), static_cast<uint32_t>(MAC_SN_MAGIC));
        return refuse(fname, why);
    }
    rec = saved;
    return step_result::done();
}

step_result check_restore_identity(const char* fname, const ucfg_mac_sn& on_card,
                                   const ucfg_mac_sn& saved, bool replace_identity) {
    // The on-card record is checked only for its magic. Without the magic there is no identity to
    // keep, so any saved record passes, as it does with replace_identity.
    if (replace_identity || on_card.magic != MAC_SN_MAGIC)
        return step_result::done();
    const record_identity card = identity_of(on_card);
    const record_identity file = identity_of(saved);
    // Equal identities pass. Otherwise the refusal names the serial and port 0 MAC of the file
    // first and of the card second.
    if (card == file)
        return step_result::done();
    return refuse(fname, "the record is another card's (" + identity_words(file) +
                             "); this card holds " + identity_words(card) +
                             "; --replace-identity gives the card the file's identity");
}
