// The floor under the tool's cost: for each measured command, a straight-line program that makes
// the same file-system calls and driver requests as qxupdate_tool and prints the same output, and
// does nothing else: no option table, no port list or sorting, no C++ run-time work. The CRC
// checks and stamps that guard what goes to flash and into an image are safety work the floor
// does too, with the tool's own CRC code, so that a ratio measures overhead, not safety. It is
// linked like the tool (C library only), so start-up costs the same. The benchmarks report the
// tool's time over this program's time. The report text comes from the tool's own
// formatting code, so that the output is the same byte for byte.
//
//   tool_floor list              as  qxupdate_tool -q -l
//   tool_floor fw-write IF FILE  as  qxupdate_tool -q -d IF -f FILE
//                                (the file's CRC checked and, once the user configuration is
//                                in, the image's stamped, with the tool's own CRC code), the
//                                write read back and compared as the tool does
//   tool_floor fw-write-no-verify IF FILE
//                                as  qxupdate_tool -q -d IF -f FILE --no-verify
//   tool_floor dump0 IF          as  qxupdate_tool -q -d IF --dump0
//   tool_floor genbin FW PXE OUT as  qxupdate_tool -q --genbin --ports 4 -f FW --pxe PXE -o OUT
//                                (the file's CRC checked, the output's computed and stamped,
//                                with the tool's own CRC code),
//                                the output replaced durably as the tool replaces it
//   tool_floor genbin-in-place FW PXE OUT
//                                the same, the output written straight over its name with no
//                                fsync: the benchmark's measure of what durability costs
//
// It assumes what the benchmark's simulated driver gives it (ports listed in table order, a
// stored user configuration) and fails with status 1 on anything unexpected; the benchmark
// checks that its output equals the tool's before timing either.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/images.h"
#include "layout/cfg.h"
#include "layout/flash_layout.h"
#include "report/report_format.h"

namespace {

constexpr const char* DRIVER_DIR = "/sys/bus/pci/drivers/ostnet";
constexpr int HDR = 20;
constexpr int32_t REQ_MAGIC = static_cast<int32_t>(0xa6a7a8a9);

[[noreturn]] void give_up(const char* what) {
    std::fprintf(stderr, "tool_floor: %s\n", what);
    std::exit(1);
}

using path_buf = char[4096];

// "a/b" into out; a path that does not fit is not one the benchmark makes.
void join(path_buf& out, const char* a, const char* b) {
    const int n = std::snprintf(out, sizeof out, "%s/%s", a, b);
    if (n < 0 || static_cast<size_t>(n) >= sizeof out)
        give_up("path too long");
}

// ---- whole files, as the tool reads them: size from fstat, read until that size or the end --

int read_into(const char* path, uint8_t* buf, size_t cap) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size <= 0 || static_cast<size_t>(st.st_size) > cap) {
        close(fd);
        return -1;
    }
    size_t got = 0;
    while (got < static_cast<size_t>(st.st_size)) {
        const ssize_t n = read(fd, buf + got, static_cast<size_t>(st.st_size) - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    return static_cast<int>(got);
}

// A sysfs attribute as text; empty when it cannot be read.
char attr_buf[4097];
const char* attr(const char* dir, const char* name) {
    path_buf path;
    join(path, dir, name);
    const int n = read_into(path, reinterpret_cast<uint8_t*>(attr_buf), sizeof attr_buf - 1);
    attr_buf[n > 0 ? n : 0] = '\0';
    return attr_buf;
}

// ---- discovery: the same walk over the driver directory --------------------------------------

struct port {
    const char* pci;
    const char* ifname;
    unsigned vendor, device;
    int port_idx;
    int carrier;
    char mac[18];
};

template <typename Visit>
void walk(Visit visit) {
    DIR* drv = opendir(DRIVER_DIR);
    if (drv == nullptr)
        give_up("no driver directory");
    while (const dirent* fn = readdir(drv)) {
        if (fn->d_name[0] == '.')
            continue;
        path_buf fn_dir;
        join(fn_dir, DRIVER_DIR, fn->d_name);
        struct stat st;
        if (stat(fn_dir, &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        port p = {};
        p.pci = fn->d_name;
        p.vendor = static_cast<unsigned>(std::strtoul(attr(fn_dir, "vendor"), nullptr, 16));
        if (p.vendor != 0x8848)
            continue;
        p.device = static_cast<unsigned>(std::strtoul(attr(fn_dir, "device"), nullptr, 16));
        path_buf net_dir;
        join(net_dir, fn_dir, "net");
        DIR* net = opendir(net_dir);
        if (net == nullptr)
            give_up("no net directory");
        while (const dirent* ifc = readdir(net)) {
            if (ifc->d_name[0] == '.')
                continue;
            path_buf if_dir;
            join(if_dir, net_dir, ifc->d_name);
            p.ifname = ifc->d_name;
            p.carrier = std::atoi(attr(if_dir, "carrier"));
            std::snprintf(p.mac, sizeof p.mac, "%.17s", attr(if_dir, "address"));
            p.port_idx = std::atoi(attr(if_dir, "port_idx"));
            visit(p);
        }
        closedir(net);
    }
    closedir(drv);
}

int port_index_of(const char* ifname) {
    int idx = -2;
    walk([&](const port& p) {
        if (std::strcmp(p.ifname, ifname) == 0)
            idx = p.port_idx;
    });
    if (idx == -2)
        give_up("no such port");
    return idx;
}

// ---- the maintain file -------------------------------------------------------------------

void maintain_path(path_buf& path, const char* ifname) {
    path_buf dir;
    join(dir, "/sys/class/net", ifname);
    join(path, dir, "maintain");
}

void set_lock(int fd, short type, int cmd) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, cmd, &fl) != 0)
        give_up("lock");
}

// A read request and its reply, the data read in pieces of at most 4096 bytes.
int read_partition(const char* ifname, int32_t part, int32_t max_data, uint8_t* out) {
    path_buf path;
    maintain_path(path, ifname);
    const int fd = open(path, O_RDWR);
    if (fd < 0)
        give_up("open maintain");
    set_lock(fd, F_WRLCK, F_SETLK);
    const int32_t req[5] = {REQ_MAGIC, 0, part, 0, max_data + HDR};
    int32_t reply[5];
    if (write(fd, req, HDR) != HDR || lseek(fd, 0, SEEK_SET) != 0 || read(fd, reply, HDR) != HDR ||
        reply[3] < 0 || reply[3] > max_data)
        give_up("read request");
    int got = 0;
    while (got < reply[3]) {
        const int want = reply[3] - got < 4096 ? reply[3] - got : 4096;
        const ssize_t n = read(fd, out + got, static_cast<size_t>(want));
        if (n <= 0)
            break;
        got += static_cast<int>(n);
    }
    set_lock(fd, F_UNLCK, F_SETLK);
    close(fd);
    return got;
}

void write_partition(const char* ifname, int32_t part, uint8_t* data, int len) {
    path_buf path;
    maintain_path(path, ifname);
    const int fd = open(path, O_RDWR);
    if (fd < 0)
        give_up("open maintain");
    set_lock(fd, F_WRLCK, F_SETLKW);
    int32_t req[5] = {REQ_MAGIC, 1, part, len, 0};
    iovec iov[2] = {{req, HDR}, {data, static_cast<size_t>(len)}};
    if (lseek(fd, 0, SEEK_SET) != 0 || writev(fd, iov, 2) != HDR + len)
        give_up("write request");
    set_lock(fd, F_UNLCK, F_SETLK);
    close(fd);
}

// ---- output files, replaced as the tool replaces them --------------------------------------

// The tool never leaves half a file at an output name: it writes a new file beside the name,
// gives it the old file's mode, puts it on disk and renames it over the name. The floor does the
// same, so that the comparison measures the tool's overhead, not the cost of that durability.
void replace_durably(const char* name, const uint8_t* data, size_t len) {
    struct stat old;
    const bool existed = lstat(name, &old) == 0 && S_ISREG(old.st_mode);
    path_buf tmp;
    const char* slash = std::strrchr(name, '/');
    const int n = slash == nullptr
                      ? std::snprintf(tmp, sizeof tmp, "./.%s.XXXXXX", name)
                      : std::snprintf(tmp, sizeof tmp, "%.*s/.%s.XXXXXX",
                                      static_cast<int>(slash - name), name, slash + 1);
    if (n < 0 || static_cast<size_t>(n) >= sizeof tmp)
        give_up("path too long");
    const int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0)
        give_up("output file");
    const mode_t mode = existed ? (old.st_mode & 0777) : 0644;
    if (fchmod(fd, mode) != 0 || write(fd, data, len) != static_cast<ssize_t>(len) ||
        fsync(fd) != 0 || close(fd) != 0 || rename(tmp, name) != 0) {
        unlink(tmp);
        give_up("output file");
    }
}

// What the tool did before its outputs were made durable: truncate the name and write over it.
void write_in_place(const char* name, const uint8_t* data, size_t len) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, data, len) != static_cast<ssize_t>(len) || close(fd) != 0)
        give_up("output file");
}

// ---- the commands ------------------------------------------------------------------------

int list() {
    std::printf("======= ostrel net devices =======\n");
    const char* format = " %-3s %-5s %-15s %-10s %-10s %-18s %s\n";
    std::printf(format, "idx", "port", "name", "device_id", "pci-slot", "mac-addr", "link");
    std::printf(format, "--", "----", "----", "--------", "------", "-------", "---");
    int idx = 0;
    walk([&](const port& p) {
        unsigned domain = 0, bus = 0, dev = 0, fun = 0;
        std::sscanf(p.pci, "%4x:%2x:%2x.%u", &domain, &bus, &dev, &fun);
        std::printf(" %-3d port%d %-15s %04x:%04x %04x:%02x:%02x.%u %-18s %s\n", idx++, p.port_idx,
                    p.ifname, p.vendor, p.device, domain, bus, dev, fun, p.mac,
                    p.carrier == 1 ? "up" : "down");
    });
    return 0;
}

// The CRC trailer at 504: the CRC of the image with the trailer's bytes zeroed.
bool trailer_matches(uint8_t* image, size_t len) {
    crc32_info trailer;
    std::memcpy(&trailer, image + CRC_OFFSET, sizeof trailer);
    std::memset(image + CRC_OFFSET, 0, sizeof trailer);
    const bool ok = trailer.magic == CRC32_MAGIC &&
                    calc_crc32(CRC32_SEED_INIT, image, static_cast<uint32_t>(len)) == trailer.crc32;
    std::memcpy(image + CRC_OFFSET, &trailer, sizeof trailer);
    return ok;
}

void stamp_trailer(uint8_t* image, size_t len) {
    std::memset(image + CRC_OFFSET, 0, sizeof(crc32_info));
    const crc32_info trailer = {CRC32_MAGIC,
                                calc_crc32(CRC32_SEED_INIT, image, static_cast<uint32_t>(len))};
    std::memcpy(image + CRC_OFFSET, &trailer, sizeof trailer);
}

// The tool reads every firmware write back as far as the driver returns it and compares it with
// what it sent; when the image reaches the user configuration area, the record it carries is read
// back through its own partition and compared too.
void read_back_firmware(const char* ifname, const uint8_t* image, int len) {
    const int max = static_cast<int>(FW_BIN_DEFAULT_IMG_BIN_SZ); // the tool's PART_FW request size
    auto* back = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(max)));
    if (back == nullptr)
        give_up("memory");
    const int got = read_partition(ifname, PART_FW, max, back);
    const int compared = got < len ? got : len;
    if (got <= 0 || std::memcmp(back, image, static_cast<size_t>(compared)) != 0)
        give_up("read-back differs");
    std::free(back);
    if (static_cast<uint32_t>(len) >= UCFG_MAC_SN_PARTION + sizeof(ucfg_mac_sn)) {
        uint8_t record[sizeof(ucfg_mac_sn)];
        if (read_partition(ifname, PART_MAC_ADDR, sizeof record, record) !=
                static_cast<int>(sizeof record) ||
            std::memcmp(record, image + UCFG_MAC_SN_PARTION, sizeof record) != 0)
            give_up("record read-back differs");
    }
}

int fw_write(const char* ifname, const char* file, bool read_back) {
    std::printf("%s port%d\n", ifname, port_index_of(ifname));
    uint8_t record[sizeof(ucfg_mac_sn)];
    read_partition(ifname, PART_MAC_ADDR, sizeof record, record);

    struct stat st;
    if (stat(file, &st) != 0)
        give_up("firmware file");
    auto* image = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(st.st_size)));
    const int len = image ? read_into(file, image, static_cast<size_t>(st.st_size)) : -1;
    if (len <= 0 || !trailer_matches(image, static_cast<size_t>(len)))
        give_up("firmware file");
    // The stored user configuration goes into the image, as the tool keeps it, and the image
    // gets a new trailer.
    if (static_cast<uint32_t>(len) > UCFG_MAC_SN_PARTION + MAC_SN_PRE_LEN - 1) {
        read_partition(ifname, PART_MAC_ADDR, sizeof record, record);
        const size_t room = static_cast<size_t>(len) - UCFG_MAC_SN_PARTION;
        std::memcpy(image + UCFG_MAC_SN_PARTION, record,
                    room < sizeof record ? room : sizeof record);
        stamp_trailer(image, static_cast<size_t>(len));
    }
    std::fputs("writing flash....", stdout);
    std::fflush(stdout);
    write_partition(ifname, PART_FW, image, len);
    std::printf(" Done\n");
    if (read_back)
        read_back_firmware(ifname, image, len);
    std::free(image);
    return 0;
}

// The user configuration is read once for the run and once more by the report, as the tool
// does; the card is a 4-port one.
int dump0(const char* ifname) {
    std::printf("%s port%d\n", ifname, port_index_of(ifname));
    ucfg_mac_sn record;
    read_partition(ifname, PART_MAC_ADDR, sizeof record, reinterpret_cast<uint8_t*>(&record));
    read_partition(ifname, PART_MAC_ADDR, sizeof record, reinterpret_cast<uint8_t*>(&record));
    print_ucfg_dump(stdout, record, 4);
    return 0;
}

// The files are read straight into their places in the image; only the gaps are erased.
int genbin(const char* fw, const char* pxe, const char* out, bool durable) {
    auto* image = static_cast<uint8_t*>(std::malloc(FW_BIN_MAX_SZ));
    if (image == nullptr)
        give_up("memory");
    const int fw_len = read_into(fw, image, FW_BIN_DEFAULT_IMG_BIN_SZ);
    if (fw_len < 512)
        give_up("firmware file");
    if (!trailer_matches(image, static_cast<size_t>(fw_len)))
        give_up("firmware file trailer");
    std::memset(image + fw_len, 0xff, PXE_PART_PARTION - static_cast<uint32_t>(fw_len));
    std::memcpy(image + UCFG_MAC_SN_PARTION + MAC_SN_PRE_LEN, &MAC_SN_MAGIC, sizeof MAC_SN_MAGIC);
    const int pxe_len = read_into(pxe, image + PXE_PART_PARTION, PXE_MAX_SZ);
    if (pxe_len < 2 || image[PXE_PART_PARTION] != 0x55 || image[PXE_PART_PARTION + 1] != 0xaa)
        give_up("PXE file");
    std::memset(image + PXE_PART_PARTION + pxe_len, 0xff,
                PXE_MAX_SZ - static_cast<uint32_t>(pxe_len));
    stamp_trailer(image, FW_BIN_MAX_SZ);

    if (durable)
        replace_durably(out, image, FW_BIN_MAX_SZ);
    else
        write_in_place(out, image, FW_BIN_MAX_SZ);
    std::free(image);
    std::printf("gen bin: %s %d bytes\n", out, static_cast<int>(FW_BIN_MAX_SZ));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "list") == 0)
        return list();
    if (argc == 4 && std::strcmp(argv[1], "fw-write") == 0)
        return fw_write(argv[2], argv[3], true);
    if (argc == 4 && std::strcmp(argv[1], "fw-write-no-verify") == 0)
        return fw_write(argv[2], argv[3], false);
    if (argc == 3 && std::strcmp(argv[1], "dump0") == 0)
        return dump0(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "genbin") == 0)
        return genbin(argv[2], argv[3], argv[4], true);
    if (argc == 5 && std::strcmp(argv[1], "genbin-in-place") == 0)
        return genbin(argv[2], argv[3], argv[4], false);
    std::fprintf(
        stderr,
        "usage: tool_floor list | fw-write[-no-verify] IF FILE | dump0 IF | "
        "genbin[-in-place] FW PXE OUT\n");
    return 2;
}
