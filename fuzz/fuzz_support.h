#pragma once

// Shared pieces of the fuzz targets: quiet output, per-input state reset, in-memory files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/exit.h"

namespace fuzz {

// Standard output goes to /dev/null once per process: the tool prints a lot and the fuzzer's
// own messages use standard error.
void quiet_stdout();

// Clears every process-wide value of the tool before an input runs.
void start_input();

// Runs fn; a process_exit thrown by the tool is an ordinary outcome for bad input.
template <typename Fn>
void run(Fn&& fn) {
    try {
        fn();
    } catch (const process_exit&) {
    }
}

// A file in memory with a path the tool can open like any other file.
class mem_file {
  public:
    explicit mem_file(const std::vector<uint8_t>& bytes);
    mem_file(const uint8_t* data, size_t size);
    ~mem_file();
    mem_file(const mem_file&) = delete;
    mem_file& operator=(const mem_file&) = delete;
    const std::string& path() const { return path_; }
    std::vector<uint8_t> contents() const;

  private:
    int fd_ = -1;
    std::string path_;
};

// Reads fuzz input piece by piece; past the end it yields zeros.
class input_reader {
  public:
    input_reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte();
    uint32_t u32();
    // Up to max_len bytes of text, cut at the first zero byte (command-line texts have none).
    std::string text(size_t max_len);
    std::vector<uint8_t> rest();
    size_t left() const { return size_ - pos_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A buffer of len bytes repeating pattern (or zeros when the pattern is empty): large images
// described by a few bytes of input.
std::vector<uint8_t> pattern_fill(size_t len, const std::vector<uint8_t>& pattern);

} // namespace fuzz
