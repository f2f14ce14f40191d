// qx-mkimage: makes the input files a lab needs to try the tool on simulated adapters -- a
// firmware file of either chip group with a CRC trailer, a PXE option ROM -- and checks the CRC
// trailer of a file or of the start of a flash image. The contents are placeholders shaped like
// the real thing (boot page with the chip-group word, configuration record with its checksum,
// a blank user configuration); no adapter would boot them.
//
// The CRC is computed here bit by bit, independently of the tool's own code, so a file this
// program stamps is also a check on the tool's verification.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "layout/cfg.h"
#include "layout/flash_layout.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint32_t QX7_CHIP_WORD = 0x88488308;
constexpr uint32_t QX3_CHIP_WORD = 0x88488208;

uint32_t crc32_bitwise(const uint8_t* data, size_t len) {
    uint32_t reg = CRC32_SEED_INIT;
    for (size_t i = 0; i < len; ++i) {
        reg ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1u) ? (reg >> 1) ^ CRC32_POLY_LE : reg >> 1;
    }
    return reg;
}

uint32_t get_le32(const bytes& b, size_t off) {
    uint32_t v;
    std::memcpy(&v, b.data() + off, sizeof v);
    return v;
}

void put_le32(bytes& b, size_t off, uint32_t v) {
    std::memcpy(b.data() + off, &v, sizeof v);
}

template <typename Record>
void put_record(bytes& b, size_t off, const Record& r) {
    std::memcpy(b.data() + off, &r, sizeof r);
}

// Deterministic stand-in for firmware code: the same seed gives the same file.
void fill_pseudo_random(bytes& b, size_t from, size_t to, uint32_t seed) {
    uint32_t x = seed * 2654435761u + 0x9e3779b9u;
    for (size_t i = from; i < to && i < b.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = static_cast<uint8_t>(x);
    }
}

struct chip {
    const char* name;
    uint32_t word; // written at offset 60; 0 for a file without one
    const flash_layout* layout;
    uint16_t pf_device;
    uint8_t lanes;
    uint32_t phy_speed;
};

constexpr chip CHIPS[] = {
    {"qx7", QX7_CHIP_WORD, &QX7_LAYOUT, 0x8308, 8, 10000},
    {"qx3", QX3_CHIP_WORD, &QX3_LAYOUT, 0x8208, 1, 1000},
    {"none", 0, &QX7_LAYOUT, 0x8308, 8, 10000},
};

const char* chip_name_of(uint32_t word) {
    for (const chip& c : CHIPS)
        if (c.word == word && word != 0)
            return c.name;
    return word == 0 ? "none" : "unknown";
}

config_page_st boot_page(const chip& c) {
    config_page_st page{};
    page.exist_flag = 0x5a5aa5a5;
    page.page_length = sizeof(config_page_st);
    page.spi_code_flag = 1;
    page.code_src_addr = 0x200; // the code follows the first 512-byte block and its trailer
    page.code_length = c.layout->cfg_off - 0x200;
    page.frequency = 50000000;
    page.reserved1 = c.word;
    return page;
}

// XOR of the first len/4 words with csum taken as zero, as the adapter checks it.
uint32_t record_xor(const net_config& cfg) {
    bytes raw(sizeof cfg);
    std::memcpy(raw.data(), &cfg, sizeof cfg);
    put_le32(raw, offsetof(net_config, csum), 0);
    uint32_t x = 0;
    for (size_t off = 0; off + 4 <= cfg.len && off + 4 <= raw.size(); off += 4)
        x ^= get_le32(raw, off);
    return x;
}

net_config config_record(const chip& c) {
    net_config cfg{};
    cfg.magic = NET_CFG_MAGIC;
    cfg.len = sizeof(net_config);
    cfg.version = NET_CFG_VERSION;
    cfg.pci.pci_lanes = c.lanes;
    cfg.pci.pci_gen_speed = 3;
    cfg.pci.flags = 1u << PCI_PXE_ENABLE;
    cfg.pci.pf0_device = c.pf_device;
    cfg.pci.pf1_device = c.pf_device;
    cfg.pci.subsystem_vendor = 0x8848;
    cfg.pci.subsystem_id = 0x0001;
    cfg.pci.pci_uid = 0x0100;
    cfg.pci.misc = 4; // PCIe preset 4
    for (int p = 0; p < MAX_NET_PHY_NUM; ++p) {
        net_phy_cfg& phy = cfg.phy[p];
        phy.speed = c.phy_speed;
        phy.used_lane_bitmap = 0x1;
        phy.tx_eq_mains = TX_EQ_IGNORE;
        phy.tx_eq_pres = TX_EQ_IGNORE;
        phy.tx_eq_posts = TX_EQ_IGNORE;
        for (uint16_t& boost : phy.tx_boost)
            boost = 0xf;
        for (int l = 0; l < 4; ++l)
            cfg.phy[p].lane[l].port_id = static_cast<uint8_t>(p);
    }
    cfg.csum = record_xor(cfg);
    return cfg;
}

// The blank record a factory image carries: valid magic, nothing set, no MAC addresses.
bytes blank_user_record() {
    bytes rec(sizeof(ucfg_mac_sn), 0xff);
    std::memset(rec.data() + offsetof(ucfg_mac_sn, sn), 0, 32);
    put_le32(rec, offsetof(ucfg_mac_sn, magic), static_cast<uint32_t>(MAC_SN_MAGIC));
    put_le32(rec, offsetof(ucfg_mac_sn, si_valid_flags), 0);
    std::memset(rec.data() + offsetof(ucfg_mac_sn, fun_valid), 0, 16);
    std::memset(rec.data() + offsetof(ucfg_mac_sn, pn), 0, 32);
    std::memset(rec.data() + offsetof(ucfg_mac_sn, pcfg), 0, 4 + 16);
    std::memset(rec.data() + offsetof(ucfg_mac_sn, pName), 0, 32);
    return rec;
}

void stamp_crc(bytes& image) {
    put_le32(image, CRC_OFFSET, 0);
    put_le32(image, CRC_OFFSET + 4, 0);
    const uint32_t crc = crc32_bitwise(image.data(), image.size());
    put_le32(image, CRC_OFFSET + 4, crc);
    put_le32(image, CRC_OFFSET, CRC32_MAGIC);
}

// Areas the file reaches are laid out; a length that ends inside one cuts it off there.
bytes firmware_image(const chip& c, size_t length, uint32_t seed) {
    bytes image(length, 0xff);
    const flash_layout& l = *c.layout;
    fill_pseudo_random(image, 0, l.cfg_off, seed);
    const config_page_st page = boot_page(c);
    std::memcpy(image.data(), &page, std::min(sizeof page, image.size()));
    if (length >= l.cfg_off + sizeof(net_config))
        put_record(image, l.cfg_off, config_record(c));
    if (length >= l.ucfg_off + sizeof(ucfg_mac_sn)) {
        const bytes rec = blank_user_record();
        std::copy(rec.begin(), rec.end(), image.begin() + l.ucfg_off);
    }
    return image;
}

bytes pxe_rom(size_t length, uint32_t seed) {
    bytes rom(length, 0);
    fill_pseudo_random(rom, 0, length, seed);
    rom[0] = 0x55;
    rom[1] = 0xaa;
    rom[2] = static_cast<uint8_t>((length + 511) / 512);
    // Option ROM convention: all bytes add up to zero.
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < length; ++i)
        sum = static_cast<uint8_t>(sum + rom[i]);
    rom[length - 1] = static_cast<uint8_t>(0x100 - sum);
    return rom;
}

bool write_file(const std::string& name, const bytes& data) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "qx-mkimage: cannot write %s: %s\n", name.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

std::optional<bytes> read_whole(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "qx-mkimage: cannot read %s: %s\n", name.c_str(),
                     std::strerror(errno));
        return std::nullopt;
    }
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Asked for (--help, -h), the usage is the answer: standard output and status 0. After a
// command line it cannot read, it goes to standard error with status 2.
int usage(std::FILE* to = stderr, int status = 2) {
    std::fputs("usage:\n"
               "  qx-mkimage firmware [--chip qx7|qx3|none] [--length N] [--seed N] [--no-crc]\n"
               "                      [--flip-byte OFFSET] [--fw-version A.B.C.D] -o FILE\n"
               "  qx-mkimage pxe [--length N] [--seed N] -o FILE\n"
               "  qx-mkimage check FILE [--length N]\n"
               "Numbers take a 0x prefix for hexadecimal.\n"
               "A firmware file is by default the layout's firmware size (0x41000 for qx7 and\n"
               "none, 0x1e000 for qx3): code and configuration partition, which the driver\n"
               "returns whole, so qxupdate_tool --if-changed recognises a card that holds it.\n"
               "A longer --length reaches flash bytes the driver cannot return; such a file\n"
               "cannot be compared and is written on every run.\n"
               "--fw-version stamps the version the simulated driver reports for the flash\n"
               "once the file is written (boot page offset 8, then 0xa7a8).\n",
               to);
    return status;
}

struct options {
    std::string mode;
    std::string chip_name = "qx7";
    std::optional<size_t> length;
    uint32_t seed = 1;
    bool crc = true;
    std::optional<size_t> flip_byte;
    std::optional<uint32_t> fw_version;
    std::string out;
    std::string file;
};

bool parse_number(const char* text, size_t& value) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0')
        return false;
    value = static_cast<size_t>(v);
    return true;
}

std::optional<options> parse(int argc, char** argv) {
    if (argc < 2)
        return std::nullopt;
    options o;
    o.mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        size_t n = 0;
        if (a == "--no-crc") {
            o.crc = false;
        } else if (a == "--chip" && has_value) {
            o.chip_name = argv[++i];
        } else if (a == "--fw-version" && has_value) {
            unsigned v[4];
            char tail;
            if (std::sscanf(argv[++i], "%u.%u.%u.%u%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4 ||
                v[0] > 255 || v[1] > 255 || v[2] > 255 || v[3] > 255 ||
                (v[0] | v[1] | v[2] | v[3]) == 0) {
                std::fputs("qx-mkimage: --fw-version needs A.B.C.D, not 0.0.0.0\n", stderr);
                return std::nullopt;
            }
            o.fw_version = v[0] << 24 | v[1] << 16 | v[2] << 8 | v[3];
        } else if (a == "-o" && has_value) {
            o.out = argv[++i];
        } else if ((a == "--length" || a == "--seed" || a == "--flip-byte") && has_value) {
            if (!parse_number(argv[++i], n)) {
                std::fprintf(stderr, "qx-mkimage: %s needs a number\n", a.c_str());
                return std::nullopt;
            }
            if (a == "--length")
                o.length = n;
            else if (a == "--seed")
                o.seed = static_cast<uint32_t>(n);
            else
                o.flip_byte = n;
        } else if (a[0] != '-' && o.file.empty()) {
            o.file = a;
        } else {
            std::fprintf(stderr, "qx-mkimage: unexpected argument %s\n", a.c_str());
            return std::nullopt;
        }
    }
    return o;
}

int make_firmware(const options& o) {
    const chip* c = nullptr;
    for (const chip& candidate : CHIPS)
        if (o.chip_name == candidate.name)
            c = &candidate;
    if (c == nullptr || o.out.empty())
        return usage();
    // By default the file is firmware code plus configuration partition: every byte of it is
    // one the driver returns, so a card that holds it already compares equal and is left alone.
    const size_t length = o.length.value_or(c->layout->default_len);
    if (length < 512 && o.crc) {
        std::fputs("qx-mkimage: a CRC trailer needs at least 512 bytes\n", stderr);
        return 2;
    }
    bytes image = firmware_image(*c, length, o.seed);
    if (o.fw_version && image.size() >= 16) {
        put_le32(image, 8, *o.fw_version);
        put_le32(image, 12, 0xa7a8);
    }
    if (o.crc)
        stamp_crc(image);
    if (o.flip_byte) {
        if (*o.flip_byte >= image.size()) {
            std::fputs("qx-mkimage: --flip-byte lies beyond the file\n", stderr);
            return 2;
        }
        image[*o.flip_byte] ^= 0xff;
    }
    if (!write_file(o.out, image))
        return 1;
    std::printf("%s: %zu bytes (0x%zx), chip-group word 0x%08x (%s), ", o.out.c_str(), image.size(),
                image.size(), c->word, c->name);
    if (o.crc)
        std::printf("CRC trailer 0x%08x%s\n", get_le32(image, CRC_OFFSET + 4),
                    o.flip_byte ? ", then one byte damaged" : "");
    else
        std::printf("no CRC trailer\n");
    return 0;
}

int make_pxe(const options& o) {
    const size_t length = o.length.value_or(0x10000);
    if (o.out.empty() || length < 4)
        return usage();
    if (!write_file(o.out, pxe_rom(length, o.seed)))
        return 1;
    std::printf("%s: %zu bytes (0x%zx), option ROM signature 55 aa\n", o.out.c_str(), length,
                length);
    return 0;
}

// Exit status 0: trailer present and right; 1: present and wrong; 3: no trailer.
int check(const options& o) {
    if (o.file.empty())
        return usage();
    std::optional<bytes> data = read_whole(o.file);
    if (!data)
        return 2;
    bytes image = std::move(*data);
    if (o.length) {
        if (*o.length > image.size()) {
            std::fprintf(stderr, "qx-mkimage: %s has only %zu bytes\n", o.file.c_str(),
                         image.size());
            return 2;
        }
        image.resize(*o.length);
    }
    const uint32_t word =
        image.size() >= sizeof(config_page_st) ? get_le32(image, CHIP_GROUP_OFFSET) : 0u;
    std::printf("%s, first %zu bytes: chip-group word 0x%08x (%s), ", o.file.c_str(), image.size(),
                word, chip_name_of(word));
    if (image.size() < 512 || get_le32(image, CRC_OFFSET) != CRC32_MAGIC) {
        std::printf("no CRC trailer\n");
        return 3;
    }
    const uint32_t stored = get_le32(image, CRC_OFFSET + 4);
    put_le32(image, CRC_OFFSET, 0);
    put_le32(image, CRC_OFFSET + 4, 0);
    const uint32_t computed = crc32_bitwise(image.data(), image.size());
    if (stored == computed) {
        std::printf("CRC trailer valid (0x%08x)\n", stored);
        return 0;
    }
    std::printf("CRC trailer WRONG: stored 0x%08x, computed 0x%08x\n", stored, computed);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "-h") == 0)
        return usage(stdout, 0);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0)
            return usage(stdout, 0);
    const std::optional<options> o = parse(argc, argv);
    if (!o)
        return usage();
    if (o->mode == "firmware")
        return make_firmware(*o);
    if (o->mode == "pxe")
        return make_pxe(*o);
    if (o->mode == "check")
        return check(*o);
    return usage();
}
