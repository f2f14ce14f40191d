// mdio: reads or writes one register of the Ethernet PHY behind a network interface through the
// kernel's MII ioctls.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Each failing call has its own fixed number in the error line; operators' scripts key on these
// numbers, so they must not follow the layout of this file.
constexpr int LINE_SOCKET = 43;
constexpr int LINE_PHY_QUERY = 47;
constexpr int LINE_REG_READ = 56;
constexpr int LINE_REG_WRITE = 65;

constexpr int EXIT_OK = 0;
// A refused argument and every failed call end alike, so scripts can tell failure from success
// without reading the output.
constexpr int EXIT_FAILED = 1;

// Closes the ioctl socket on every way out of main.
class socket_fd {
  public:
    explicit socket_fd(int fd) : fd_(fd) {}
    socket_fd(const socket_fd&) = delete;
    socket_fd& operator=(const socket_fd&) = delete;
    ~socket_fd() {
        if (fd_ >= 0)
            close(fd_);
    }
    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }

  private:
    int fd_;
};

void print_usage() {
    std::fputs("mdio:\n"
               "read operation: mdio reg_addr\n"
               "write operation: mdio reg_addr value\n"
               "For example:\n"
               "mdio eth0 1\n"
               "mdio eth0 0 0x12\n\n",
               stdout);
}

// err is the errno of the failed call, taken before anything else can change it.
void print_error(int err, int line) {
    std::printf("%s! \"%s\" : line: %d\n", std::strerror(err), "main", line);
}

// Base from the prefix (0x hexadecimal, 0 octal, else decimal); text that is not a number gives
// 0 and the number ends at the first character that is not a digit: the tool has always read its
// numbers this leniently, and scripts written for it keep working. A number that does not fit 16 bits is refused rather than cut: cutting turns
// 0x18000 into 0x8000, the reset bit of the control register.
bool parse_u16(const char* text, std::uint16_t& out) {
    // A number past the range of unsigned long parses as its largest value, and a negative one
    // wraps to a large one: both are refused.
    const unsigned long value = std::strtoul(text, nullptr, 0);
    if (value > UINT16_MAX)
        return false;
    out = static_cast<std::uint16_t>(value);
    return true;
}

// The MII data lives inside the request's union; copying keeps the access free of type punning.
mii_ioctl_data get_mii(const ifreq& req) {
    mii_ioctl_data mii;
    std::memcpy(&mii, &req.ifr_ifru, sizeof mii);
    return mii;
}

void put_mii(ifreq& req, const mii_ioctl_data& mii) {
    std::memcpy(&req.ifr_ifru, &mii, sizeof mii);
}

static_assert(sizeof(ifreq) == 40);
static_assert(sizeof(mii_ioctl_data) == 8 && sizeof(mii_ioctl_data) <= sizeof(ifreq::ifr_ifru));

bool read_register(int fd, ifreq& req, std::uint16_t reg) {
    mii_ioctl_data mii = get_mii(req);
    mii.reg_num = reg;
    put_mii(req, mii);
    if (ioctl(fd, SIOCGMIIREG, &req) < 0) {
        print_error(errno, LINE_REG_READ);
        return false;
    }
    mii = get_mii(req);
    std::printf("read phy addr: 0x%x  reg: 0x%x   value : 0x%x\n\n", mii.phy_id, mii.reg_num,
                mii.val_out);
    return true;
}

// Prints the value sent: the PHY is not read back.
bool write_register(int fd, ifreq& req, std::uint16_t reg, std::uint16_t value) {
    mii_ioctl_data mii = get_mii(req);
    mii.reg_num = reg;
    mii.val_in = value;
    put_mii(req, mii);
    if (ioctl(fd, SIOCSMIIREG, &req) < 0) {
        print_error(errno, LINE_REG_WRITE);
        return false;
    }
    std::printf("write phy addr: 0x%x  reg: 0x%x  value : 0x%x\n\n", mii.phy_id, mii.reg_num,
                mii.val_in);
    return true;
}

// What the command line asks for, checked before any call reaches the kernel.
struct command {
    const char* iface = nullptr;
    bool read = false;
    bool write = false;
    std::uint16_t reg = 0;
    std::uint16_t value = 0;
};

// A name the kernel cannot hold is refused whole: cut to its first 15 characters it could name
// another interface.
bool parse_command(int argc, char* argv[], command& cmd) {
    cmd.iface = argv[1];
    if (std::strlen(cmd.iface) > IFNAMSIZ - 1) {
        std::printf("mdio: interface name \"%s\" is longer than %d characters\n", cmd.iface,
                    IFNAMSIZ - 1);
        return false;
    }
    // Any other count of arguments after the interface asks for the PHY query alone, and the
    // words after it are not looked at.
    cmd.read = argc == 3;
    cmd.write = argc == 4;
    if ((cmd.read || cmd.write) && !parse_u16(argv[2], cmd.reg)) {
        std::printf("mdio: register \"%s\" does not fit in 16 bits\n", argv[2]);
        return false;
    }
    if (cmd.write && !parse_u16(argv[3], cmd.value)) {
        std::printf("mdio: value \"%s\" does not fit in 16 bits\n", argv[3]);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 2 || std::strcmp(argv[1], "-h") == 0) {
        print_usage();
        return EXIT_OK;
    }

    command wanted;
    if (!parse_command(argc, argv, wanted))
        return EXIT_FAILED;

    ifreq req;
    std::memset(&req, 0, sizeof req);
    // The name fits with its terminator; the rest of the field stays zero.
    std::memcpy(req.ifr_name, wanted.iface, std::strlen(wanted.iface));

    const socket_fd sockfd(socket(AF_UNIX, SOCK_DGRAM, 0));
    if (!sockfd.is_open()) {
        print_error(errno, LINE_SOCKET);
        return EXIT_FAILED;
    }
    if (ioctl(sockfd.get(), SIOCGMIIPHY, &req) < 0) {
        print_error(errno, LINE_PHY_QUERY);
        return EXIT_FAILED;
    }

    bool done = true;
    if (wanted.read)
        done = read_register(sockfd.get(), req, wanted.reg);
    else if (wanted.write)
        done = write_register(sockfd.get(), req, wanted.reg, wanted.value);
    return done ? EXIT_OK : EXIT_FAILED;
}
