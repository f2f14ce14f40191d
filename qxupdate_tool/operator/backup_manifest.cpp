// Reading back the MANIFEST that --backup writes.
#include "operator/backup_manifest.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "image/images.h"

namespace {

// The first line of every MANIFEST --backup writes: a file of that name that does not start so
// belongs to someone else and says nothing about the files beside it.
constexpr const char* MANIFEST_HEAD = "# qxupdate_tool backup";

bool take_field(const std::string& word, const char* key, std::string& value) {
    const size_t n = std::strlen(key);
    if (word.compare(0, n, key) != 0 || word.size() <= n || word[n] != '=')
        return false;
    value = word.substr(n + 1);
    return true;
}

// The pieces of text between separators; empty pieces are left out. (The string streams would
// do it too, but they bring the whole locale machinery of the C++ library into the program.)
std::vector<std::string> pieces(const std::string& text, const char* separators) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find_first_of(separators, at), text.size());
        if (end > at)
            out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// "PART_FW file=PART_FW.bin bytes=266240 crc32=0x1234abcd [version=...]"
bool parse_file_line(const std::string& rest, manifest_file& entry) {
    const std::vector<std::string> words = pieces(rest, " \t\r\n\v\f");
    std::string bytes, crc;
    if (words.empty())
        return false;
    entry.partion = words[0];
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        std::string value;
        if (take_field(word, "file", value))
            entry.file = value;
        else if (take_field(word, "bytes", value))
            bytes = value;
        else if (take_field(word, "crc32", value))
            crc = value;
    }
    if (entry.file.empty() || entry.file.find('/') != std::string::npos || bytes.empty() ||
        crc.size() != 10 || crc.compare(0, 2, "0x") != 0)
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long len = std::strtoull(bytes.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || bytes[0] == '-')
        return false;
    entry.bytes = static_cast<size_t>(len);
    const unsigned long value = std::strtoul(crc.c_str() + 2, &end, 16);
    if (*end != '\0')
        return false;
    entry.crc = static_cast<uint32_t>(value);
    return true;
}

bool is_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

const manifest_file* backup_manifest::find_file(const std::string& file) const {
    for (const manifest_file& f : files)
        if (f.file == file)
            return &f;
    return nullptr;
}

const manifest_file* backup_manifest::find_partion(const std::string& partion) const {
    for (const manifest_file& f : files)
        if (f.partion == partion && f.file == partion + ".bin")
            return &f;
    return nullptr;
}

std::optional<backup_manifest> read_backup_manifest(const std::string& dir, std::string& why) {
    const std::string path = dir + "/MANIFEST";
    std::string reason;
    const auto bytes = read_file(path.c_str(), &reason);
    if (!bytes) {
        why = path + " cannot be read: " + reason;
        return std::nullopt;
    }
    const std::string text(bytes->begin(), bytes->end());
    if (text.rfind(MANIFEST_HEAD, 0) != 0) {
        why = path + " is not the MANIFEST of a backup";
        return std::nullopt;
    }
    backup_manifest manifest;
    for (const std::string& line : pieces(text, "\n")) {
        if (line.rfind("partion ", 0) == 0) {
            manifest_file entry;
            if (!parse_file_line(line.substr(8), entry)) {
                why = path + " has a line it cannot be read by: " + line;
                return std::nullopt;
            }
            manifest.files.push_back(entry);
        } else if (line.rfind("chip ", 0) == 0) {
            manifest.chip = line.substr(5);
        }
    }
    return manifest;
}

std::string backup_file_mismatch(const std::string& path, const std::vector<uint8_t>& bytes) {
    const auto [dir, name] = split_path(path);
    if (!is_file(dir + "/MANIFEST"))
        return "";
    std::string why;
    const std::optional<backup_manifest> manifest = read_backup_manifest(dir, why);
    if (!manifest) {
        // A MANIFEST of someone else's speaks for nothing here; a backup's own that cannot be
        // read leaves the file unchecked, which is refused.
        return why.ends_with("is not the MANIFEST of a backup") ? "" : why;
    }
    const manifest_file* entry = manifest->find_file(name);
    if (entry == nullptr)
        return "";
    const uint32_t crc =
        calc_crc32(CRC32_SEED_INIT, bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (bytes.size() == entry->bytes && crc == entry->crc)
        return "";
    char text[200];
    std::snprintf(text, sizeof text,
                  "the file has %zu bytes with CRC-32 0x%08" PRIx32
                  ", the backup's MANIFEST lists %zu bytes with 0x%08" PRIx32,
                  bytes.size(), crc, entry->bytes, entry->crc);
    return text;
}
