/*
 * Builds a throwaway directory tree shaped like sysfs for the ostnet driver. The constructor
 * always creates the three top directories. When the driver is present, it also writes the
 * driver's own entries and, per function, its attributes and net links to interface directories
 * under class/net. mounts() pairs each top directory with its place under /sys for a run of the
 * binary, and the destructor deletes the tree. directory_order lets tests see the order readdir
 * yields.
 */
#include "fake_sysfs.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qxtest {

namespace {

// tmpfs yields entries in reverse creation order, so the order a test creates functions in is
// the opposite of the order the tool reads them in; elsewhere the order follows name hashes.
std::string make_temp_root() {
    // Prefers /dev/shm, whose tmpfs ordering is described above; if it is not writable, the system
    // temporary directory is used.
    std::string base = "/dev/shm";
    if (access(base.c_str(), W_OK) != 0)
        base = fs::temp_directory_path().string();
    std::string templ = base + "/qx-sysfs-XXXXXX";
    // mkdtemp rewrites the XXXXXX in the string's own buffer, so templ holds the created path
    // afterwards.
    if (mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed in " + base);
    return templ;
}

void write_attr(const fs::path& path, const std::optional<std::string>& value) {
    // nullopt writes nothing, so the attribute is absent; a value gets a trailing newline like a
    // real sysfs read.
    if (value)
        write_text(path.string(), *value + "\n");
}

void write_port(const fs::path& root, const fs::path& net_dir, const fake_port& port) {
    const fs::path if_dir = root / "class/net" / port.ifname;
    fs::create_directories(if_dir);
    write_attr(if_dir / "port_idx", port.port_idx);
    write_attr(if_dir / "address", port.address);
    write_attr(if_dir / "carrier", port.carrier);
    // Relative, so that it resolves both below the root and where the tree is mounted over /sys:
    // <root>/bus/pci/drivers/ostnet/<function>/net -> <root>.
    fs::create_directory_symlink("../../../../../../class/net/" + port.ifname,
                                 net_dir / port.ifname);
}

void write_function(const fs::path& root, const fs::path& driver, const fake_function& fn) {
    const fs::path fn_dir = driver / fn.pci_slot;
    fs::create_directories(fn_dir);
    // An empty vendor or device text leaves that file out entirely.
    if (!fn.vendor.empty())
        write_text((fn_dir / "vendor").string(), fn.vendor + "\n");
    if (!fn.device.empty())
        write_text((fn_dir / "device").string(), fn.device + "\n");
    write_text((fn_dir / "enable").string(), "1\n");
    // Without a net directory, the function's listed ports are not written at all.
    if (!fn.has_net_dir)
        return;
    fs::create_directory(fn_dir / "net");
    for (const fake_port& port : fn.ports)
        write_port(root, fn_dir / "net", port);
}

// The entries the kernel puts in every driver directory besides the bound functions.
void write_driver_entries(const fs::path& root, const fs::path& driver) {
    // The kernel's entries are created as empty files; only their presence matters here.
    for (const char* name : {"bind", "unbind", "new_id", "remove_id", "uevent"})
        write_text((driver / name).string(), "");
    fs::create_directories(root / "module/ostnet");
    write_text((root / "module/ostnet/refcnt").string(), "0\n");
    // Four levels up from drivers/ostnet/module is the root, so the link reaches module/ostnet
    // both under the root and when mounted over /sys.
    fs::create_directory_symlink("../../../../module/ostnet", driver / "module");
}

} // namespace

fake_port up_port(const std::string& ifname, int port_idx, const std::string& address) {
    // The port index becomes decimal text, and carrier "1" marks the link up; down_port differs
    // only in writing "0".
    return {ifname, std::to_string(port_idx), address, "1"};
}

fake_port down_port(const std::string& ifname, int port_idx, const std::string& address) {
    return {ifname, std::to_string(port_idx), address, "0"};
}

fake_sysfs::fake_sysfs(const fake_sysfs_desc& desc) : root_(make_temp_root()) {
    const fs::path root(root_);
    fs::create_directories(root / "bus/pci/drivers");
    fs::create_directories(root / "class/net");
    fs::create_directories(root / "module");
    // With no driver, the three empty top directories still exist, so mounts() always has sources
    // to bind.
    if (!desc.driver_present)
        return;
    const fs::path driver = root / "bus/pci/drivers/ostnet";
    fs::create_directories(driver);
    write_driver_entries(root, driver);
    for (const fake_function& fn : desc.functions)
        write_function(root, driver, fn);
}

fake_sysfs::~fake_sysfs() {
    std::error_code ec;
    // Uses the error_code overload, so a failed removal never throws from the destructor.
    fs::remove_all(root_, ec);
}

std::vector<bind_mount> fake_sysfs::mounts() const {
    return {
        {root_ + "/bus/pci/drivers", "/sys/bus/pci/drivers"},
        {root_ + "/class/net", "/sys/class/net"},
        {root_ + "/module", "/sys/module"},
    };
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    // Checking the stream after the write also catches a file that could not be opened.
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> directory_order(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return names;
    // Names keep the order readdir returns, unsorted, which is what tests compare against creation
    // order.
    while (const dirent* ent = readdir(dir)) {
        const std::string name = ent->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

} // namespace qxtest
