/*
 * Gives end-to-end tests three things: flash images and records built from small descriptions, a
 * simulator run as a child process that serves a FUSE tree under a temporary directory, and a raw
 * client for the maintain file. The simulator's lifecycle runs in a fixed order: the constructor
 * makes the directory, add_card writes the flash files and collects card JSON, start writes the
 * description and waits for the mount, and stop ends the child and detaches the mount. The tool
 * runs through run_request mounts that lay the simulator's subtrees over /sys. The maintain client
 * locks the file, writes a 20-byte header plus data at offset 0, and reads the reply back from
 * offset 0.
 */
#include "sim_testbed.h"

#include "tool_runner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qxtest {
namespace {

using nlohmann::json;
using clock_type = std::chrono::steady_clock;

// A file that cannot be opened yields an empty vector rather than an error.
std::vector<uint8_t> read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_whole(const std::string& path, std::span<const uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // The stream state is checked after the write, so both a failed open and a short write throw.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool parse_mac(const std::string& text, uint8_t out[6]) {
    unsigned v[6];
    char tail;
    // The trailing %c turns any extra character into a seventh conversion, so "00:a0:c9:00:00:10x"
    // is rejected, while a missing group gives fewer than six.
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                    &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i) {
        // Each group is parsed as unsigned hex, so "100" (256) passes sscanf and must be rejected
        // here.
        if (v[i] > 255)
            return false;
        out[i] = static_cast<uint8_t>(v[i]);
    }
    return true;
}

void put_text(uint8_t (&field)[32], const std::string& text) {
    // The field is zero-filled and the text cut at 32 bytes, so a text of 32 or more characters
    // leaves no zero byte in the field.
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), std::min(text.size(), sizeof field));
}

// A directory is a mount point when it lies on another device than its parent.
bool is_mount_point(const std::string& path) {
    struct stat here {
    }, parent{};
    // A path that cannot be stat'ed counts as not mounted.
    if (::stat(path.c_str(), &here) != 0 || ::stat((path + "/..").c_str(), &parent) != 0)
        return false;
    return here.st_dev != parent.st_dev;
}

} // namespace

// ---- flash images ---------------------------------------------------------------------------

std::vector<uint8_t> erased_image(size_t size) {
    return std::vector<uint8_t>(size, 0xff);
}

// This is the reflected CRC-32 polynomial, processed bit by bit, low bit first. The usual CRC-32
// would be this result inverted.
uint32_t firmware_crc(std::span<const uint8_t> bytes) {
    uint32_t reg = 0xffffffffu;
    for (uint8_t b : bytes) {
        reg ^= b;
        for (int i = 0; i < 8; ++i)
            reg = (reg & 1u) ? (reg >> 1) ^ 0xedb88320u : reg >> 1;
    }
    return reg;
}

ucfg_mac_sn make_ucfg(const ucfg_desc& desc) {
    ucfg_mac_sn rec;
    // Starting from 0xFF leaves unused ports and unset fields erased; MACs beyond MAX_PORT_CNT are
    // ignored without error.
    std::memset(&rec, 0xff, sizeof rec);
    for (size_t port = 0; port < desc.macs.size() && port < MAX_PORT_CNT; ++port)
        if (!parse_mac(desc.macs[port], rec.macaddr[port]))
            throw std::invalid_argument("not a MAC address: " + desc.macs[port]);
    put_text(rec.sn, desc.sn);
    put_text(rec.pn, desc.pn);
    put_text(rec.pName, desc.product);
    rec.magic = MAC_SN_MAGIC;
    return rec;
}

net_config make_net_config(const net_config_spec& desc) {
    net_config cfg;
    // Zeroing first makes padding bytes and csum zero while the checksum is summed, so csum counts
    // as zero in the XOR.
    std::memset(&cfg, 0, sizeof cfg);
    cfg.magic = NET_CFG_MAGIC;
    cfg.len = sizeof cfg;
    cfg.version = NET_CFG_VERSION;
    cfg.pci.pf0_device = desc.pf0_device;
    cfg.pci.pf1_device = desc.pf1_device;
    // XOR of every 32-bit word the length covers, the checksum word taken as zero.
    uint32_t sum = 0;
    // Only whole words are summed: if len were not a multiple of 4, the trailing bytes would not
    // count.
    for (size_t off = 0; off + 4 <= cfg.len; off += 4) {
        uint32_t word;
        std::memcpy(&word, reinterpret_cast<const uint8_t*>(&cfg) + off, sizeof word);
        sum ^= word;
    }
    cfg.csum = sum;
    return cfg;
}

std::vector<uint8_t> make_firmware(const firmware_desc& desc) {
    // The default sizes equal QX3_UCFG_OFFSET and QX7_UCFG_OFFSET, so the image ends where the
    // ucfg record begins, and cfg_offset is the last 0x1000 bytes before that.
    const size_t size = desc.size ? desc.size : (desc.qx3 ? 0x1E000 : 0x41000);
    const size_t cfg_offset = desc.qx3 ? 0x1d000 : 0x40000;
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8_t>((i * 29 + (i >> 9) * 3) ^ desc.seed);
    const uint32_t group =
        desc.chip_group ? desc.chip_group : (desc.qx3 ? 0x88488208u : 0x88488308u);
    // The chip group word sits at offset 60; images shorter than 64 bytes get none.
    if (size >= 64)
        std::memcpy(image.data() + 60, &group, sizeof group);
    // The configuration record is copied only if it fits whole at cfg_offset.
    if (desc.cfg && size >= cfg_offset + sizeof(net_config))
        std::memcpy(image.data() + cfg_offset, &*desc.cfg, sizeof(net_config));
    // The eight bytes at offset 8 hold the version followed by 0xa7a8, written only for a nonzero
    // version.
    if (desc.version != 0 && size >= 16) {
        const uint32_t stamp[2] = {desc.version, 0xa7a8};
        std::memcpy(image.data() + 8, stamp, sizeof stamp);
    }
    // The CRC is stamped last so that it covers every earlier stamp. Bytes 504..511 are zeroed
    // before computing it, so the CRC is over the image with an all-zero trailer. Any change made
    // after this point would make the trailer stale.
    if (desc.crc && size >= 512) {
        std::memset(image.data() + 504, 0, 8);
        const uint32_t crc = firmware_crc(image);
        const uint32_t magic = 0x43524332;
        std::memcpy(image.data() + 504, &magic, 4);
        std::memcpy(image.data() + 508, &crc, 4);
    }
    return image;
}

std::string hex_diff(std::span<const uint8_t> expected, std::span<const uint8_t> actual) {
    size_t i = 0;
    // i ends at the first differing byte, or at the shorter length when one span is a prefix of
    // the other.
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i])
        ++i;
    if (i == expected.size() && i == actual.size())
        return {};
    char buf[96]; // the longest line, with two 64-bit sizes and an offset, must fit
    std::snprintf(buf, sizeof buf, "sizes %zu expected, %zu actual; first difference at 0x%zx",
                  expected.size(), actual.size(), i);
    std::string out = buf;
    // The dump starts at the 16-byte row holding i and shows up to three rows of each side. For
    // example, i=0x25 gives rows 0x20, 0x30 and 0x40. A side that ends before from prints no rows.
    const size_t from = i & ~size_t{15};
    for (const auto* bytes : {&expected, &actual}) {
        out += bytes == &expected ? "\n expected" : "\n actual  ";
        for (size_t row = from; row < from + 48 && row < bytes->size(); row += 16) {
            std::snprintf(buf, sizeof buf, "\n  %06zx:", row);
            out += buf;
            for (size_t j = row; j < row + 16 && j < bytes->size(); ++j) {
                std::snprintf(buf, sizeof buf, " %02x", (*bytes)[j]);
                out += buf;
            }
        }
    }
    return out;
}

// ---- the simulator --------------------------------------------------------------------------

std::optional<std::string> simulator::unavailable() {
#ifndef QX_SIM_PATH
    return std::string("the simulator is not built (QX_BUILD_SIM off or libfuse3 missing)");
#else
    // The checks run in order, and the first that fails is the reason reported.
    if (::geteuid() != 0)
        return std::string("needs root for FUSE mounts and mount namespaces");
    if (::access(QX_SIM_PATH, X_OK) != 0)
        return std::string("no simulator at " QX_SIM_PATH);
    // Opening /dev/fuse proves the device exists and is usable by this process; the descriptor is
    // closed at once.
    int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return std::string("cannot open /dev/fuse: ") + std::strerror(errno);
    ::close(fd);
    return std::nullopt;
#endif
}

simulator::simulator() {
    // mkdtemp replaces the XXXXXX in place, so tmpl then holds the created directory's name.
    char tmpl[] = "/tmp/qx-sim.XXXXXX";
    if (!::mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    std::filesystem::create_directory(mount_dir());
}

// Destructors must not throw, so errors are swallowed. The directory is removed only when mnt is
// no longer a mount point, so remove_all never descends into a live simulator tree.
simulator::~simulator() {
    try {
        stop();
        if (!is_mount_point(mount_dir()))
            std::filesystem::remove_all(dir_);
    } catch (...) {
    }
}

std::string simulator::flash_path(size_t card) const {
    return dir_ + "/card" + std::to_string(card) + ".bin";
}

size_t simulator::add_card(json card, const std::vector<uint8_t>& flash) {
    // The card's index is its position, and its flash file is named after that index. An empty
    // flash vector writes no file.
    const size_t index = cards_.size();
    card["flash"] = flash_path(index);
    if (!flash.empty())
        write_whole(flash_path(index), flash);
    cards_.push_back(std::move(card));
    return index;
}

void simulator::start() {
#ifndef QX_SIM_PATH
    throw std::runtime_error(*unavailable());
#else
    const std::string desc_path = dir_ + "/description.json";
    // The log path given here is the file log_lines reads.
    const json desc = {{"log", dir_ + "/requests.log"}, {"cards", cards_}};
    const std::string text = desc.dump(2);
    write_whole(desc_path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});

    const std::string err_path = dir_ + "/sim.err";
    const std::string mnt = mount_dir();
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // In the child, stderr goes to sim.err so the parent can quote it. A failed execl ends
        // with _exit(127), which skips the parent's atexit handlers and stream flushes.
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0)
            ::dup2(err, 2);
        ::execl(QX_SIM_PATH, QX_SIM_PATH, "--die-with-parent", desc_path.c_str(), mnt.c_str(),
                static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto deadline = clock_type::now() + std::chrono::seconds(10);
    // .control exists only once the FUSE tree is being served. Polling every 10 ms gives up if the
    // child has exited or 10 s have passed, cleaning up with stop before reading the complaint.
    while (::access((mnt + "/.control").c_str(), F_OK) != 0) {
        int wstatus;
        if (::waitpid(pid_, &wstatus, WNOHANG) == pid_ || clock_type::now() > deadline) {
            stop();
            const auto complaint = read_whole(err_path);
            throw std::runtime_error("the simulator did not come up: " +
                                     std::string(complaint.begin(), complaint.end()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
#endif
}

// The child gets SIGTERM and 5 s, polled every 5 ms, before SIGKILL and a blocking wait. Resetting
// pid_ makes a second call skip this part.
void simulator::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int wstatus;
        const auto deadline = clock_type::now() + std::chrono::seconds(5);
        while (::waitpid(pid_, &wstatus, WNOHANG) == 0) {
            if (clock_type::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &wstatus, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
    }
    // The mount is detached lazily even when no child was running, so a tree left behind is still
    // unmounted.
    if (is_mount_point(mount_dir()))
        ::umount2(mount_dir().c_str(), MNT_DETACH);
}

std::string simulator::maintain_path(const std::string& ifname) const {
    return mount_dir() + "/class/net/" + ifname + "/maintain";
}

std::vector<uint8_t> simulator::flash(size_t card) const {
    return read_whole(flash_path(card));
}

std::vector<std::string> simulator::log_lines() const {
    // The whole log is reread on each call; log_cursor relies on earlier lines keeping their
    // positions.
    std::ifstream in(dir_ + "/requests.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // The time stamps that end every line differ from run to run; what was asked does not.
        if (auto stamps = line.find(" start_ms="); stamps != std::string::npos)
            line.erase(stamps);
        lines.push_back(line);
    }
    return lines;
}

void simulator::control(const std::string& commands) {
    const std::string path = mount_dir() + "/.control";
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    ssize_t n = ::write(fd, commands.data(), commands.size());
    // errno is saved before close, which may overwrite it. A partial write counts as a refusal
    // too.
    const int e = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(commands.size()))
        throw std::runtime_error("control refused '" + commands + "': " + std::strerror(e));
}

namespace {

qxtest::run_request sysfs_request(const std::string& mount_dir,
                                  const std::vector<std::string>& argv) {
    qxtest::run_request request;
    request.argv = argv;
    // Without a PCI drivers directory there is no target to mount over, so the simulator's whole
    // bus tree is laid over /sys/bus instead.
    if (::access("/sys/bus/pci/drivers", F_OK) == 0)
        request.mounts.push_back({mount_dir + "/bus/pci/drivers", "/sys/bus/pci/drivers"});
    else // no PCI bus on this machine: cover the whole bus directory
        request.mounts.push_back({mount_dir + "/bus", "/sys/bus"});
    request.mounts.push_back({mount_dir + "/class/net", "/sys/class/net"});
    return request;
}

} // namespace

// The status is 126 when the child never started, with the setup error appended to err. It is 128
// plus the signal when the child was killed (SIGKILL gives 137). On a timeout it stays -1.
run_result simulator::run_in_sysfs(const std::vector<std::string>& argv, int timeout_s) const {
    qxtest::run_request request = sysfs_request(mount_dir(), argv);
    request.timeout_seconds = timeout_s;

    const process_result ran = qxtest::run_tool(request);
    run_result result;
    result.out = ran.out;
    result.err = ran.err;
    if (!ran.started()) {
        result.err += "sim_testbed: " + ran.setup_error + "\n";
        result.status = 126;
    } else if (!ran.timed_out) {
        result.status = ran.term_signal != 0 ? 128 + ran.term_signal : ran.exit_status;
    }
    return result;
}

run_result simulator::run_tool(const std::vector<std::string>& args, int timeout_s) const {
#ifndef QX_TOOL_PATH
    (void)args;
    (void)timeout_s;
    throw std::runtime_error("this test binary does not know where qxupdate_tool is");
#else
    // The tool path becomes argv[0], followed by the caller's arguments.
    std::vector<std::string> argv = {QX_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_in_sysfs(argv, timeout_s);
#endif
}

qxtest::run_request simulator::tool_request(const std::vector<std::string>& args) const {
#ifndef QX_TOOL_PATH
    (void)args;
    throw std::runtime_error("this test binary does not know where qxupdate_tool is");
#else
    std::vector<std::string> argv = {QX_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return sysfs_request(mount_dir(), argv);
#endif
}

std::optional<std::string> start_demo_sim(std::optional<simulator>& sim,
                                          const std::vector<uint8_t>& qx7_flash,
                                          const std::vector<uint8_t>& qx3_flash) {
    // When the simulator is unavailable, sim is left untouched. Otherwise it is created here, and
    // start may still throw.
    if (auto why = simulator::unavailable())
        return why;
    sim.emplace();
    add_demo_cards(*sim, qx7_flash, qx3_flash);
    sim->start();
    return std::nullopt;
}

void add_demo_cards(simulator& sim, const std::vector<uint8_t>& qx7_flash,
                    const std::vector<uint8_t>& qx3_flash) {
    // Builds one port entry of a function's "ports" list.
    auto port = [](const char* ifname, int idx, int carrier, const char* mac) {
        return json{{"ifname", ifname}, {"port_idx", idx}, {"carrier", carrier}, {"mac", mac}};
    };
    // The QX7 card is added first, so it is card 0 and the QX3 card is card 1.
    sim.add_card(
        {{"name", "qx7-4port"},
         {"device", "0x8308"},
         {"fw_version", {{"fw", "1.4.2.0"}, {"pxe", "2.1.0"}}},
         {"functions",
          {{{"pci", "0000:01:00.0"},
            {"ports",
             {port("eth1", 0, 1, "00:a0:c9:00:00:10"), port("eth2", 1, 0, "00:a0:c9:00:00:11")}}},
           {{"pci", "0000:01:00.1"},
            {"ports",
             {port("eth3", 2, 1, "00:a0:c9:00:00:12"),
              port("eth4", 3, 0, "00:a0:c9:00:00:13")}}}}}},
        qx7_flash);
    sim.add_card(
        {{"name", "qx3-1port"},
         {"device", "0x8208"},
         {"fw_version", {{"fw", "1.1.0.3"}, {"pxe", "1.0.5"}}},
         {"functions",
          {{{"pci", "0000:02:00.0"}, {"ports", {port("eth5", 0, 1, "00:a0:c9:00:00:20")}}}}}},
        qx3_flash);
}

// ---- a client of the maintain file ----------------------------------------------------------

std::vector<uint8_t> make_request(int32_t cmd, int32_t part, std::span<const uint8_t> data,
                                  int32_t reply_bytes, uint32_t magic) {
    // The header is five int32 fields: magic, cmd, part, data length and reply_bytes. The cast
    // keeps magic's bit pattern. With no data the request is exactly 20 bytes.
    const int32_t header[5] = {static_cast<int32_t>(magic), cmd, part,
                               static_cast<int32_t>(data.size()), reply_bytes};
    // Sized once and filled with memcpy: growing the vector after the header trips a false
    // bounds warning of the optimiser.
    std::vector<uint8_t> bytes(sizeof header + data.size());
    std::memcpy(bytes.data(), header, sizeof header);
    if (!data.empty())
        std::memcpy(bytes.data() + sizeof header, data.data(), data.size());
    return bytes;
}

maintain_file::maintain_file(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0)
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
}

maintain_file::~maintain_file() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool maintain_file::lock(bool wait) {
    // Zeroed l_start and l_len lock the whole file, including any growth. F_SETLKW blocks until
    // the lock is granted.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    return ::fcntl(fd_, wait ? F_SETLKW : F_SETLK, &fl) == 0;
}

void maintain_file::unlock() {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    ::fcntl(fd_, F_SETLK, &fl);
}

long maintain_file::send(std::span<const uint8_t> bytes) {
    // Writing at offset 0 with pwrite ignores the descriptor's file position.
    ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), 0);
    return n < 0 ? -errno : static_cast<long>(n);
}

int maintain_file::send_all(std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n =
            ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0)
            return -errno;
        // A zero-byte write would loop forever, so it is reported as -EIO.
        if (n == 0)
            return -EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

reply maintain_file::receive(size_t limit) {
    reply r;
    int32_t header[5] = {};
    // A short header read leaves the remaining fields zero, because header starts zeroed.
    ssize_t n = ::pread(fd_, header, sizeof header, 0);
    if (n < 0)
        throw std::runtime_error(std::string("reply header: ") + std::strerror(errno));
    r.magic = header[0];
    r.cmd = header[1];
    r.arg0 = header[2];
    r.data_bytes = header[3];
    r.rev = header[4];
    // A negative data_bytes means no data is read. Otherwise the count is capped at limit, 16 MiB
    // by default.
    const size_t want = std::min<size_t>(limit, r.data_bytes > 0 ? r.data_bytes : 0);
    off_t off = sizeof header;
    while (r.data.size() < want) {
        uint8_t piece[4096];
        n = ::pread(fd_, piece, std::min(sizeof piece, want - r.data.size()), off);
        if (n < 0)
            throw std::runtime_error(std::string("reply data: ") + std::strerror(errno));
        // End of file stops the read early, so data may be shorter than data_bytes.
        if (n == 0)
            break;
        r.data.insert(r.data.end(), piece, piece + n);
        off += n;
    }
    return r;
}

reply read_partition(const std::string& maintain, int32_t part, int32_t reply_bytes) {
    maintain_file f(maintain);
    // The lock is held until f closes its descriptor on return, which releases it.
    f.lock(true);
    // Command 0 is the read request; the reply comes back through the same descriptor.
    const auto req = make_request(0, part, {}, reply_bytes);
    if (long n = f.send(req); n != static_cast<long>(req.size()))
        throw std::runtime_error("read request refused: " +
                                 std::string(std::strerror(static_cast<int>(-n))));
    return f.receive();
}

int write_partition(const std::string& maintain, int32_t part, std::span<const uint8_t> data) {
    maintain_file f(maintain);
    f.lock(true);
    // Command 1 carries the data and asks for no reply bytes.
    return f.send_all(make_request(1, part, data, 0));
}

} // namespace qxtest
