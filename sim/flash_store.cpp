/*
 * Keeps a flash image both in a byte vector and in its file. The constructor reads whatever the
 * file holds into a vector prefilled with 0xFF, then writes the rest back so the file reaches the
 * full size. After that, read serves from memory alone. program writes the file first and copies
 * into memory only after the file write succeeds, so memory never shows bytes the file lacks. The
 * descriptor stays open until the destructor closes it.
 */
#include "flash_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace ostnet_sim {
namespace {

// Loops because pwrite may store fewer bytes than asked. EINTR is retried, and a zero return
// counts as failure so the loop cannot spin. After a failure, part of the data may already be in
// the file.
bool pwrite_all(int fd, const uint8_t* data, size_t len, off_t offset) {
    while (len > 0) {
        ssize_t n = ::pwrite(fd, data, len, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        len -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Builds "what path: text", with the text taken from whatever errno holds when it is called.
std::runtime_error file_error(const std::string& what, const std::string& path) {
    return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

} // namespace

flash_store::flash_store(std::string path, uint32_t size) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw file_error("cannot open flash image", path_);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        ::close(fd_);
        throw file_error("cannot stat flash image", path_);
    }
    if (st.st_size > static_cast<off_t>(size)) {
        ::close(fd_);
        throw std::runtime_error("flash image " + path_ + " is larger than the flash (" +
                                 std::to_string(st.st_size) + " > " + std::to_string(size) + ")");
    }
    // Prefilling with 0xFF means bytes beyond the file's current end read as erased flash.
    bytes_.assign(size, 0xFF);
    size_t have = 0;
    // A zero return means the file ended sooner than fstat reported, and that is treated as a read
    // error.
    while (have < static_cast<size_t>(st.st_size)) {
        ssize_t n = ::pread(fd_, bytes_.data() + have, static_cast<size_t>(st.st_size) - have,
                            static_cast<off_t>(have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd_);
            throw file_error("cannot read flash image", path_);
        }
        have += static_cast<size_t>(n);
    }
    // The file always holds the whole flash, so its size tells nothing but the chip's.
    if (have < size &&
        !pwrite_all(fd_, bytes_.data() + have, size - have, static_cast<off_t>(have))) {
        ::close(fd_);
        throw file_error("cannot extend flash image", path_);
    }
}

flash_store::~flash_store() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::vector<uint8_t> flash_store::read(uint32_t offset, uint32_t len) const {
    if (offset >= bytes_.size())
        return {};
    // size_t{offset} + len is formed in size_t, so the sum cannot wrap and the read is cut at the
    // end. For example, a 4096-byte flash with offset 4000 and len 200 gives 96 bytes.
    const size_t end = std::min<size_t>(bytes_.size(), size_t{offset} + len);
    return {bytes_.begin() + offset, bytes_.begin() + static_cast<std::ptrdiff_t>(end)};
}

bool flash_store::program(uint32_t offset, std::span<const uint8_t> data) {
    // Written as a subtraction so that offset + size is never formed. An offset equal to the size
    // with empty data passes.
    if (offset > bytes_.size() || data.size() > bytes_.size() - offset)
        return false;
    if (!pwrite_all(fd_, data.data(), data.size(), static_cast<off_t>(offset)))
        return false;
    std::memcpy(bytes_.data() + offset, data.data(), data.size());
    return true;
}

} // namespace ostnet_sim
