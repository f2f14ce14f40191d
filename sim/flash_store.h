#pragma once

// A card's SPI flash, kept in memory and written through to its image file on every change so
// that whoever reads the file afterwards (a test, an operator) sees exactly what the card holds.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ostnet_sim {

class flash_store {
  public:
    // Opens (or creates) the image file. A missing or short file is filled up with 0xFF, the
    // erased state of flash; a file larger than the flash is refused (std::runtime_error).
    flash_store(std::string path, uint32_t size);
    ~flash_store();
    flash_store(const flash_store&) = delete;
    flash_store& operator=(const flash_store&) = delete;

    uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
    const std::string& path() const { return path_; }

    // Bytes from offset on, cut at the end of the flash.
    std::vector<uint8_t> read(uint32_t offset, uint32_t len) const;
    // Programs data at offset; false (nothing changed) when it does not fit or the file cannot
    // be written.
    bool program(uint32_t offset, std::span<const uint8_t> data);

  private:
    std::string path_;
    int fd_ = -1;
    std::vector<uint8_t> bytes_;
};

} // namespace ostnet_sim
