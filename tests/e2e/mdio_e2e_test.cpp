// mdio against the running kernel: usage, the PHY query failing on interfaces that have no PHY or
// do not exist, and names too long for the kernel refused.

#include "mdio_runner.h"

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using qxtest::run_mdio;

const std::string usage = "mdio:\n"
                          "read operation: mdio reg_addr\n"
                          "write operation: mdio reg_addr value\n"
                          "For example:\n"
                          "mdio eth0 1\n"
                          "mdio eth0 0 0x12\n"
                          "\n";

// What the kernel answers for the PHY query: loopback has no MII support.
const std::string lo_has_no_phy = "Operation not supported! \"main\" : line: 47\n";
const std::string no_such_interface = "No such device! \"main\" : line: 47\n";

// The line on standard error that names the interface and the system's reason.
std::string query_failed(const std::string& iface, const char* reason) {
    return "mdio: " + iface + ": SIOCGMIIPHY (PHY address query) failed: " + reason + "\n";
}

struct kernel_case {
    const char* label;
    std::vector<std::string> args;
    std::string out;
    int status = 1;
    std::string err = "";
};

std::ostream& operator<<(std::ostream& os, const kernel_case& c) {
    return os << c.label;
}

class MdioKernel : public testing::TestWithParam<kernel_case> {};

TEST_P(MdioKernel, PrintsExactlyAndEndsWithItsStatus) {
    const kernel_case& c = GetParam();
    const qxtest::mdio_result result = run_mdio(c.args);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MdioKernel,
    testing::Values(kernel_case{"NoArguments", {}, usage, 0},
                    kernel_case{"Help", {"-h"}, usage, 0},
                    kernel_case{"HelpFirstWithMore", {"-h", "lo", "1", "2"}, usage, 0},
                    kernel_case{"LongHelp", {"--help"}, usage, 0},
                    kernel_case{"HelpOnlyWhenExact",
                                {"-hx"},
                                no_such_interface,
                                1,
                                query_failed("-hx", "No such device")},
                    // Not first, -h is a register text, refused before the query.
                    kernel_case{"HelpNotFirstIsARegister",
                                {"lo", "-h"},
                                "mdio: register \"-h\" is not a number\n"},
                    kernel_case{"EmptyName",
                                {""},
                                no_such_interface,
                                1,
                                query_failed("", "No such device")},
                    kernel_case{"QueryOnly",
                                {"lo"},
                                lo_has_no_phy,
                                1,
                                query_failed("lo", "Operation not supported")},
                    kernel_case{"Read",
                                {"lo", "1"},
                                lo_has_no_phy,
                                1,
                                query_failed("lo", "Operation not supported")},
                    kernel_case{"Write",
                                {"lo", "1", "2"},
                                lo_has_no_phy,
                                1,
                                query_failed("lo", "Operation not supported")},
                    // A word after the value is refused before any call.
                    kernel_case{"ExtraArguments",
                                {"lo", "1", "2", "3"},
                                "mdio: unexpected argument \"3\" after the value\n"},
                    kernel_case{"MissingInterface",
                                {"qxnosuch0"},
                                no_such_interface,
                                1,
                                query_failed("qxnosuch0", "No such device")},
                    kernel_case{"MissingInterfaceRead",
                                {"qxnosuch0", "1"},
                                no_such_interface,
                                1,
                                query_failed("qxnosuch0", "No such device")},
                    kernel_case{"LongMissingName",
                                {"qxnosuchinterface0123"},
                                "mdio: interface name \"qxnosuchinterface0123\" is longer than "
                                "15 characters\n"}),
    [](const testing::TestParamInfo<kernel_case>& info) { return std::string(info.param.label); });

constexpr const char* fifteen_chars = "qxfifteenchars0";

// In a network namespace of its own, gives the loopback interface a name of the full 15
// characters, the one a longer name on the command line would reach if it were cut.
bool rename_loopback_in_private_namespace() {
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq req;
    std::memset(&req, 0, sizeof req);
    std::strcpy(req.ifr_name, "lo");
    std::strcpy(req.ifr_newname, fifteen_chars);
    const bool renamed = ioctl(fd, SIOCSIFNAME, &req) == 0;
    close(fd);
    return renamed;
}

TEST(MdioKernelName, FullLengthNameReachesItsInterfaceAndLongerNamesDoNot) {
    static_assert(std::char_traits<char>::length(fifteen_chars) == IFNAMSIZ - 1);
    const qxtest::mdio_result exact =
        run_mdio({fifteen_chars, "1"}, {}, rename_loopback_in_private_namespace);
    if (exact.status == qxtest::MDIO_SETUP_FAILED)
        GTEST_SKIP() << "cannot rename an interface in a private network namespace here";
    // The interface was found (a missing one gives "No such device"); it just has no PHY.
    EXPECT_EQ(exact.out, lo_has_no_phy);
    EXPECT_EQ(exact.err, query_failed(fifteen_chars, "Operation not supported"));
    EXPECT_EQ(exact.status, 1);

    const std::string long_name = std::string(fifteen_chars) + "x";
    const qxtest::mdio_result longer =
        run_mdio({long_name, "1"}, {}, rename_loopback_in_private_namespace);
    EXPECT_EQ(longer.out,
              "mdio: interface name \"" + long_name + "\" is longer than 15 characters\n");
    EXPECT_EQ(longer.err, "");
    EXPECT_EQ(longer.status, 1);
}

} // namespace
