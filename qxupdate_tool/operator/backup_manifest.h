#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The MANIFEST of a --backup directory read back: what each saved file held when it was saved,
// so that a file damaged since (a flipped bit on a disk, a partial copy) is never written to a
// card.

struct manifest_file {
    std::string partion; // "PART_FW", "IPXE", ...
    std::string file;    // the file's name in the backup directory
    size_t bytes = 0;
    uint32_t crc = 0; // the firmware trailer's CRC of the file's bytes
};

struct backup_manifest {
    std::string chip; // "QX7" or "QX3"; "" in a MANIFEST written before it was recorded
    std::vector<manifest_file> files;

    // The entry of the file of that name, or null.
    const manifest_file* find_file(const std::string& file) const;
    // The entry of the partition's saved file as written (not a copy made for writing back).
    const manifest_file* find_partion(const std::string& partion) const;
};

// Reads dir/MANIFEST. Nothing, with why filled, when the file is missing, unreadable, not a
// backup's MANIFEST or has a line it cannot take.
std::optional<backup_manifest> read_backup_manifest(const std::string& dir, std::string& why);

// For a file given to -f, --pxe or --restore-cfg: when a backup's MANIFEST lies beside it and
// lists it, the bytes must have the length and CRC listed there. "" when they do or no MANIFEST
// speaks for the file; otherwise why the file is refused.
std::string backup_file_mismatch(const std::string& path, const std::vector<uint8_t>& bytes);
