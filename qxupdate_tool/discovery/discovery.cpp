// The ports of the maker's adapters, found under the ostnet driver in sysfs, kept sorted by PCI
// address and port index.
#include "discovery/discovery.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/file_io.h"
#include "base/settings.h"

namespace {

inline constexpr unsigned VF_DEVICES[] = {0x8309, 0x1080, 0x1081};

// Length of a MAC address text, xx:xx:xx:xx:xx:xx.
inline constexpr size_t MAC_TEXT_LEN = 17;

struct dir_closer {
    void operator()(DIR* dir) const { closedir(dir); }
};
using dir_ptr = std::unique_ptr<DIR, dir_closer>;

bool is_dot_entry(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// The attribute text up to its line break, at most the length of a MAC address; null when the
// attribute cannot be read.
char* read_mac_text(const std::string& path) {
    auto data = read_file(path.c_str());
    if (!data)
        return nullptr;
    size_t len = 0;
    while (len < data->size() && len < MAC_TEXT_LEN && (*data)[len] != '\n' && (*data)[len] != 0)
        ++len;
    char* text = static_cast<char*>(std::malloc(len + 1));
    if (text == nullptr)
        return nullptr;
    std::memcpy(text, data->data(), len);
    text[len] = '\0';
    return text;
}

void parse_pci_address(eth_dev* rec, const char* pci_slot) {
    unsigned domain = 0, bus = 0, device = 0, fun = 0;
    // The whole domain: cut to four digits, 10000:e1:00.0 would read as 1000:00:00.0. Eight
    // digits are as many as the kernel's 32-bit domain number has.
    std::sscanf(pci_slot, "%8x:%2x:%2x.%u", &domain, &bus, &device, &fun);
    rec->domain = domain;
    rec->bus = static_cast<uint8_t>(bus);
    rec->device = static_cast<uint8_t>(device);
    rec->fun = static_cast<uint8_t>(fun);
    // Only the low 8 bits of the domain fit in the address word.
    rec->bus_device_fun = (static_cast<uint32_t>(rec->domain) << 24) +
                          (static_cast<uint32_t>(rec->bus) << 16) +
                          (static_cast<uint32_t>(rec->device) << 8) + rec->fun;
}

// Records live in ostrel_devices until the process ends; release_ostrel_devices frees them with
// free(), so they and their texts come from the C allocator.
void add_port(const char* pci_slot, const std::string& net_dir, const char* ifname, uint32_t vendor,
              uint32_t device) {
    auto* rec = static_cast<eth_dev*>(std::calloc(1, sizeof(eth_dev)));
    if (rec == nullptr)
        return;
    rec->vendor = static_cast<uint16_t>(vendor);
    rec->ddevice = static_cast<uint16_t>(device);
    // Interface names are at most 15 characters, far below the field's size.
    const size_t name_len = strnlen(ifname, sizeof(rec->name) - 1);
    std::memcpy(rec->name, ifname, name_len);
    rec->pci_slot = strdup(pci_slot);
    parse_pci_address(rec, pci_slot);

    const std::string if_dir = net_dir + "/" + ifname;
    rec->linkup = read_file_int((if_dir + "/carrier").c_str()) == 1 ? 1 : 0;
    rec->cur_mac_address = read_mac_text(if_dir + "/address");
    rec->port_id = static_cast<int32_t>(read_file_int((if_dir + "/port_idx").c_str()));
    ostrel_devices_add_dev(rec);
}

void add_function_ports(const std::string& driver_dir, const char* pci_slot) {
    const std::string fn_dir = driver_dir + "/" + pci_slot;
    if (trace3())
        std::printf("    %s\n", fn_dir.c_str());

    // The functions are links to directories; the driver's own attribute files drop out here.
    struct stat st;
    if (stat(fn_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;

    const std::string vendor_path = fn_dir + "/vendor";
    const uint32_t vendor = read_file_hex(vendor_path.c_str());
    if (trace3()) {
        std::printf("  %s\n", vendor_path.c_str());
        std::printf("     vendor:0x%x\n", vendor);
    }
    if (vendor != OSTREL_VENDOR_ID)
        return;

    const uint32_t device = read_file_hex((fn_dir + "/device").c_str());
    if (trace3())
        std::printf("     device:0x%x\n", device);
    if (check_vf(device))
        return;

    const std::string net_dir = fn_dir + "/net";
    dir_ptr net(opendir(net_dir.c_str()));
    if (!net) {
        std::printf("Error: canot open:%s\n", net_dir.c_str());
        return;
    }
    while (const dirent* ent = readdir(net.get())) {
        if (!is_dot_entry(ent->d_name))
            add_port(pci_slot, net_dir, ent->d_name, vendor, device);
    }
}

// Gives whether the driver directory could be opened.
bool scan_driver_dir(const std::string& driver_dir) {
    dir_ptr dir(opendir(driver_dir.c_str()));
    if (!dir) {
        if (trace3())
            std::printf("  faild to open:%s\n", driver_dir.c_str());
        return false;
    }
    if (trace3())
        std::printf("  open:%s\n", driver_dir.c_str());
    while (const dirent* ent = readdir(dir.get())) {
        if (!is_dot_entry(ent->d_name))
            add_function_ports(driver_dir, ent->d_name);
    }
    return true;
}

} // namespace

std::string g_sysfs_root = "/sys";
list_head ostrel_devices = {&ostrel_devices, &ostrel_devices};
uint32_t g_chip_group = 0;

// Records and their texts are allocated with malloc by add_port.
void release_ostrel_devices() {
    for (eth_dev& rec : all_ports()) {
        std::free(rec.pci_slot);
        std::free(rec.cur_mac_address);
        std::free(&rec);
    }
    INIT_LIST_HEAD(&ostrel_devices);
}

// The nodes hold copies whose texts still belong to the records of ostrel_devices.
void release_dev_chain(dev* head) {
    while (head) {
        dev* next = head->next;
        delete head;
        head = next;
    }
}

void reset_discovery() {
    release_ostrel_devices();
    g_chip_group = 0;
}

bool ostnet_driver_loaded() {
    struct stat st;
    const std::string dir = g_sysfs_root + "/bus/pci/drivers/ostnet";
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int list_all_ostrel_devices() {
    const std::string driver_dirs[] = {g_sysfs_root + "/bus/pci/drivers/ostnet"};

    if (trace3())
        std::printf("[%s] enter \n", __func__);
    int drivers_found = 0;
    for (const std::string& driver_dir : driver_dirs) {
        if (scan_driver_dir(driver_dir))
            ++drivers_found;
    }
    if (trace3())
        std::printf("[%s] quit\n", __func__);
    if (drivers_found == 0)
        std::puts("!! ostrel driver is not installed! please install \n");
    return 0;
}

// Keeps the list in ascending order of domain, address word and port index; an equal port goes
// in front of its twin.
int ostrel_devices_add_dev(eth_dev* eth_dev) {
    INIT_LIST_HEAD(&eth_dev->thiz);
    for (struct eth_dev& member : all_ports()) {
        if (eth_dev->domain > member.domain)
            continue;
        if (eth_dev->bus_device_fun == member.bus_device_fun) {
            if (eth_dev->port_id > member.port_id)
                continue;
        } else if (eth_dev->bus_device_fun > member.bus_device_fun) {
            continue;
        }
        list_add_tail(&eth_dev->thiz, &member.thiz);
        return 0;
    }
    list_add_tail(&eth_dev->thiz, &ostrel_devices);
    return 0;
}

int check_vf(unsigned device) {
    for (unsigned vf : VF_DEVICES) {
        if (device == vf)
            return 1;
    }
    return 0;
}

int print_deivces() {
    std::printf("======= ostrel net devices =======\n");
    if (list_empty(&ostrel_devices))
        return 0;
    const char* format = " %-3s %-5s %-15s %-10s %-10s %-18s %s\n";
    std::printf(format, "idx", "port", "name", "device_id", "pci-slot", "mac-addr", "link");
    std::printf(format, "--", "----", "----", "--------", "------", "-------", "---");
    int idx = 0;
    for (const eth_dev& d : all_ports()) {
        std::printf(" %-3d port%d %-15s %04x:%04x %04x:%02x:%02x.%u %-18s %s\n", idx, d.port_id,
                    d.name, d.vendor, d.ddevice, d.domain, d.bus, d.device, d.fun,
                    d.cur_mac_address ? d.cur_mac_address : "-", d.linkup ? "up" : "down");
        ++idx;
    }
    return 0;
}

int net_pf_max_port_cnt(eth_dev* eth_dev) {
    if (eth_dev == nullptr)
        return 0;
    switch (eth_dev->ddevice) {
    case QX7_2_PORT_DEV:
        g_chip_group = QX7_CHIP_GROUP;
        return 2;
    case QX7_4_PORT_DEV:
        g_chip_group = QX7_CHIP_GROUP;
        return 4;
    case QX3_1_PORT_DEV:
        g_chip_group = QX3_CHIP_GROUP;
        return 1;
    default:
        return 4;
    }
}

uint16_t known_device_id(const char* text) {
    if (text == nullptr)
        return 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    for (const unsigned id : {QX7_4_PORT_DEV, QX7_2_PORT_DEV, QX3_1_PORT_DEV}) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04x", id);
        if (strcasecmp(text, hex) == 0)
            return static_cast<uint16_t>(id);
    }
    return 0;
}

uint32_t chip_group_of_device(uint16_t device) {
    switch (device) {
    case QX7_2_PORT_DEV:
    case QX7_4_PORT_DEV:
        return QX7_CHIP_GROUP;
    case QX3_1_PORT_DEV:
        return QX3_CHIP_GROUP;
    default:
        return 0;
    }
}

int lanes_per_port(uint16_t device) {
    return device == QX7_2_PORT_DEV ? 4 : 1;
}

// A card has as many ports as its physical function.
int net_card_max_port_cnt(eth_dev* pf_dev) {
    return net_pf_max_port_cnt(pf_dev);
}

eth_dev* find_device_by_name(const char* name) {
    for (eth_dev& d : all_ports()) {
        if (std::strcmp(d.name, name) == 0)
            return &d;
    }
    return nullptr;
}

eth_dev* find_device_by_idx(int nr) {
    if (nr < 0)
        return nullptr;
    int idx = 0;
    for (eth_dev& d : all_ports()) {
        if (idx++ == nr)
            return &d;
    }
    return nullptr;
}

namespace {

// One field of a PCI address: 1 to max_digits digits of the base, up to the separator (or the
// end of the text when sep is 0), no larger than max. Signs and blanks are not digits.
bool read_address_field(std::string_view& text, char sep, unsigned base, size_t max_digits,
                        unsigned max, unsigned& value) {
    const size_t end = sep ? text.find(sep) : text.size();
    if (end == std::string_view::npos || end == 0 || end > max_digits)
        return false;
    unsigned v = 0;
    for (const char c : text.substr(0, end)) {
        const int digit = (c >= '0' && c <= '9')   ? c - '0'
                          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                   : -1;
        if (digit < 0 || static_cast<unsigned>(digit) >= base)
            return false;
        v = v * base + static_cast<unsigned>(digit); // eight hex digits at most: no overflow
    }
    if (v > max)
        return false;
    value = v;
    text.remove_prefix(sep ? end + 1 : end);
    return true;
}

// domain:bus:device.function or bus:device.function, the whole text and nothing after it, so
// that a mistyped address never selects a card. The domain has up to eight digits, as the
// kernel's 32-bit domain number does.
bool read_pci_address(std::string_view text, unsigned& domain, unsigned& bus, unsigned& device,
                      unsigned& fun) {
    domain = 0;
    size_t colons = 0;
    for (const char c : text)
        colons += c == ':';
    if (colons == 2 && !read_address_field(text, ':', 16, 8, 0xffffffffu, domain))
        return false;
    if (colons != 1 && colons != 2)
        return false;
    return read_address_field(text, ':', 16, 2, 0xff, bus) &&
           read_address_field(text, '.', 16, 2, 0x1f, device) &&
           read_address_field(text, 0, 10, 1, 7, fun);
}

} // namespace

// Accepts domain:bus:device.function or bus:device.function (domain 0); the first port of the
// function, the one with the lowest port index, is the answer.
eth_dev* find_device_by_pci_slot(const char* pci_slot) {
    unsigned domain = 0, bus = 0, device = 0, fun = 0;
    if (!read_pci_address(pci_slot, domain, bus, device, fun)) {
        std::printf("input format is invalid: %s\n", pci_slot);
        return nullptr;
    }
    for (eth_dev& d : all_ports()) {
        if (d.domain == domain && d.bus == bus && d.device == device && d.fun == fun)
            return &d;
    }
    return nullptr;
}

namespace {

bool on_same_card(const eth_dev& a, const eth_dev& b) {
    return a.domain == b.domain && a.bus == b.bus && a.device == b.device;
}

} // namespace

const eth_dev* card_first_function(const eth_dev* port) {
    const eth_dev* lowest = port;
    for (const eth_dev& other : all_ports())
        if (on_same_card(other, *port) && other.fun < lowest->fun)
            lowest = &other;
    return lowest;
}

std::string card_id(const eth_dev* port) {
    const eth_dev* first = card_first_function(port);
    return first->pci_slot != nullptr ? first->pci_slot : "";
}

// The chain gets the first port of every card in list order; the copies share the records'
// texts. A spare node is left after the last one stored, so the caller walks exactly the
// returned number of nodes.
bool same_card(const eth_dev& a, const eth_dev& b) {
    return a.vendor == b.vendor && a.ddevice == b.ddevice && a.domain == b.domain &&
           a.bus == b.bus && a.device == b.device;
}

int find_all_device(dev* pth) {
    int n = 0;
    dev* cur = pth;
    for (const eth_dev& port : all_ports()) {
        bool card_taken = false;
        const dev* taken = pth;
        for (int k = 0; k < n && !card_taken; ++k, taken = taken->next)
            card_taken = same_card(taken->net_dev, port);
        if (card_taken)
            continue;

        cur->net_dev = port;
        if (cur->next == nullptr)
            cur->next = new dev{};
        cur = cur->next;
        ++n;
    }
    return n;
}
