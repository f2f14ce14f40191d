// The process-wide state shared by the modules, kept in one place so that one call brings all
// of it back to its start-up values.
#include <cstdlib>

#include "discovery/discovery.h"
#include "flash/maintain_lock.h"
#include "image/images.h"
#include "json/json_account.h"
#include "report/reports.h"
#include "flash/image_file.h"
#include "flash/maintain.h"
#include "base/settings.h"
#include "record/ucfg.h"

std::string g_sysfs_root = "/sys";

list_head ostrel_devices = {&ostrel_devices, &ostrel_devices};
uint32_t g_chip_group = 0;

int ucfg_mac_sn_dirty = 0;

eth_dev* fake_net_dev = nullptr;
std::vector<uint8_t> in_file_eeprom;
int in_file_eeprom_len = 0;

// Records and their texts are allocated with malloc by discovery.
void release_ostrel_devices() {
    list_head* node = ostrel_devices.next;
    while (node != &ostrel_devices) {
        list_head* next = node->next;
        auto* rec =
            reinterpret_cast<eth_dev*>(reinterpret_cast<char*>(node) - offsetof(eth_dev, thiz));
        std::free(rec->pci_slot);
        std::free(rec->cur_mac_address);
        std::free(rec);
        node = next;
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

void reset_process_state() {
    settings = settings_t{};
    release_ostrel_devices();
    g_chip_group = 0;
    ucfg_mac_sn_dirty = 0;
    fake_net_dev = nullptr;
    in_file_eeprom.clear();
    in_file_eeprom_len = 0;
    json_reset();
    forget_lock_holder();
    forget_generated_image();
    (void)take_report_reads();
}
