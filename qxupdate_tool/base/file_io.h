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

// Reply transfers on the maintain file: the bytes read (fewer at the end of the file) or -5.
int read_file_full(int fd, uint8_t* buf, int bflen);
// len once every byte is written, or -5.
int write_file_full(int fd, const uint8_t* buf, int len);
// Replaces fname as a whole with the buffer: buflen, or -5 after the system error report "save
// faild!". A regular file at the name keeps its mode and owner; a new file is 0644 less the
// umask. The bytes are written to a temporary file in the same directory and renamed over the
// name once complete, so a failure leaves any earlier file as it was, a stop signal meanwhile
// takes effect only once the temporary file is gone, and a symbolic link at the name is
// replaced, not followed. A device or pipe already at the name is written in place.
int write_to_file(const uint8_t* buf, int buflen, const char* fname);

// Whole-file reads. read_file gives the file's bytes, or nothing when the file cannot be
// opened, sized or read, is empty, or is too large for a 32-bit length.
std::optional<std::vector<uint8_t>> read_file(const char* fname);
// Reads the named file straight into buf, at most room bytes, and stores the file's size
// through size (0 when it cannot be opened or sized). Gives the number of bytes read: 0 when the
// file cannot be opened, sized or read, or is empty. A file larger than room fills buf.
size_t read_file_into(const char* fname, uint8_t* buf, size_t room, size_t* size);
// A sysfs attribute as a number, 0xFFFFFFFF when it cannot be read.
uint32_t read_file_int(const char* fname);
uint32_t read_file_hex(const char* fname);
