// The record file of --restore-cfg, checked before anything is written.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "base/file_io.h"
#include "base/exit.h"
#include "operator/restore.h"

namespace {

[[noreturn]] void refuse(const char* fname, const char* why) {
    std::printf("--restore-cfg %s refused: %s\n", fname, why);
    end_process(255);
}

} // namespace

ucfg_mac_sn read_saved_record(const char* fname) {
    auto bytes = read_file(fname);
    if (!bytes) {
        struct stat st;
        // read_file gives nothing for an empty file too; that one is a wrong size.
        if (stat(fname, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
            refuse(fname, "the file is 0 bytes, a user configuration record is 480");
        refuse(fname, "the file cannot be read");
    }
    if (bytes->size() != sizeof(ucfg_mac_sn)) {
        char why[96];
        std::snprintf(why, sizeof why, "the file is %zu bytes, a user configuration record is %zu",
                      bytes->size(), sizeof(ucfg_mac_sn));
        refuse(fname, why);
    }
    ucfg_mac_sn rec;
    std::memcpy(&rec, bytes->data(), sizeof rec);
    // A record without the magic would load back as defaults and never verify.
    if (rec.magic != MAC_SN_MAGIC) {
        char why[96];
        std::snprintf(why, sizeof why, "no user configuration record magic (0x%08x, not 0x%08x)",
                      static_cast<uint32_t>(rec.magic), static_cast<uint32_t>(MAC_SN_MAGIC));
        refuse(fname, why);
    }
    return rec;
}
