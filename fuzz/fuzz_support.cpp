/*
 * These are helpers shared by the fuzz targets. start_input silences standard output once per
 * process and resets the tool's state before each input. mem_file holds bytes in a memfd that the
 * tool opens through a /proc path. input_reader hands out input in pieces and yields zeros past
 * the end. pattern_fill builds large buffers cheaply.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/settings.h"
#include "cli/process_state.h"

namespace fuzz {

void quiet_stdout() {
    // The static flag keeps the dup2 to one per process, however many inputs run.
    static bool done = false;
    if (done)
        return;
    done = true;
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
}

void start_input() {
    quiet_stdout();
    reset_process_state();
}

mem_file::mem_file(const std::vector<uint8_t>& bytes) : mem_file(bytes.data(), bytes.size()) {}

mem_file::mem_file(const uint8_t* data, size_t size) {
    // Without a file the target cannot run, so failure aborts.
    fd_ = memfd_create("fuzz-input", 0);
    if (fd_ < 0)
        std::abort();
    size_t done = 0;
    // The loop repeats write until every byte is in, since one write may take fewer bytes than
    // asked.
    while (done < size) {
        ssize_t n = write(fd_, data + done, size - done);
        if (n <= 0)
            std::abort();
        done += static_cast<size_t>(n);
    }
    // Opening this path gives the tool a descriptor of its own for the same memory file.
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

mem_file::~mem_file() {
    if (fd_ >= 0)
        close(fd_);
}

std::vector<uint8_t> mem_file::contents() const {
    std::vector<uint8_t> out;
    // The size comes from seeking to the end. pread then reads from offset 0 whatever the
    // descriptor's position.
    off_t size = lseek(fd_, 0, SEEK_END);
    if (size <= 0)
        return out;
    out.resize(static_cast<size_t>(size));
    if (pread(fd_, out.data(), out.size(), 0) != size)
        std::abort();
    return out;
}

uint8_t input_reader::byte() {
    return pos_ < size_ ? data_[pos_++] : 0;
}

uint32_t input_reader::u32() {
    // Bytes are assembled little-endian: 01 02 03 04 gives 0x04030201.
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(byte()) << (8 * i);
    return v;
}

std::string input_reader::text(size_t max_len) {
    // A length byte of 200 with max_len 99 reads at most 99 characters.
    size_t len = byte();
    if (len > max_len)
        len = max_len;
    std::string out;
    while (out.size() < len && pos_ < size_) {
        char c = static_cast<char>(data_[pos_++]);
        if (c == '\0')
            break;
        out.push_back(c);
    }
    return out;
}

std::vector<uint8_t> input_reader::rest() {
    // Everything left is taken, so later reads return zeros.
    std::vector<uint8_t> out(data_ + pos_, data_ + size_);
    pos_ = size_;
    return out;
}

std::vector<uint8_t> pattern_fill(size_t len, const std::vector<uint8_t>& pattern) {
    std::vector<uint8_t> out(len, 0);
    if (pattern.empty() || len == 0)
        return out;
    // Images run to 0xCA000 bytes: copying the filled prefix onto itself keeps the inputs per
    // second up, where a byte loop under the sanitizers took most of each input's time.
    size_t filled = std::min(len, pattern.size());
    std::memcpy(out.data(), pattern.data(), filled);
    while (filled < len) {
        // Each pass doubles the filled prefix. For len 10 with a 1-byte pattern, filled goes 1, 2,
        // 4, 8, then the last pass copies 2 bytes to reach 10.
        const size_t n = std::min(filled, len - filled);
        std::memcpy(out.data() + filled, out.data(), n);
        filled += n;
    }
    return out;
}

} // namespace fuzz
