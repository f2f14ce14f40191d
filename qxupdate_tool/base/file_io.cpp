// Descriptors, whole-span transfers and whole files.
#include "base/file_io.h"

#include "base/failure.h"
#include "base/stop_signals.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

unique_fd::~unique_fd() {
    if (fd_ >= 0)
        ::close(fd_);
}

int unique_fd::close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 ? 0 : ::close(fd);
}

io_result read_all(int fd, std::span<uint8_t> buf, size_t piece) {
    io_result r;
    while (r.done < buf.size()) {
        const size_t want = std::min(buf.size() - r.done, piece);
        const ssize_t got = ::read(fd, buf.data() + r.done, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            r.failed = true;
            break;
        }
        if (got == 0)
            break;
        r.done += static_cast<size_t>(got);
    }
    return r;
}

io_result write_all(int fd, std::span<const uint8_t> buf) {
    io_result r;
    while (r.done < buf.size()) {
        const ssize_t put = ::write(fd, buf.data() + r.done, buf.size() - r.done);
        if (put < 0 && errno == EINTR)
            continue;
        // A file that takes nothing would otherwise be retried for ever.
        if (put <= 0) {
            r.failed = true;
            break;
        }
        r.done += static_cast<size_t>(put);
    }
    return r;
}

namespace {
// Reply data arrives in pieces no larger than one page of the driver's file.
constexpr size_t READ_PIECE = 4096;
} // namespace

int read_file_full(int fd, uint8_t* buf, int bflen) {
    if (bflen <= 0)
        return 0;
    const io_result r = read_all(fd, {buf, static_cast<size_t>(bflen)}, READ_PIECE);
    return r.failed ? -5 : static_cast<int>(r.done);
}

int write_file_full(int fd, const uint8_t* buf, int len) {
    if (len < 0)
        return -22;
    const io_result r = write_all(fd, {buf, static_cast<size_t>(len)});
    return r.failed ? -5 : len;
}

namespace {

// A stop signal that comes while a replacement is under way takes effect once the temporary file
// is renamed into place or removed: its default action would otherwise end the process with the
// temporary file left beside the name. Signals the pass already holds are simply held a little
// longer.
class stop_signals_deferred {
  public:
    stop_signals_deferred() {
        const sigset_t stops = stop_signal_watch::signals();
        blocked_ = sigprocmask(SIG_BLOCK, &stops, &before_) == 0;
    }
    ~stop_signals_deferred() {
        if (blocked_)
            sigprocmask(SIG_SETMASK, &before_, nullptr);
    }
    stop_signals_deferred(const stop_signals_deferred&) = delete;
    stop_signals_deferred& operator=(const stop_signals_deferred&) = delete;

  private:
    sigset_t before_{};
    bool blocked_ = false;
};

// What is at the name before it is written, links followed: nothing, a regular file (whose mode
// and owner the replacement keeps), or something else.
struct existing_file {
    bool regular = false;
    bool directory = false;
    bool special = false; // a device, pipe or socket
    struct stat st = {};
};

existing_file what_is_at(const std::string& fname) {
    existing_file at;
    if (stat(fname.c_str(), &at.st) != 0)
        return at;
    at.regular = S_ISREG(at.st.st_mode);
    at.directory = S_ISDIR(at.st.st_mode);
    // A device, pipe or socket (-o /dev/null, -o /dev/stdout) is written in place: it cannot be
    // replaced by renaming, and replacing a node under /dev would break the system.
    at.special = !at.regular && !at.directory;
    return at;
}

// The name a regular output file is replaced at: symbolic links at the name are followed, as a
// shell's redirection follows them, so that the file they lead to is replaced and the link
// stays. A link to something that is not a regular file is left to the kernel to follow when it
// is opened: /dev/stdout leads through /proc/self/fd, whose links do not name paths. So is a
// link under /proc to a regular file: it names a file a process holds open (the tool's own
// standard output redirected to a file), which must be written in place, not replaced under the
// process. Empty, with errno set, for a chain of links that does not end.
std::string output_path(const char* fname, bool& in_place) {
    std::string path = fname;
    in_place = false;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        if (stat(path.c_str(), &st) == 0 &&
            (!S_ISREG(st.st_mode) || path.rfind("/proc/", 0) == 0)) {
            in_place = S_ISREG(st.st_mode);
            return path;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n <= 0)
            return path;
        target.resize(static_cast<size_t>(n));
        path = target[0] == '/' ? target : split_path(path).first + "/" + target;
    }
    errno = ELOOP;
    return "";
}

// The permission bits a file created with mode 0644 would get under the process's umask.
mode_t mode_0644_under_umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0644 & ~mask;
}

// A replaced file keeps its owner and mode, so a dump kept private (0600) stays private. Only
// the superuser may give a file to another owner; anyone else's replacement is theirs, with the
// old mode. The set-id bits are not kept: a program replaced by a dump would otherwise run the
// dump's bytes with its owner's rights.
bool take_over_owner_and_mode(int fd, const existing_file& old) {
    if (!old.regular)
        return ::fchmod(fd, mode_0644_under_umask()) == 0;
    if (::fchown(fd, old.st.st_uid, old.st.st_gid) != 0 && errno != EPERM)
        return false;
    return ::fchmod(fd, old.st.st_mode & 07777 & ~(S_ISUID | S_ISGID)) == 0;
}

// FIFOs checked before the run's first write stay open for writing until their output is
// written: the check's open would otherwise be the only writer, and its close would end the
// reader (it sees the end of the stream) before the output comes.
struct kept_output {
    dev_t dev;
    ino_t ino;
    int fd;
};
std::vector<kept_output> kept_outputs;

kept_output* kept_output_of(const struct stat& st) {
    for (kept_output& k : kept_outputs)
        if (k.dev == st.st_dev && k.ino == st.st_ino)
            return &k;
    return nullptr;
}

// The kept descriptor of the output, which the caller then owns; -1 when none is kept.
int take_kept_output(const struct stat& st) {
    kept_output* k = kept_output_of(st);
    if (k == nullptr)
        return -1;
    const int fd = k->fd;
    kept_outputs.erase(kept_outputs.begin() + (k - kept_outputs.data()));
    return fd;
}

// Devices and FIFOs are opened without waiting: a FIFO nobody reads refuses the open (ENXIO)
// rather than holding the run until a reader comes.
int open_special_output(const std::string& fname) {
    return ::open(fname.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Waits until the output takes more bytes. A stop signal the pass holds ends the wait, so that
// an output nobody drains cannot keep a pass, and the card, waiting for ever: the output then
// fails (EINTR) and the run goes on to its saves and ends by the signal. The signals are blocked
// between the look at the held signal and the wait, and the wait lets them in, so none is lost
// in between.
bool wait_writable(int fd) {
    const sigset_t stops = stop_signal_watch::signals();
    sigset_t before;
    if (sigprocmask(SIG_BLOCK, &stops, &before) != 0)
        return false;
    int result = 0;
    if (held_stop_signal() != 0) {
        result = -1;
        errno = EINTR;
    } else {
        struct pollfd p = {fd, POLLOUT, 0};
        result = ::ppoll(&p, 1, nullptr, &before);
        if (result < 0 && errno == EINTR && held_stop_signal() == 0)
            result = 0;
    }
    const int saved = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = saved;
    return result >= 0;
}

bool write_nonblocking(int fd, const uint8_t* buf, int buflen) {
    size_t done = 0;
    const auto len = static_cast<size_t>(buflen);
    while (done < len) {
        const ssize_t put = ::write(fd, buf + done, len - done);
        if (put > 0) {
            done += static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno == EAGAIN) {
            if (!wait_writable(fd))
                return false;
            continue;
        }
        if (put == 0)
            errno = EIO;
        return false;
    }
    return true;
}

bool write_special_file(const uint8_t* buf, int buflen, const std::string& fname,
                        const existing_file& at) {
    int kept = take_kept_output(at.st);
    // A regular file written in place holds the output alone, as after a redirection.
    unique_fd fd(kept >= 0    ? kept
                 : at.regular ? ::open(fname.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC)
                              : open_special_output(fname));
    if (!fd.valid())
        return false;
    return write_nonblocking(fd.get(), buf, buflen) && fd.close() == 0;
}

std::string temporary_name_beside(const std::string& final_name) {
    const auto [directory, name] = split_path(final_name);
    return directory + "/." + name + ".XXXXXX";
}

// The temporary file of a replacement: removed unless it was renamed into place.
class temporary_file {
  public:
    explicit temporary_file(const std::string& final_name)
        : path_(temporary_name_beside(final_name)),
          fd_(::mkostemp(path_.data(), O_CLOEXEC)) {}
    ~temporary_file() {
        if (!created_ || renamed_)
            return;
        // The caller reports the failure that got here, not the clean-up's.
        const int saved = errno;
        fd_.close();
        ::unlink(path_.c_str());
        errno = saved;
    }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;

    bool created() const { return created_; }
    int fd() const { return fd_.get(); }
    // Closes the file, reporting what the close reports, then renames it over the final name.
    bool close_and_rename_to(const char* final_name) {
        if (fd_.close() != 0)
            return false;
        renamed_ = ::rename(path_.c_str(), final_name) == 0;
        return renamed_;
    }

  private:
    std::string path_;
    unique_fd fd_;
    bool created_ = fd_.valid();
    bool renamed_ = false;
};

// The bytes go to a new file in the same directory, which is renamed over the name once it is
// complete and on disk: the name then holds either the old file or the whole new one, never a
// part.
bool replace_file(const uint8_t* buf, int buflen, const std::string& fname,
                  const existing_file& old) {
    temporary_file tmp(fname);
    if (!tmp.created())
        return false;
    return take_over_owner_and_mode(tmp.fd(), old) &&
           write_file_full(tmp.fd(), buf, buflen) == buflen && ::fsync(tmp.fd()) == 0 &&
           tmp.close_and_rename_to(fname.c_str());
}

} // namespace

io_result write_text(int fd, std::string_view text) {
    return write_all(fd, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()),
                                                  text.size()));
}

std::pair<std::string, std::string> split_path(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

int output_file_error(const char* fname) {
    bool in_place = false;
    const std::string path = output_path(fname, in_place);
    if (path.empty())
        return errno;
    const existing_file at = what_is_at(path);
    if (at.directory)
        return EISDIR;
    if (in_place)
        return ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
    if (at.special) {
        if (!S_ISFIFO(at.st.st_mode))
            return 0;
        // A FIFO must have a reader now; the check's descriptor is the one the output is
        // written through. A second check of the same output keeps the first descriptor.
        if (kept_output_of(at.st) != nullptr)
            return 0;
        const int fd = open_special_output(path);
        if (fd < 0)
            return errno;
        kept_outputs.push_back({at.st.st_dev, at.st.st_ino, fd});
        return 0;
    }
    // A new file comes into being in the directory, beside the name, and is renamed over it.
    const std::string directory = split_path(path).first;
    struct stat st;
    if (stat(directory.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    return access(directory.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

void release_kept_outputs() {
    for (const kept_output& k : kept_outputs)
        ::close(k.fd);
    kept_outputs.clear();
}

int write_to_file(const uint8_t* buf, int buflen, const char* fname) {
    // A write past the file size limit raises SIGXFSZ, whose default action kills the process and
    // leaves the temporary file behind. Ignored while the file is written, the write fails with
    // EFBIG instead and is reported like a full disk.
    const signal_disposition_scope no_size_signal(SIGXFSZ, SIG_IGN);
    bool in_place = false;
    const std::string path = output_path(fname, in_place);
    const existing_file old = what_is_at(path);
    bool written = false;
    if (path.empty()) {
        written = false;
    } else if (old.special || in_place) {
        written = write_special_file(buf, buflen, path, old);
    } else {
        const stop_signals_deferred no_stop_midway;
        written = replace_file(buf, buflen, path, old);
    }
    if (!written) {
        const int error = errno;
        std::perror("save faild!\n");
        // The classic report leaves out the file; a run with several outputs must say which.
        report_file_reason(fname, std::strerror(error));
        note_failure(failure_code::output_not_written);
        note_failure_errno(error);
        note_failure_message(std::string("cannot write ") + fname + ": " + std::strerror(error));
        return -5;
    }
    return buflen;
}

namespace {

// Lengths are 32-bit signed everywhere downstream, so larger files count as unreadable.
constexpr off_t LARGEST_FILE = INT_MAX;

std::string system_reason() {
    return std::strerror(errno);
}

// Input files are opened without waiting for a writer or a device: a FIFO named by mistake
// would otherwise hold the run for ever before the check below could refuse it.
int open_input_file(const char* fname) {
    return open(fname, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Why an open file is not read as a whole; nothing when it is a regular file of a usable size,
// which then goes to size.
std::string input_file_problem(int fd, size_t& size) {
    size = 0;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return system_reason();
    if (S_ISDIR(st.st_mode))
        return std::strerror(EISDIR);
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (st.st_size == 0)
        return "empty file";
    if (st.st_size > LARGEST_FILE)
        return "file too large";
    size = static_cast<size_t>(st.st_size);
    return "";
}

// Reads until `want` bytes are in or the file ends; sysfs reports a size (a page) larger than an
// attribute's text, so the end of the file comes first there. A read error part-way gives
// nothing: what came before it is not the file.
size_t read_up_to(int fd, uint8_t* buf, size_t want, std::string& why) {
    const io_result r = read_all(fd, {buf, want});
    if (r.failed) {
        why = system_reason();
        return 0;
    }
    if (r.done == 0)
        why = "empty file";
    return r.done;
}

} // namespace

// The result holds only what was read.
std::optional<std::vector<uint8_t>> read_file(const char* fname, std::string* why) {
    size_t size = 0;
    unique_fd file(open_input_file(fname));
    std::string reason = file.valid() ? input_file_problem(file.get(), size) : system_reason();
    std::optional<std::vector<uint8_t>> data;
    if (reason.empty()) {
        data.emplace(size);
        const size_t got = read_up_to(file.get(), data->data(), size, reason);
        if (got == 0)
            data.reset();
        else
            data->resize(got);
    }
    if (why != nullptr)
        *why = reason;
    return data;
}

size_t read_file_into(const char* fname, uint8_t* buf, size_t room, size_t* size,
                      std::string* why) {
    *size = 0;
    unique_fd file(open_input_file(fname));
    std::string reason = file.valid() ? input_file_problem(file.get(), *size) : system_reason();
    const size_t got =
        reason.empty() ? read_up_to(file.get(), buf, *size < room ? *size : room, reason) : 0;
    if (why != nullptr)
        *why = reason;
    return got;
}

void report_file_reason(const char* fname, const std::string& why) {
    if (why.empty())
        return;
    std::fflush(stdout);
    std::fprintf(stderr, "qxupdate_tool: %s: %s\n", fname, why.c_str());
}

namespace {

// The buffer is not terminated; the number ends at the first character that is not a digit of
// the base, normally the attribute's line break.
uint32_t read_file_number(const char* fname, int base) {
    auto data = read_file(fname);
    if (!data)
        return 0xFFFFFFFF;
    const std::string text(data->begin(), data->end());
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, base));
}

} // namespace

uint32_t read_file_int(const char* fname) {
    return read_file_number(fname, 10);
}

uint32_t read_file_hex(const char* fname) {
    return read_file_number(fname, 16);
}
