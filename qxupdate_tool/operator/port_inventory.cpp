#include "operator/port_inventory.h"

#include <cstdio>

#include "image/images.h"
#include "layout/flash_layout.h"
#include "record/record_text.h"
#include "record/ucfg.h"
#include "json/json_records.h"

const char* port_chip(const eth_dev& port) {
    return port_layout(&port).chip;
}

std::optional<port_inventory> read_port_inventory(eth_dev& port) {
    port_inventory entry;
    entry.interface = port.name;
    entry.pci_address = port.pci_slot != nullptr ? port.pci_slot : "";
    entry.chip = port_chip(port);
    char ids[10];
    std::snprintf(ids, sizeof(ids), "%04x:%04x", port.vendor, port.ddevice);
    entry.vendor_device = ids;
    entry.link_up = port.linkup != 0;

    ucfg_mac_sn loaded = {};
    ucfg_mac_sn stored = {};
    if (load_mac_sn_as_stored(&port, &loaded, &stored) != 0)
        return std::nullopt;
    entry.record_state = record_state(stored);
    // The loaded record: an erased or invalid one has no texts, where the stored bytes would
    // show whatever the flash happened to hold.
    entry.serial = record_text_unescaped(loaded.sn);
    entry.part_number = record_text_unescaped(loaded.pn);

    const fw_version_read version = read_fw_version(&port);
    if (version.read_result < 0)
        return std::nullopt;
    if (version.record) {
        entry.firmware = fw_version_text(version.record->cur_fw_version);
        entry.pxe = pxe_version_text(version.record->cur_pxe_version);
    }
    return entry;
}
