// --restore-backup: one pass that writes back what --backup saved.
#include "operator/restore_backup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/settings.h"
#include "image/images.h"
#include "layout/cfg.h"
#include "layout/flash_layout.h"
#include "operator/backup_manifest.h"

namespace {

std::string backup_chip;

step_result refuse(const std::string& dir, const std::string& why) {
    return step_result::failed("--restore-backup " + dir + " refused: " + why);
}

// Fills a file-name setting; false when the path does not fit it.
template <size_t N>
bool set_path(char (&setting)[N], const std::string& path) {
    if (path.size() >= N)
        return false;
    std::snprintf(setting, N, "%s", path.c_str());
    return true;
}

std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

enum class saved_record { restorable, erased, damaged };

saved_record kind_of_record(const std::vector<uint8_t>& bytes) {
    if (bytes.size() == sizeof(ucfg_mac_sn) &&
        std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xff; }))
        return saved_record::erased;
    int32_t magic = 0;
    if (bytes.size() == sizeof(ucfg_mac_sn))
        std::memcpy(&magic, bytes.data() + offsetof(ucfg_mac_sn, magic), sizeof magic);
    return magic == MAC_SN_MAGIC ? saved_record::restorable : saved_record::damaged;
}

} // namespace

step_result plan_backup_restore(const char* given) {
    const std::string dir = without_trailing_slashes(given);
    backup_chip.clear();
    std::string why;
    const std::optional<backup_manifest> manifest = read_backup_manifest(dir, why);
    if (!manifest)
        return refuse(dir, why);
    // Every saved file is checked before any is used: a backup with one damaged file is not
    // half written back.
    std::vector<uint8_t> record;
    std::map<std::string, std::vector<uint8_t>> checked;
    for (const manifest_file& f : manifest->files) {
        const std::string path = dir + "/" + f.file;
        auto bytes = read_file(path.c_str(), &why);
        if (!bytes)
            return refuse(dir, path + " cannot be read: " + why);
        const std::string mismatch = backup_file_mismatch(path, *bytes);
        if (!mismatch.empty())
            return refuse(dir, path + ": " + mismatch);
        if (&f == manifest->find_partion("PART_MAC_ADDR"))
            record = *bytes;
        checked[f.file] = std::move(*bytes);
    }
    if (manifest->find_partion("PART_MAC_ADDR") == nullptr)
        return refuse(dir, "its MANIFEST lists no user configuration record");

    const manifest_file* firmware = manifest->find_file("PART_FW-restore.bin");
    if (firmware == nullptr)
        firmware = manifest->find_partion("PART_FW");
    const manifest_file* pxe = manifest->find_partion("IPXE");
    bool fits = true;
    if (firmware != nullptr) {
        fits = set_path(settings.fw_bin, dir + "/" + firmware->file);
        // The backup's own configuration partition and whatever else the image holds go back
        // as they were saved; the record follows from its own file.
        settings.overwrite_all_usr_cfg = 1;
    }
    if (pxe != nullptr)
        fits = fits && set_path(settings.pxe_bin, dir + "/" + pxe->file);
    switch (kind_of_record(record)) {
    case saved_record::restorable:
        fits = fits && set_path(settings.restore_cfg, dir + "/PART_MAC_ADDR.bin");
        break;
    case saved_record::erased:
        // Erasing takes the card's MACs and serial number: as taking another card's identity,
        // it is done only when asked for.
        if (!settings.replace_identity)
            return refuse(dir, "the card's user configuration record was saved erased; give "
                               "--replace-identity to erase the record the card holds now");
        settings.do_reset_cfg = 1;
        break;
    case saved_record::damaged:
        return refuse(dir, "the saved user configuration record has no record magic");
    }
    if (!fits)
        return refuse(dir, "the directory's name is too long for the file names of a run");
    // What the card held goes back as it was, as the backup's printed commands write it: a saved
    // firmware partition without a CRC trailer or a PXE area without an option ROM (an erased
    // one) is vouched for by the MANIFEST and written without the content checks.
    const bool firmware_unchecked =
        firmware != nullptr &&
        !firmware_file_fault(checked[firmware->file].data(), checked[firmware->file].size()).empty();
    const bool pxe_unchecked =
        pxe != nullptr && !pxe_file_fault(checked[pxe->file].data(), checked[pxe->file].size()).empty();
    if (firmware_unchecked || pxe_unchecked)
        settings.no_image_check = 1;
    backup_chip = manifest->chip;

    std::string parts;
    for (const manifest_file* f : {firmware, pxe, manifest->find_partion("PART_MAC_ADDR")})
        if (f != nullptr)
            parts += (parts.empty() ? "" : ", ") + f->file;
    std::printf("restore backup: %s checked against its MANIFEST; writing back %s\n", dir.c_str(),
                parts.c_str());
    if (manifest->find_partion("PCSPHY") != nullptr)
        std::printf("restore backup: PCSPHY.bin is not written back: -f writes that area only "
                    "as part of a whole image\n");
    return step_result::done();
}

step_result check_backup_chip(const eth_dev* port) {
    const char* chip = port_layout(port).chip;
    if (backup_chip.empty() || backup_chip == chip)
        return step_result::done();
    return step_result::failed("--restore-backup refused: the backup was taken from a " +
                               backup_chip + " card, " + port->name + " is on a " + chip + " card");
}
