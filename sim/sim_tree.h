#pragma once

// The sysfs tree the simulator serves, as plain data: the FUSE front end only looks paths up
// here. Paths are absolute within the mount ("/class/net/eth0/maintain").

#include <map>
#include <string>
#include <vector>

#include "description.h"

namespace ostnet_sim {

enum class node_kind { directory, attribute, symlink, maintain, control };

struct tree_node {
    node_kind kind = node_kind::directory;
    unsigned mode = 0555;              // permission bits
    std::string text;                  // attribute text, link target, or the maintain file's ifname
    std::vector<std::string> children; // directory entries in the order readdir yields them
};

// Entries of the driver directory besides the PCI functions, as a bound driver has them.
inline constexpr const char* DRIVER_DIR = "/bus/pci/drivers/ostnet";
inline constexpr const char* CONTROL_FILE = "/.control";

// sysfs attribute files all claim one page, whatever their text.
inline constexpr unsigned ATTRIBUTE_SIZE = 4096;

class sim_tree {
  public:
    explicit sim_tree(const sim_description& desc);
    const tree_node* find(const std::string& path) const;

  private:
    tree_node& add(const std::string& parent, const std::string& name, tree_node node);
    void add_interface_dir(const std::string& dir, const port_desc& port);
    std::map<std::string, tree_node> nodes_;
};

} // namespace ostnet_sim
