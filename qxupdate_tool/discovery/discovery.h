#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/list.h"

// Identifiers of the maker's PCI functions.
inline constexpr unsigned OSTREL_VENDOR_ID = 0x8848;
inline constexpr unsigned QX7_2_PORT_DEV = 0x8318;
inline constexpr unsigned QX7_4_PORT_DEV = 0x8308;
inline constexpr unsigned QX3_1_PORT_DEV = 0x8208;

// Chip-group words: the vendor id above the device id of the chip.
inline constexpr uint32_t QX7_CHIP_GROUP = 0x88488308;
inline constexpr uint32_t QX3_CHIP_GROUP = 0x88488208;

// One port: one network interface of one PCI function.
struct eth_dev {
    char name[100];
    uint16_t vendor;
    uint16_t ddevice;
    char* pci_slot; // owned, allocated with malloc
    // Wider than 16 bits: domains behind a volume management bridge start at 0x10000.
    uint32_t domain;
    uint8_t bus;
    uint8_t device;
    uint8_t fun;
    uint32_t bus_device_fun;
    int32_t port_id;
    int32_t linkup;
    char* cur_mac_address; // owned, allocated with malloc, may be null
    list_head thiz;
};

// Singly linked node holding a port by value (the -a chain and the image-file pseudo-port).
struct dev {
    eth_dev net_dev;
    dev* next;
};

// Root of the sysfs tree the tool reads; "/sys" except in in-process tests that point it at a
// simulated tree.
extern std::string g_sysfs_root;

// The discovered ports, in the order of the device table.
extern list_head ostrel_devices;
// Set by the port count query to the chip group of the card asked about.
extern uint32_t g_chip_group;

// The records of a port list, for range-for. The next node is read before the loop body runs,
// so the body may unlink or free the record it is given.
class port_range {
  public:
    class iterator {
      public:
        explicit iterator(list_head* node) : node_(node), next_(node->next) {}
        eth_dev& operator*() const {
            return *reinterpret_cast<eth_dev*>(reinterpret_cast<char*>(node_) -
                                               offsetof(eth_dev, thiz));
        }
        iterator& operator++() {
            node_ = next_;
            next_ = node_->next;
            return *this;
        }
        bool operator!=(const iterator& other) const { return node_ != other.node_; }

      private:
        list_head* node_;
        list_head* next_;
    };

    explicit port_range(list_head& head) : head_(&head) {}
    iterator begin() const { return iterator(head_->next); }
    iterator end() const { return iterator(head_); }

  private:
    list_head* head_;
};

// Every port of ostrel_devices.
inline port_range all_ports() {
    return port_range(ostrel_devices);
}

int list_all_ostrel_devices();
// Whether the driver's directory is in sysfs: without it no port can be listed.
bool ostnet_driver_loaded();
int ostrel_devices_add_dev(eth_dev* eth_dev);
int check_vf(unsigned device);
int print_deivces();
int net_pf_max_port_cnt(eth_dev* eth_dev);
int net_card_max_port_cnt(eth_dev* pf_dev);
eth_dev* find_device_by_name(const char* name);
eth_dev* find_device_by_idx(int nr);
eth_dev* find_device_by_pci_slot(const char* pci_slot);
// The functions of one PCI device share its flash, whatever device id each reports: they are
// one card. The discovered port of the card with the lowest function number, or the port itself
// when no other port of its card was discovered.
const eth_dev* card_first_function(const eth_dev* port);
// The card's id: the PCI address of its first function ("0000:01:00.0"); empty for a port
// without a PCI address (an image file).
std::string card_id(const eth_dev* port);
int find_all_device(dev* pth);
// Whether two ports are functions of one card.
bool same_card(const eth_dev& a, const eth_dev& b);

// The device id a text names, when it is one of the maker's PF device ids ("0x8308" or "8308",
// any case): 0 for any other text.
uint16_t known_device_id(const char* text);
// The chip-group word of a known device id; 0 for any other id.
uint32_t chip_group_of_device(uint16_t device);
// SerDes lanes behind each port of a card with this device id: the 2-port QX7 card runs each
// port over four lanes (25G/40G), every other card one lane per port.
int lanes_per_port(uint16_t device);

// Releases every record of ostrel_devices and empties it (tests, and the end of a run).
void release_ostrel_devices();
// Back to the start-up state: no ports, no chip group. The sysfs root stays where a test put it.
void reset_discovery();
// Releases a chain built by find_all_device, head included (the head must come from new).
void release_dev_chain(dev* head);
