// Directories and files of --backup.
#include "operator/backup_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/file_io.h"

namespace {

// O_DIRECTORY makes an open fail unless the path names a directory, and O_CLOEXEC keeps the
// descriptor out of any program this process starts.
constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The bytes safe_name keeps; shell_word leaves these and a few more unquoted.
bool name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// Reads errno when called, so it must come straight after the failing call, before anything else
// can change errno.
std::string failure(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

std::string replaced(const std::string& path) {
    return "cannot use " + path + ": it is no longer the directory this run made";
}

// "/mnt/usb//" becomes "/mnt/usb"; "/" alone is kept, since stripping it would leave an empty
// path.
std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Between making a directory and opening it, whoever can write its parent could put another in
// its place; one of the process's own, found through O_NOFOLLOW, is the one it made.
bool made_by_this_user(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Leaves why set only when fsync fails.
bool sync_fd(int fd, const std::string& path, std::string& why) {
    if (::fsync(fd) == 0)
        return true;
    why = failure("cannot sync", path);
    return false;
}

} // namespace

std::string safe_name(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (!name_char(c))
            c = '_';
    return out;
}

// No input byte is ever copied out as a line break or control character, so each value stays on
// one manifest line.
std::string escaped_value(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (b >= 0x20 && b < 0x7f)
            out += c;
        else {
            // Three octal digits cover a whole byte: 0xE9 (233) gives 3, (29 & 7) = 5 and 1, so
            // "\351".
            const char octal[] = {'\\', static_cast<char>('0' + (b >> 6)),
                                  static_cast<char>('0' + ((b >> 3) & 7)),
                                  static_cast<char>('0' + (b & 7))};
            out.append(octal, sizeof octal);
        }
    }
    return out;
}

std::string utc_stamp(std::time_t when) {
    std::tm utc{};
    char buf[32] = "";
    // When gmtime_r fails, buf keeps its empty start and "" is returned; the 16-character stamp
    // fits the 32 bytes.
    if (gmtime_r(&when, &utc) != nullptr)
        std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &utc);
    return buf;
}

// Checks by path name only, ahead of time; backup_dir::create still opens and checks everything
// again.
std::string backup_parent_problem(const std::string& given) {
    const std::string parent = without_trailing_slashes(given);
    struct stat st;
    std::string usable = parent;
    if (::stat(parent.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return failure("cannot open", parent);
        // One level is made when missing.
        usable = split_path(parent).first;
        if (::stat(usable.c_str(), &st) != 0)
            return failure("cannot create", parent);
    }
    // When parent was missing, st describes the directory above it, which must then be a
    // directory.
    if (!S_ISDIR(st.st_mode)) {
        // Set by hand so that failure prints "Not a directory", since stat itself succeeded.
        errno = ENOTDIR;
        return failure(usable == parent ? "cannot open" : "cannot create", parent);
    }
    if (::access(usable.c_str(), W_OK | X_OK) != 0)
        return failure(usable == parent ? "cannot write in" : "cannot create", parent);
    return "";
}

bool backup_dir::open_parent(const std::string& given, std::string& why) {
    parent_path_ = without_trailing_slashes(given);
    parent_.emplace(::open(parent_path_.c_str(), DIR_FLAGS));
    if (parent_->valid())
        return true;
    // Any error other than a missing directory is final; nothing is created.
    if (errno != ENOENT) {
        why = failure("cannot open", parent_path_);
        return false;
    }
    // One level is made when missing, as mkdir would; a deeper path is taken for a typo.
    const auto [above, leaf] = split_path(parent_path_);
    above_.emplace(::open(above.c_str(), DIR_FLAGS));
    // mode 0755 is further narrowed by the process umask.
    const bool made = above_->valid() && ::mkdirat(above_->get(), leaf.c_str(), 0755) == 0;
    // When the open of the directory above failed, errno still holds that open's error for the
    // message.
    if (!made && (!above_->valid() || errno != EEXIST)) {
        why = failure("cannot create", parent_path_);
        return false;
    }
    if (!made) {
        // Another run made it just now: it is then an existing directory like any other.
        above_.reset();
        parent_.emplace(::open(parent_path_.c_str(), DIR_FLAGS));
        if (!parent_->valid())
            why = failure("cannot open", parent_path_);
        return parent_->valid();
    }
    above_path_ = above;
    // O_NOFOLLOW makes the open fail if the new name was replaced by a symbolic link.
    parent_.emplace(::openat(above_->get(), leaf.c_str(), DIR_FLAGS | O_NOFOLLOW));
    if (!parent_->valid() || !made_by_this_user(parent_->get())) {
        why = replaced(parent_path_);
        return false;
    }
    return true;
}

bool backup_dir::make_child(const std::string& name, std::string& why) {
    // parent_path_ may be relative; realpath turns it into the absolute path that path() returns.
    char* real = ::realpath(parent_path_.c_str(), nullptr);
    if (real == nullptr) {
        why = failure("cannot resolve", parent_path_);
        return false;
    }
    // For "/" the prefix is empty, so the result is "/child" rather than "//child".
    const std::string absolute_parent = std::strcmp(real, "/") == 0 ? "" : real;
    std::free(real);
    // Two runs within the same second on the same card get directories of their own.
    for (int n = 1; n < 100; ++n) {
        const std::string child = n > 1 ? name + "-" + std::to_string(n) : name;
        const std::string shown = parent_path_ + "/" + child;
        if (::mkdirat(parent_->get(), child.c_str(), 0755) != 0) {
            if (errno == EEXIST)
                continue;
            why = failure("cannot create", shown);
            return false;
        }
        dir_.emplace(::openat(parent_->get(), child.c_str(), DIR_FLAGS | O_NOFOLLOW));
        if (!dir_->valid() || !made_by_this_user(dir_->get())) {
            why = replaced(shown);
            return false;
        }
        path_ = absolute_parent + "/" + child;
        child_ = child;
        return true;
    }
    why = "cannot create " + parent_path_ + "/" + name + ": 99 directories of that name exist";
    return false;
}

bool backup_dir::create(const std::string& parent, const std::string& name, std::string& why) {
    return open_parent(parent, why) && make_child(name, why);
}

bool backup_dir::save(const std::string& file, const std::vector<uint8_t>& bytes,
                      std::string& why) {
    const std::string path = path_ + "/" + file;
    // O_EXCL refuses a file that already exists, and O_NOFOLLOW refuses a link, so only a file
    // this call creates is written.
    unique_fd fd(::openat(dir_->get(), file.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        why = failure("cannot create", path);
        return false;
    }
    // Recorded before the first write, so discard also removes a file whose write fails part-way.
    files_.push_back(file);
    size_t done = 0;
    // write may write fewer bytes than asked; the loop resumes at done and retries after an
    // interruption by a signal.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes leaves errno unset, so EIO is set to give the message a cause.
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

std::string backup_dir::discard() {
    if (!dir_ || !dir_->valid())
        return "";
    bool removed = true;
    for (const std::string& file : files_)
        removed = (::unlinkat(dir_->get(), file.c_str(), 0) == 0 || errno == ENOENT) && removed;
    files_.clear();
    // The directory is removed only when all its files were.
    removed = removed && ::unlinkat(parent_->get(), child_.c_str(), AT_REMOVEDIR) == 0;
    if (removed)
        return "backup: the incomplete backup " + path_ + " was removed";
    // What cannot be removed must not pass for a whole backup.
    const std::string marked = child_ + ".incomplete";
    if (::renameat(parent_->get(), child_.c_str(), parent_->get(), marked.c_str()) == 0)
        return "backup: the incomplete backup was renamed " + path_ + ".incomplete";
    return "backup: " + path_ + " is incomplete and could not be removed";
}

// Dereferences dir_ and parent_ without checking them, so it may only be called after create
// succeeded.
bool backup_dir::sync(std::string& why) const {
    if (!sync_fd(dir_->get(), path_, why) || !sync_fd(parent_->get(), parent_path_, why))
        return false;
    return !above_ || sync_fd(above_->get(), above_path_, why);
}

std::string shell_word(const std::string& word) {
    // An empty word is never plain, so it comes back as '' and still counts as one shell word.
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
