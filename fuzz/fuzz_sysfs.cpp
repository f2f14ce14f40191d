// Discovery over a sysfs tree whose attribute contents and PCI entry name come from the input,
// and the PCI address lookup on arbitrary text.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "discovery/discovery.h"
#include "fuzz_support.h"

namespace fs = std::filesystem;

namespace {

// The tree is rebuilt for every input, so it lives in memory when the machine offers tmpfs.
const fs::path& tree_root() {
    static const fs::path root =
        (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
        ("qx-fuzz-sysfs-" + std::to_string(getpid()));
    return root;
}

void write_attr(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Entry names may hold any byte but the separator and zero.
std::string entry_name(std::string text) {
    for (char& c : text)
        if (c == '/')
            c = '_';
    if (text.empty() || text == "." || text == "..")
        text = "0000:01:00.0";
    return text;
}

void build_tree(fuzz::input_reader& in) {
    const fs::path root = tree_root();
    fs::remove_all(root);
    const fs::path drv = root / "bus/pci/drivers/ostnet";
    const fs::path fn = drv / entry_name(in.text(40));
    const std::string ifname = entry_name(in.text(20));
    fs::create_directories(fn / "net" / ifname);
    write_attr(fn / "vendor", (in.byte() & 1) ? "0x8848\n" : in.text(16));
    write_attr(fn / "device", in.text(16));
    // Discovery reads the interface attributes through the function's net directory.
    const fs::path iface = fn / "net" / ifname;
    write_attr(iface / "carrier", in.text(8));
    write_attr(iface / "address", in.text(40));
    write_attr(iface / "port_idx", in.text(16));
    write_attr(drv / "bind", "");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::start_input();
    fuzz::input_reader in(data, size);
    const std::string slot = in.text(40);
    build_tree(in);
    g_sysfs_root = tree_root().string();

    fuzz::run([&] {
        list_all_ostrel_devices();
        print_deivces();
        find_device_by_pci_slot(slot.c_str());
        dev head{};
        head.next = nullptr;
        const int n = find_all_device(&head);
        release_dev_chain(head.next);
        if (n < 0 || n > 1)
            std::abort();
        eth_dev* first = find_device_by_idx(0);
        if (first && net_card_max_port_cnt(first) < 1)
            std::abort();
    });
    release_ostrel_devices();
    g_sysfs_root = "/sys";
    return 0;
}
