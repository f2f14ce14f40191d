/*
 * Builds the whole simulated sysfs tree once from the description, as a map from absolute path to
 * node; afterwards find is the only access. add appends the name to the parent's children and
 * stores the node under the joined path, so a parent must exist before its children. Each port
 * gets its attributes and maintain file twice: under its PCI function's net directory and under
 * /class/net.
 */
#include "sim_tree.h"

namespace ostnet_sim {
namespace {

tree_node directory() {
    return tree_node{node_kind::directory, 0755, {}, {}};
}
tree_node attribute(std::string text, unsigned mode = 0444) {
    return tree_node{node_kind::attribute, mode, std::move(text), {}};
}

} // namespace

tree_node& sim_tree::add(const std::string& parent, const std::string& name, tree_node node) {
    // at throws std::out_of_range for a parent not yet added; adding a name twice lists it twice
    // and replaces the stored node.
    nodes_.at(parent).children.push_back(name);
    // Children of the root become "/bus" rather than "//bus".
    const std::string path = parent == "/" ? "/" + name : parent + "/" + name;
    return nodes_[path] = std::move(node);
}

void sim_tree::add_interface_dir(const std::string& dir, const port_desc& port) {
    for (const auto& [name, text] : port.attrs)
        add(dir, name, attribute(text));
    // The maintain node's text is the port's ifname, so a request on either copy reaches the same
    // port.
    add(dir, "maintain", tree_node{node_kind::maintain, 0600, port.ifname, {}});
}

sim_tree::sim_tree(const sim_description& desc) {
    nodes_["/"] = directory();
    add("/", "bus", directory());
    add("/bus", "pci", directory());
    add("/bus/pci", "drivers", directory());
    add("/bus/pci/drivers", "ostnet", directory());
    add("/", "class", directory());
    add("/class", "net", directory());
    add("/", ".control", tree_node{node_kind::control, 0600, {}, {}});

    const std::string drv = DRIVER_DIR;
    // Write-only, empty attributes, as the driver's control files are.
    for (const char* name : {"bind", "unbind", "new_id", "remove_id", "uevent"})
        add(drv, name, attribute("", 0200));
    // Resolves outside the simulated tree, as the kernel's module link does from the driver's
    // point of view: it is no PCI function and must not be taken for one.
    add(drv, "module", tree_node{node_kind::symlink, 0777, "../../../../module/ostnet", {}});

    for (const auto& card : desc.cards) {
        for (const auto& fn : card.functions) {
            const std::string fdir = drv + "/" + fn.pci;
            add(drv, fn.pci, directory());
            for (const auto& [name, text] : fn.attrs)
                add(fdir, name, attribute(text));
            // A function without networking gets only its attribute files.
            if (!fn.has_net)
                continue;
            add(fdir, "net", directory());
            for (const auto& port : fn.ports) {
                add(fdir + "/net", port.ifname, directory());
                add_interface_dir(fdir + "/net/" + port.ifname, port);
                add("/class/net", port.ifname, directory());
                add_interface_dir("/class/net/" + port.ifname, port);
            }
        }
    }
}

const tree_node* sim_tree::find(const std::string& path) const {
    auto it = nodes_.find(path);
    // Null for any path the tree does not hold.
    return it == nodes_.end() ? nullptr : &it->second;
}

} // namespace ostnet_sim
