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
// 0. Only the low 16 bits reach the PHY.
std::uint16_t parse_u16(const char* text) {
    return static_cast<std::uint16_t>(std::strtoul(text, nullptr, 0));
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

void read_register(int fd, ifreq& req, const char* reg_text) {
    mii_ioctl_data mii = get_mii(req);
    mii.reg_num = parse_u16(reg_text);
    put_mii(req, mii);
    if (ioctl(fd, SIOCGMIIREG, &req) < 0) {
        print_error(errno, LINE_REG_READ);
        return;
    }
    mii = get_mii(req);
    std::printf("read phy addr: 0x%x  reg: 0x%x   value : 0x%x\n\n", mii.phy_id, mii.reg_num,
                mii.val_out);
}

// Prints the value sent: the PHY is not read back.
void write_register(int fd, ifreq& req, const char* reg_text, const char* value_text) {
    mii_ioctl_data mii = get_mii(req);
    mii.reg_num = parse_u16(reg_text);
    mii.val_in = parse_u16(value_text);
    put_mii(req, mii);
    if (ioctl(fd, SIOCSMIIREG, &req) < 0) {
        print_error(errno, LINE_REG_WRITE);
        return;
    }
    std::printf("write phy addr: 0x%x  reg: 0x%x  value : 0x%x\n\n", mii.phy_id, mii.reg_num,
                mii.val_in);
}

} // namespace

// Every outcome, failures included, ends with status 0.
int main(int argc, char* argv[]) {
    if (argc < 2 || std::strcmp(argv[1], "-h") == 0) {
        print_usage();
        return 0;
    }

    ifreq req;
    std::memset(&req, 0, sizeof req);
    // The name field keeps its last byte as the terminator.
    std::memcpy(req.ifr_name, argv[1], strnlen(argv[1], IFNAMSIZ - 1));

    const socket_fd sockfd(socket(AF_UNIX, SOCK_DGRAM, 0));
    if (!sockfd.is_open()) {
        print_error(errno, LINE_SOCKET);
        return 0;
    }
    if (ioctl(sockfd.get(), SIOCGMIIPHY, &req) < 0) {
        print_error(errno, LINE_PHY_QUERY);
        return 0;
    }

    // Any other count of arguments after the interface asks for the PHY query alone.
    if (argc == 3)
        read_register(sockfd.get(), req, argv[2]);
    else if (argc == 4)
        write_register(sockfd.get(), req, argv[2], argv[3]);
    return 0;
}
