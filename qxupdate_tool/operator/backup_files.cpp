// Directories and files of --backup.
#include "operator/backup_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_io.h"

namespace {

bool name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

std::string failure(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

bool make_dir(const std::string& path) {
    return ::mkdir(path.c_str(), 0755) == 0;
}

} // namespace

std::string safe_name(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (!name_char(c))
            c = '_';
    return out;
}

std::string utc_stamp(std::time_t when) {
    std::tm utc{};
    char buf[32] = "";
    if (gmtime_r(&when, &utc) != nullptr)
        std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &utc);
    return buf;
}

std::string make_backup_dir(const std::string& parent, const std::string& name, std::string& why) {
    if (!make_dir(parent) && errno != EEXIST) {
        why = failure("cannot create", parent);
        return "";
    }
    // Two runs within the same second on the same card get directories of their own.
    for (int n = 1; n < 100; ++n) {
        std::string path = parent;
        path.append("/").append(name);
        if (n > 1)
            path.append("-").append(std::to_string(n));
        if (make_dir(path))
            return path;
        if (errno != EEXIST) {
            why = failure("cannot create", path);
            return "";
        }
    }
    why = "cannot create " + parent + "/" + name + ": 99 directories of that name exist";
    return "";
}

bool save_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string& why) {
    unique_fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        why = failure("cannot create", path);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            why = failure("cannot write", path);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // The copy must be on disk before the flash it copies is changed.
    if (::fsync(fd.get()) != 0 || fd.close() != 0) {
        why = failure("cannot write", path);
        return false;
    }
    return true;
}

bool sync_dir(const std::string& path, std::string& why) {
    unique_fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || ::fsync(fd.get()) != 0) {
        why = failure("cannot sync", path);
        return false;
    }
    return true;
}

std::string shell_word(const std::string& word) {
    bool plain = !word.empty();
    for (char c : word)
        plain = plain && (name_char(c) || c == '/' || c == ':' || c == '+' || c == '=' ||
                          c == ',' || c == '@' || c == '%');
    if (plain)
        return word;
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
