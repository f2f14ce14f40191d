#pragma once

// Byte-exact layouts of the records the tool reads from and writes to flash. The records are
// copied to and from flash buffers with memcpy; all of them are little-endian, which is the
// byte order of every host this tool is built for (checked below). Bit fields are not used:
// named masks and accessors give the bit positions, and tests check them.

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "flash records are little-endian and are copied to and from memory unchanged");

inline constexpr int MAX_PORT_CNT = 8;
inline constexpr int MAX_PORTS = MAX_PORT_CNT;
inline constexpr int MAC_ADDR_LEN = 8;
inline constexpr int RESV_NUM = 4 * MAX_PORT_CNT;
inline constexpr int32_t MAC_SN_MAGIC = static_cast<int32_t>(0x87654321);
inline constexpr int MAC_SN_PRE_LEN = 96;

// ---- user configuration record ------------------------------------------------------------

struct si {
    uint8_t tx_eq_main;
    uint8_t tx_eq_pre;
    uint8_t tx_eq_post;
    uint8_t boost;
};
static_assert(sizeof(si) == 4);

inline constexpr int SI_MAIN_BIT = 0;
inline constexpr int SI_PRE_BIT = 1;
inline constexpr int SI_POST_BIT = 2;
inline constexpr int SI_BOOST_BIT = 3;
inline constexpr int MAX_SERDES = 2;
inline constexpr int MAX_LANES_PEER_SERDES = 4;
inline constexpr int SI_INVAL = 0xffff;

// One byte per port: an_en bit 0, link_traing bit 1, fec_en bit 2.
struct lane_misc {
    uint8_t bits;
};
static_assert(sizeof(lane_misc) == 1);
inline constexpr uint8_t LANE_AN_EN = 1u << 0;
inline constexpr uint8_t LANE_LINK_TRAING = 1u << 1;
inline constexpr uint8_t LANE_FEC_EN = 1u << 2;

// valid bits 0-2, force_speed_by_user bits 3-4, pci_preset bits 5-8.
struct usr_pci_cfg {
    uint32_t v;
    unsigned valid() const { return v & 0x7u; }
    unsigned force_speed_by_user() const { return (v >> 3) & 0x3u; }
    unsigned pci_preset() const { return (v >> 5) & 0xfu; }
};
static_assert(sizeof(usr_pci_cfg) == 4);
inline constexpr unsigned PCI_CFG_VALID = 0b101;
inline constexpr unsigned NO_FORCE_SPEED = 0;
inline constexpr unsigned FORCE_1G = 1;
inline constexpr unsigned FORCE_10G = 2;

// Four words; the low half of led_ctrl is also read as the 16-bit word v whose low 12 bits are
// the per-LED flags (led0_1000M bit 0 ... led2_act bit 11).
struct led_bitmap_t {
    uint32_t led_ctrl;
    uint32_t active_timeout_thre;
    uint32_t blink_high_thre;
    uint32_t blink_low_thre;
    uint16_t v() const { return static_cast<uint16_t>(led_ctrl & 0xffffu); }
    bool flag(int bit) const { return (v() >> bit) & 1u; }
};
static_assert(sizeof(led_bitmap_t) == 16);

struct wol_cfg {
    int32_t wol_mode;
    int32_t wol_en;
};
static_assert(sizeof(wol_cfg) == 8);

struct pin {
    uint8_t group;
    uint8_t pin;
};
static_assert(sizeof(pin) == 2);

struct ucfg_mac_sn {
    uint8_t macaddr[MAX_PORT_CNT][MAC_ADDR_LEN];
    uint8_t sn[32];
    int32_t magic;
    uint32_t si_valid_flags;
    struct si si[MAX_PORT_CNT];
    lane_misc fun_valid[MAX_PORT_CNT];
    lane_misc fun_flags[MAX_PORT_CNT];
    uint8_t pn[32];
    usr_pci_cfg pcfg;
    led_bitmap_t led_bitmap;
    uint8_t pName[32];
    uint8_t lldp_admStatus[MAX_PORT_CNT];
    uint8_t lldp_txIntval[MAX_PORT_CNT];
    wol_cfg wol_info[MAX_PORT_CNT];
    struct pin pack_id[2];
    int32_t force_status[MAX_PORT_CNT];
    uint32_t resv[RESV_NUM];
};
static_assert(sizeof(ucfg_mac_sn) == 480, "user configuration record is 480 bytes in flash");
static_assert(offsetof(ucfg_mac_sn, sn) == 64);
static_assert(offsetof(ucfg_mac_sn, magic) == MAC_SN_PRE_LEN);
static_assert(offsetof(ucfg_mac_sn, si_valid_flags) == 100);
static_assert(offsetof(ucfg_mac_sn, si) == 104);
static_assert(offsetof(ucfg_mac_sn, fun_valid) == 136);
static_assert(offsetof(ucfg_mac_sn, fun_flags) == 144);
static_assert(offsetof(ucfg_mac_sn, pn) == 152);
static_assert(offsetof(ucfg_mac_sn, pcfg) == 184);
static_assert(offsetof(ucfg_mac_sn, led_bitmap) == 188);
static_assert(offsetof(ucfg_mac_sn, pName) == 204);
static_assert(offsetof(ucfg_mac_sn, lldp_admStatus) == 236);
static_assert(offsetof(ucfg_mac_sn, lldp_txIntval) == 244);
static_assert(offsetof(ucfg_mac_sn, wol_info) == 252);
static_assert(offsetof(ucfg_mac_sn, pack_id) == 316);
static_assert(offsetof(ucfg_mac_sn, force_status) == 320);
static_assert(offsetof(ucfg_mac_sn, resv) == 352);

// ---- firmware image records ---------------------------------------------------------------

// Boot configuration page at image offset 0; reserved1 is the chip-group word.
struct config_page_st {
    uint32_t exist_flag;
    uint16_t checksum;
    uint16_t page_length;
    uint32_t reserved[2];
    uint32_t sfc_code_flag;
    uint32_t spi_code_flag;
    uint32_t sfc_param_flag;
    uint32_t spi_param_flag;
    uint32_t code_src_addr;
    uint32_t code_length;
    uint32_t code_dst_addr;
    uint32_t frequency;
    uint32_t param_src_addr;
    uint32_t param_length;
    uint32_t param_dst_addr;
    uint32_t reserved1;
};
static_assert(sizeof(config_page_st) == 64);
static_assert(offsetof(config_page_st, reserved1) == 60);
inline constexpr size_t CHIP_GROUP_OFFSET = offsetof(config_page_st, reserved1);

// CRC trailer at image offset 504, the end of the first 512-byte block.
struct crc32_info {
    uint32_t magic;
    uint32_t crc32;
};
static_assert(sizeof(crc32_info) == 8);
inline constexpr size_t CRC_OFFSET = 504;
inline constexpr uint32_t CRC32_MAGIC = 0x43524332;
inline constexpr uint32_t CRC32_SEED_INIT = 0xFFFFFFFF;
inline constexpr uint32_t CRC32_POLY_LE = 0xedb88320;

// pci_cfg flag word (offset 2), one bit each.
enum pci_flag_bit : unsigned {
    PCI_FLAGS_NO_VF = 0,
    PCI_FLAGS_NO_BAR0 = 1,
    PCI_FLAGS_NO_BAR2 = 2,
    PCI_FLAGS_NO_BAR4 = 3,
    PCI_FLAGS_NO_VF_BAR0 = 4,
    PCI_FLAGS_NO_VF_BAR2 = 5,
    PCI_FLAGS_NO_VF_BAR4 = 6,
    PCI_PXE_ENABLE = 7,
    PCI_PXE_UEFI = 8,
    PCI_DISABLE = 9,
    PCI_SPLIT_PF = 10,
    PCI_NONE_PREFETCHABLE = 11,
    PCI_RPU = 12,
    PCI_IS_QX5 = 13,
    PCI_FAST_LINK = 14,
    PCI_ENABLE_BAR0_8MB = 15,
};

struct pci_cfg {
    uint8_t pci_lanes;
    uint8_t pci_gen_speed;
    uint16_t flags;
    uint16_t pf0_device;
    uint16_t pf1_device;
    uint16_t subsystem_id;
    uint16_t subsystem_vendor;
    uint16_t pci_uid;
    // preset bits 0-3, preset_runtime_repaire 4, sfp_tx_rx_detech 5, axi_clk_div 6-8,
    // dev_ext_power 9, no_pf1 10, bar4_2MB 11, qxc_velmor 12, rev2 13-15.
    uint16_t misc;
    bool flag(pci_flag_bit bit) const { return (flags >> bit) & 1u; }
    unsigned preset() const { return misc & 0xfu; }
    unsigned axi_clk_div() const { return (misc >> 6) & 0x7u; }
};
static_assert(sizeof(pci_cfg) == 16);

enum AXI_CLK : unsigned {
    AXI_CLK_AUTO = 0,
    AXI_CLK_500MHZ = 1,
    AXI_CLK_250MHZ = 2,
    AXI_CLK_166_6MHZ = 3,
    AXI_CLK_125MHZ = 4,
    AXI_CLK_100MHZ = 5,
    AXI_CLK_83_3MHZ = 6,
    AXI_CLK_71_4MHZ = 7,
};

enum ctrl_iface_code : unsigned {
    IF_GPIO = 0,
    IF_CPLD = 1,
    IF_EXT_PHY = 2,
    IF_BACKPLANE = 3,
    IF_SF1204_PHY = 4,
};

struct ext_phy_cfg {
    struct pin mdio_sda;
    struct pin mdio_sdc;
    struct pin phy_intr;
    struct pin reset;
    led_bitmap_t led_bitmap;
    uint8_t addr;
    uint8_t flags; // bit 0 is_sgmii_no_phy
    uint8_t pad[2];
};
static_assert(sizeof(ext_phy_cfg) == 28);
static_assert(offsetof(ext_phy_cfg, led_bitmap) == 8);
static_assert(offsetof(ext_phy_cfg, addr) == 24);

struct lane_cfg {
    uint8_t macaddr[8];
    uint8_t port_id;
    // sgmii 0, an 1, fec 2, link_traning 3, hidden 4, ncsi-over-rmii 5, dandao_txonly 6,
    // dandao_rxonly 7.
    uint8_t flags;
    uint8_t pma_type;
    // ctrl_iface bits 0-2, is_fiber 3, wol_en 4, lldp_admStatus 5-6.
    uint8_t iface;
    uint8_t lldp_txIntval;
    uint8_t rev[3];
    uint32_t wol_mode;
    // Control-interface pins; pak is the raw view, the sfp/cpld/backplane/f1204 views are
    // pin pairs over the same bytes.
    uint16_t pak[16];
    ext_phy_cfg ext_phy;
};
static_assert(sizeof(lane_cfg) == 80);
static_assert(offsetof(lane_cfg, wol_mode) == 16);
static_assert(offsetof(lane_cfg, pak) == 20);
static_assert(offsetof(lane_cfg, ext_phy) == 52);

inline constexpr uint32_t TX_EQ_IGNORE = 0xff;

struct net_phy_cfg {
    uint32_t speed;
    uint8_t used_lane_bitmap;
    uint8_t ext_pll; // bit 0 using_ext_pll, bits 1-7 rev0
    uint8_t rev[2];
    uint32_t tx_eq_mains;
    uint32_t tx_eq_pres;
    uint32_t tx_eq_posts;
    uint16_t tx_boost[4];
    lane_cfg lane[4];
};
static_assert(sizeof(net_phy_cfg) == 348);
static_assert(offsetof(net_phy_cfg, tx_boost) == 20);
static_assert(offsetof(net_phy_cfg, lane) == 28);

inline constexpr uint32_t NET_CFG_MAGIC = 0x00010CF9;
inline constexpr uint16_t NET_CFG_VERSION = 6;
inline constexpr int MAX_NET_PHY_NUM = 4;

struct net_config {
    uint32_t magic;
    uint32_t csum;
    uint16_t len;
    uint16_t version;
    pci_cfg pci;
    net_phy_cfg phy[MAX_NET_PHY_NUM];
    uint16_t net_uid;
    // ncsi_port bits 0-2, ncsi_en 3, mctp_en 4, fec_linktraing_repaire_off 5, dandao_unused 6.
    uint16_t ncsi;
    struct pin slot_id0;
    struct pin slot_id1;
};
static_assert(sizeof(net_config) == 1428, "configuration record is 1428 bytes");
static_assert(offsetof(net_config, pci) == 12);
static_assert(offsetof(net_config, phy) == 28);
static_assert(offsetof(net_config, phy) + 1 * sizeof(net_phy_cfg) == 376);
static_assert(offsetof(net_config, phy) + 3 * sizeof(net_phy_cfg) == 1072);
static_assert(offsetof(net_config, net_uid) == 1420);
static_assert(offsetof(net_config, slot_id1) == 1426);

inline constexpr uint32_t FW_VERSION_MAGIC = 0xa7a8;

struct fw_version {
    uint32_t cur_fw_version;
    uint32_t cur_pxe_version;
    uint32_t magic;
    uint32_t availble_fw_version;
    uint32_t availble_pxe_version;
};
static_assert(sizeof(fw_version) == 20);
