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

// err is the errno of the failed call, taken before anything else can change it. The classic
// line on standard output names neither the interface nor the call; a second line on standard
// error does, for the operator and for logs that keep only standard error.
void print_error(int err, int line, const char* iface, const char* call) {
    std::printf("%s! \"%s\" : line: %d\n", std::strerror(err), "main", line);
    std::fflush(stdout);
    std::fprintf(stderr, "mdio: %s: %s failed: %s\n", iface, call, std::strerror(err));
}

// Why a register or value text was refused.
enum class number_fault { none, not_a_number, too_large };

int digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99; // above every base, so no base takes it
}

// The whole text must be one number, its base from its prefix (0x or 0X hexadecimal, a leading 0
// octal, else decimal), with no sign, space or trailing text: a lenient reading turned "zz" into
// 0 and wrote the PHY's control register, and wrapped negative numbers into range. A number that
// does not fit 16 bits is refused rather than cut: cutting turns 0x18000 into 0x8000, the reset
// bit of the control register.
number_fault parse_u16(const char* text, std::uint16_t& out) {
    unsigned base = 10;
    const char* digits = text;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        digits = text + 2;
    } else if (text[0] == '0') {
        base = 8;
    }
    if (*digits == '\0')
        return number_fault::not_a_number;
    std::uint32_t value = 0;
    bool too_large = false;
    for (const char* c = digits; *c != '\0'; ++c) {
        const int digit = digit_value(*c);
        if (digit >= static_cast<int>(base))
            return number_fault::not_a_number;
        // Keep reading after the value has passed 16 bits: a later bad character still makes the
        // text not a number.
        if (!too_large)
            value = value * base + static_cast<std::uint32_t>(digit);
        too_large = too_large || value > UINT16_MAX;
    }
    if (too_large)
        return number_fault::too_large;
    out = static_cast<std::uint16_t>(value);
    return number_fault::none;
}

// what is "register" or "value"; the message names the text as it was given.
bool read_number(const char* what, const char* text, std::uint16_t& out) {
    switch (parse_u16(text, out)) {
    case number_fault::none:
        return true;
    case number_fault::not_a_number:
        std::printf("mdio: %s \"%s\" is not a number\n", what, text);
        return false;
    case number_fault::too_large:
        std::printf("mdio: %s \"%s\" does not fit in 16 bits\n", what, text);
        return false;
    }
    return false;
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
    const char* const iface = req.ifr_name;
    mii_ioctl_data mii = get_mii(req);
    mii.reg_num = reg;
    put_mii(req, mii);
    if (ioctl(fd, SIOCGMIIREG, &req) < 0) {
        print_error(errno, LINE_REG_READ, iface, "SIOCGMIIREG (register read)");
        return false;
    }
    mii = get_mii(req);
    std::printf("read phy addr: 0x%x  reg: 0x%x   value : 0x%x\n\n", mii.phy_id, mii.reg_num,
                mii.val_out);
    return true;
}

// Prints the value sent: the PHY is not read back.
bool write_register(int fd, ifreq& req, std::uint16_t reg, std::uint16_t value) {
    const char* const iface = req.ifr_name;
    mii_ioctl_data mii = get_mii(req);
    mii.reg_num = reg;
    mii.val_in = value;
    put_mii(req, mii);
    if (ioctl(fd, SIOCSMIIREG, &req) < 0) {
        print_error(errno, LINE_REG_WRITE, iface, "SIOCSMIIREG (register write)");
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
    // A word after the value is refused rather than ignored: a mistyped command line must not
    // turn into a different request.
    if (argc > 4) {
        std::printf("mdio: unexpected argument \"%s\" after the value\n", argv[4]);
        return false;
    }
    cmd.read = argc == 3;
    cmd.write = argc == 4;
    if ((cmd.read || cmd.write) && !read_number("register", argv[2], cmd.reg))
        return false;
    if (cmd.write && !read_number("value", argv[3], cmd.value))
        return false;
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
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
        print_error(errno, LINE_SOCKET, wanted.iface, "socket");
        return EXIT_FAILED;
    }
    if (ioctl(sockfd.get(), SIOCGMIIPHY, &req) < 0) {
        print_error(errno, LINE_PHY_QUERY, wanted.iface, "SIOCGMIIPHY (PHY address query)");
        return EXIT_FAILED;
    }

    bool done = true;
    if (wanted.read)
        done = read_register(sockfd.get(), req, wanted.reg);
    else if (wanted.write)
        done = write_register(sockfd.get(), req, wanted.reg, wanted.value);
    return done ? EXIT_OK : EXIT_FAILED;
}
