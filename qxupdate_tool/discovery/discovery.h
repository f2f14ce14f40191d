#pragma once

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
    uint16_t domain;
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

extern list_head ostrel_devices;
extern uint32_t g_chip_group;

int list_all_ostrel_devices();
int ostrel_devices_add_dev(eth_dev* eth_dev);
int check_vf(unsigned device);
int print_deivces();
int net_pf_max_port_cnt(eth_dev* eth_dev);
int net_card_max_port_cnt(eth_dev* pf_dev);
eth_dev* find_device_by_name(const char* name);
eth_dev* find_device_by_idx(int nr);
eth_dev* find_device_by_pci_slot(const char* pci_slot);
int find_all_device(dev* pth);

// Releases every record of ostrel_devices and empties it (tests, and the end of a run).
void release_ostrel_devices();
// Releases a chain built by find_all_device, head included (the head must come from new).
void release_dev_chain(dev* head);
