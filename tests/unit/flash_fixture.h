#pragma once

// Shared set-up for the in-process flash tests: a clean process state, a private directory that
// stands in for /sys, and the image-file pseudo-port.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "byte_compare.h"
#include "discovery/discovery.h"
#include "base/exit.h"
#include "flash/image_file.h"
#include "flash/flash_port.h"
#include "flash/maintain.h"
#include "base/settings.h"
#include "cli/process_state.h"

namespace qxtest {

// Every byte tells where it lies, so an area read from the wrong offset shows.
inline std::vector<uint8_t> patterned_image(size_t len) {
    std::vector<uint8_t> image(len);
    for (size_t i = 0; i < len; ++i)
        image[i] = static_cast<uint8_t>((i * 7) ^ (i >> 8) ^ (i >> 16));
    return image;
}

// Byte comparisons with a hex dump around the first difference.
inline ::testing::AssertionResult bytes_equal(const uint8_t* expected, const uint8_t* actual,
                                              size_t n) {
    return same_bytes(std::string(reinterpret_cast<const char*>(expected), n),
                      std::string(reinterpret_cast<const char*>(actual), n));
}
inline ::testing::AssertionResult bytes_equal(const std::vector<uint8_t>& expected,
                                              const std::vector<uint8_t>& actual) {
    return same_bytes(std::string(expected.begin(), expected.end()),
                      std::string(actual.begin(), actual.end()));
}

// Runs f and gives the status it ended the process with, or -1 when it returned normally.
inline int exit_status(const std::function<void()>& f) {
    try {
        f();
    } catch (const process_exit& e) {
        return e.status;
    }
    return -1;
}

class flash_fixture : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_process_state();
        char tmpl[] = "/tmp/qxflash.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        g_sysfs_root = dir_ + "/sys";
        std::memset(&port_, 0, sizeof(port_));
        std::strcpy(port_.name, "eth0");
        std::memset(&fake_node_, 0, sizeof(fake_node_));
    }

    void TearDown() override {
        reset_process_state();
        g_sysfs_root = "/sys";
        std::filesystem::remove_all(dir_);
    }

    // The maintain file of port_ as the driver would place it; created as a plain file unless
    // the test makes something else there.
    std::string maintain_file() const { return g_sysfs_root + "/class/net/eth0/maintain"; }
    std::string make_maintain_dir() const {
        std::filesystem::create_directories(g_sysfs_root + "/class/net/eth0");
        return maintain_file();
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }

    // Image-file mode as start-up leaves it: the pseudo-port "fake" with the device id of the
    // image's chip group.
    void use_image(std::vector<uint8_t> image, uint16_t ddevice = QX7_4_PORT_DEV) {
        in_file_eeprom = std::move(image);
        in_file_eeprom_len = static_cast<int>(in_file_eeprom.size());
        std::strcpy(fake_node_.net_dev.name, "fake");
        fake_node_.net_dev.port_id = 0;
        fake_node_.net_dev.ddevice = ddevice;
        fake_node_.next = &fake_node_;
        fake_net_dev = &fake_node_.net_dev;
    }

    std::string dir_;
    eth_dev port_;
    dev fake_node_;
};

} // namespace qxtest
