#pragma once

// The one place that moves bytes between buffers and files: an owner for descriptors, whole-span
// transfers that resume after partial reads and writes, and the whole-file helpers built on
// them. Everything else in the tool goes through here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One open file descriptor, closed when the owner goes.
class unique_fd {
  public:
    explicit unique_fd(int fd) : fd_(fd) {}
    ~unique_fd();
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now so that the caller sees the result; the owner then holds nothing.
    int close();

  private:
    int fd_;
};

// What a whole-span transfer achieved: the bytes moved, and whether it stopped on an error
// (errno tells which) rather than at the end of the file.
struct io_result {
    size_t done = 0;
    bool failed = false;
};

// Reads until the span is full or the file ends, at most piece bytes per call.
io_result read_all(int fd, std::span<uint8_t> buf, size_t piece = SIZE_MAX);
// Writes the whole span; a file that takes nothing counts as a failure.
io_result write_all(int fd, std::span<const uint8_t> buf);

// write_all for text.
io_result write_text(int fd, std::string_view text);

// The directory that holds a path's last component, and that component: "a/b/c" gives "a/b"
// and "c", "c" gives "." and "c", "/c" gives "/" and "c".
std::pair<std::string, std::string> split_path(const std::string& path);

// Whether write_to_file can put a file at the name, checked before a run starts work that the
// file's failure would cut short: 0, or the error number that stands in the way (the name is a
// directory; its directory is missing, not a directory or not writable; a FIFO has no reader,
// ENXIO). Links at the name are followed. A FIFO that has a reader is held open from here until
// its output is written, so that the reader does not see the stream end in between.
int output_file_error(const char* fname);
// Closes the FIFOs output_file_error held open for outputs that were never written.
void release_kept_outputs();

// Reply transfers on the maintain file: the bytes read (fewer at the end of the file) or -5.
int read_file_full(int fd, uint8_t* buf, int bflen);
// len once every byte is written, or -5.
int write_file_full(int fd, const uint8_t* buf, int len);
// Replaces fname as a whole with the buffer: buflen, or -5 after the system error report "save
// faild!". Symbolic links at the name are followed, as shell redirection follows them. A regular
// file keeps its mode and owner, less the set-user-id and set-group-id bits; a new file is 0644
// less the umask. The bytes are written to a temporary file in the file's directory and renamed
// over it once complete, so a failure leaves any earlier file as it was, and a stop signal
// meanwhile takes effect only once the temporary file is gone. A device or FIFO is written in
// place, without blocking: a FIFO with no reader fails (ENXIO), and while one that is not
// drained holds the write, a stop signal the pass holds fails it (EINTR).
int write_to_file(const uint8_t* buf, int buflen, const char* fname);

// Whole-file reads. Only a regular file is read, and it is opened without waiting: a FIFO or a
// device named by mistake would otherwise hold the run for ever. read_file gives the file's
// bytes, or nothing when the file cannot be opened, sized or read, is not a regular file, is
// empty, or is too large for a 32-bit length; why, when given, then receives the reason (the
// system's, or "not a regular file", "empty file", "file too large").
std::optional<std::vector<uint8_t>> read_file(const char* fname, std::string* why = nullptr);
// Reads the named file straight into buf, at most room bytes, and stores the file's size
// through size (0 when it cannot be opened or sized). Gives the number of bytes read: 0 when the
// file cannot be read as read_file says, with the reason in why. A file larger than room fills
// buf.
size_t read_file_into(const char* fname, uint8_t* buf, size_t room, size_t* size,
                      std::string* why = nullptr);
// The line that follows a message saying a file could not be read or written, on standard
// error: "qxupdate_tool: <name>: <reason>". Standard output is flushed first, so the reason
// comes after its message also when both go to one place.
void report_file_reason(const char* fname, const std::string& why);
// A sysfs attribute as a number, 0xFFFFFFFF when it cannot be read.
uint32_t read_file_int(const char* fname);
uint32_t read_file_hex(const char* fname);
