// The show and dump commands. Each one reads the flash itself, so it shows what the flash held
// before this run's save, and then hands the record to the formatting of report_format.
#include "report/reports.h"

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/exit.h"
#include "flash/flash_port.h"
#include "flash/maintain.h"
#include "report/report_format.h"
#include "record/ucfg.h"

namespace {

std::vector<report_read> reads_so_far;

bool record_loaded(const ucfg_mac_sn& cfg) {
    return cfg.magic == MAC_SN_MAGIC;
}

// A failed load leaves the cleared record, whose magic then reads 0; a stored record with a
// wrong magic comes back from the load as the default record.
ucfg_mac_sn load_record(eth_dev* net_dev) {
    ucfg_mac_sn cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    report_read read;
    (void)load_mac_sn_as_stored(net_dev, &cfg, &read.stored);
    read.port = net_dev;
    read.what = report_read::user_config;
    read.cfg = cfg;
    reads_so_far.push_back(std::move(read));
    return cfg;
}

unsigned magic_of(const ucfg_mac_sn& cfg) {
    return static_cast<unsigned>(cfg.magic);
}

void print_invalid_magic(const ucfg_mac_sn& cfg) {
    std::printf("invalid ucfg-mac-sn magic:0x%x\n", magic_of(cfg));
}

[[noreturn]] void fail_invalid_magic(const ucfg_mac_sn& cfg) {
    print_invalid_magic(cfg);
    end_process(255);
}

// Neither text ends its line.
[[noreturn]] void fail_part(const char* what, const ucfg_mac_sn& cfg) {
    std::fputs(what, stdout);
    std::printf("magic: %08x", magic_of(cfg));
    end_process(255);
}

// The topic reports share one failure text.
ucfg_mac_sn load_user_cfg_or_end(eth_dev* net_dev) {
    ucfg_mac_sn cfg = load_record(net_dev);
    if (!record_loaded(cfg))
        fail_part("invalid user cfg part", cfg);
    return cfg;
}

} // namespace

std::vector<report_read> take_report_reads() {
    return std::exchange(reads_so_far, {});
}

void buf_dump(const char* msg, const uint8_t* buf, int len) {
    std::puts(format_buf_dump(msg, buf, len).c_str());
}

void do_dump_ucfg_mac_sn(eth_dev* net_dev) {
    ucfg_mac_sn cfg = load_record(net_dev);
    if (!record_loaded(cfg))
        fail_part("invalid ma-sn part", cfg);
    print_ucfg_dump(stdout, cfg, net_card_max_port_cnt(net_dev), lanes_per_port(net_dev->ddevice));
}

void do_dump_partion1(eth_dev* net_dev) {
    // The whole partition is read, as the channel delivers it; the record is its start. A short
    // read leaves the rest of the record zero.
    std::vector<uint8_t> part(CFG_MAX_SZ, 0);
    const int bytes_read = read_flash_partion(net_dev, PART_CFG, nullptr, part.data());
    report_read read;
    read.port = net_dev;
    read.what = report_read::net_config;
    read.partition = part;
    read.bytes_read = bytes_read;
    reads_so_far.push_back(std::move(read));
    if (bytes_read < 0)
        return;
    net_config cfg;
    std::memcpy(&cfg, part.data(), sizeof(cfg));
    print_net_config(stdout, cfg);
}

void do_dump_ucfg_si(eth_dev* net_dev) {
    const ucfg_mac_sn cfg = load_user_cfg_or_end(net_dev);
    print_si_table(stdout, cfg, net_card_max_port_cnt(net_dev), lanes_per_port(net_dev->ddevice));
}

void do_show_sn_pn(eth_dev* net_dev, int show_sn, int show_pn) {
    const ucfg_mac_sn cfg = load_record(net_dev);
    if (!record_loaded(cfg))
        fail_invalid_magic(cfg);
    print_sn_pn(stdout, cfg, show_sn != 0, show_pn != 0);
}

void do_dump_ucfg_lldp(eth_dev* net_dev) {
    const ucfg_mac_sn cfg = load_user_cfg_or_end(net_dev);
    print_lldp_table(stdout, cfg, net_card_max_port_cnt(net_dev));
}

void do_dump_ucfg_wol(eth_dev* net_dev) {
    const ucfg_mac_sn cfg = load_user_cfg_or_end(net_dev);
    print_wol_table(stdout, cfg, net_card_max_port_cnt(net_dev));
}

void do_show_pName(eth_dev* net_dev, int show_pName) {
    const ucfg_mac_sn cfg = load_record(net_dev);
    if (!record_loaded(cfg))
        fail_invalid_magic(cfg);
    if (show_pName)
        print_pName(stdout, cfg);
}

// Unlike the other reports, an unreadable record does not end the run here.
int do_show_mac(eth_dev* net_dev, int show_mac) {
    const ucfg_mac_sn cfg = load_record(net_dev);
    if (!record_loaded(cfg)) {
        print_invalid_magic(cfg);
        return -1;
    }
    if (show_mac)
        print_mac_list(stdout, cfg, net_card_max_port_cnt(net_dev));
    return 0;
}

void do_dump_ucfg_pack_id(eth_dev* net_dev) {
    const ucfg_mac_sn cfg = load_user_cfg_or_end(net_dev);
    print_pack_id_table(stdout, cfg);
}

void do_dump_ucfg_force_state(eth_dev* net_dev) {
    const ucfg_mac_sn cfg = load_user_cfg_or_end(net_dev);
    print_force_state_table(stdout, cfg, net_card_max_port_cnt(net_dev));
}
