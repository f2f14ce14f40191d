#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace qxtest {

// One network interface of a PCI function. An attribute left empty (nullopt) is not written,
// as when the driver does not provide it.
struct fake_port {
    std::string ifname;
    std::optional<std::string> port_idx; // text as the driver writes it, e.g. "1"
    std::optional<std::string> address;  // e.g. "00:11:22:33:44:55"
    std::optional<std::string> carrier;  // "1" up, "0" down
};

// One PCI function bound to the driver. An empty vendor or device text leaves that attribute
// out.
struct fake_function {
    std::string pci_slot; // directory name, e.g. "0000:01:00.0"
    std::string device = "0x8308";
    std::string vendor = "0x8848";
    std::vector<fake_port> ports = {};
    bool has_net_dir = true;
};

struct fake_sysfs_desc {
    bool driver_present = true;
    // Functions are created in this order; the directory may yield them in any order.
    std::vector<fake_function> functions = {};
};

fake_port up_port(const std::string& ifname, int port_idx, const std::string& address);
fake_port down_port(const std::string& ifname, int port_idx, const std::string& address);

// A sysfs tree of plain files in a fresh temporary directory, laid out like the real one below
// its root: bus/pci/drivers/ostnet/<function>/{vendor,device,net/<if>} with net/<if> linking to
// class/net/<if>/{carrier,address,port_idx}. The driver directory also holds the kernel's own
// entries: bind, unbind, new_id, uevent and the module link. The tree is removed on destruction.
class fake_sysfs {
  public:
    explicit fake_sysfs(const fake_sysfs_desc& desc);
    ~fake_sysfs();
    fake_sysfs(const fake_sysfs&) = delete;
    fake_sysfs& operator=(const fake_sysfs&) = delete;

    // Usable as the tool's sysfs root in-process.
    const std::string& root() const { return root_; }
    std::string driver_dir() const { return root_ + "/bus/pci/drivers/ostnet"; }
    // The mounts that put the tree in place of the real one for a run of the binary.
    std::vector<bind_mount> mounts() const;

  private:
    std::string root_;
};

// Writes text to a new file (no line end added).
void write_text(const std::string& path, const std::string& text);
// Entry names of a directory in the order the file system yields them, "." and ".." left out.
std::vector<std::string> directory_order(const std::string& path);

} // namespace qxtest
