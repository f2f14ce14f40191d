// mdio's paths that need a PHY, run on the real binary with the MII ioctls answered by a
// preloaded stand-in that follows a script of expected calls (tests/mdio_double).

#include "file_bytes.h"
#include "mdio_runner.h"

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using qxtest::mdio_result;

// The modelled PHY: register 0 differs from the others, so printing the value the query left in
// val_out instead of the one written shows.
std::string model(const std::string& iface) {
    return "iface " + iface +
           " phy 3\n"
           "reg 0 0x1140\n"
           "reg 0x10 0xbeef\n"
           "reg 0x1f 0xa5\n";
}

const std::string opened = "expect socket family=1 type=2 proto=0 -> ok\n";
// The query carries a zeroed record.
const std::string queried = opened + "expect SIOCGMIIPHY phy=0 reg=0 val=0 -> ok\n";

std::string read_of(const std::string& reg) {
    return queried + "expect SIOCGMIIREG phy=3 reg=" + reg + " val=0 -> ok\n";
}

std::string write_of(const std::string& reg, const std::string& val) {
    return queried + "expect SIOCSMIIREG phy=3 reg=" + reg + " val=" + val + " -> ok\n";
}

struct double_run {
    mdio_result result;
    std::string verdict;
};

// The stand-in must come after the sanitizer runtime when mdio is built with one; the order
// check would otherwise refuse to start.
std::string sanitizer_options() {
    const char* current = std::getenv("ASAN_OPTIONS");
    std::string options = current ? std::string(current) + ":" : std::string();
    return "ASAN_OPTIONS=" + options + "verify_asan_link_order=0";
}

double_run run_with_double(const std::vector<std::string>& args, const std::string& script) {
    const std::string dir = qxtest::make_temp_dir();
    const std::string script_path = dir + "/script";
    const std::string verdict_path = dir + "/verdict";
    qxtest::write_whole_file(script_path, script);

    double_run run;
    run.result = qxtest::run_mdio(
        args, {"LD_PRELOAD=" QX_MDIO_DOUBLE_PATH, "QX_MDIO_DOUBLE_SCRIPT=" + script_path,
               "QX_MDIO_DOUBLE_VERDICT=" + verdict_path, sanitizer_options()});
    run.verdict = qxtest::read_whole_file(verdict_path);
    unlink(script_path.c_str());
    unlink(verdict_path.c_str());
    rmdir(dir.c_str());
    return run;
}

bool passed(const std::string& verdict) {
    return verdict.rfind("pass\n", 0) == 0;
}

struct phy_case {
    std::string label;
    std::vector<std::string> args;
    std::string calls; // empty: mdio must make no call at all
    std::string out;
    int status = 0;
    std::string iface = "eth0";
    std::string err = ""; // the line naming the interface and the reason of a failed call
};

std::ostream& operator<<(std::ostream& os, const phy_case& c) {
    return os << c.label;
}

class MdioWithPhy : public testing::TestWithParam<phy_case> {};

// A passing verdict also means the stand-in saw no call beyond the script, so a refused run
// (empty script) reached neither the socket nor the PHY.
TEST_P(MdioWithPhy, MakesTheScriptedCallsPrintsExactlyAndEndsWithItsStatus) {
    const phy_case& c = GetParam();
    const double_run run = run_with_double(c.args, model(c.iface) + c.calls);
    EXPECT_TRUE(passed(run.verdict)) << "stand-in verdict:\n" << run.verdict;
    EXPECT_EQ(run.result.out, c.out);
    EXPECT_EQ(run.result.err, c.err);
    EXPECT_EQ(run.result.status, c.status);
}

const char* const read_0x10 = "read phy addr: 0x3  reg: 0x10   value : 0xbeef\n\n";
const char* const write_0x1234 = "write phy addr: 0x3  reg: 0x10  value : 0x1234\n\n";
const std::string no_call;

INSTANTIATE_TEST_SUITE_P(
    Query, MdioWithPhy,
    testing::Values(
        phy_case{"InterfaceOnlyPrintsNothing", {"eth0"}, queried, ""},
        // A word after the value is refused before any call, whatever the words before it.
        phy_case{"ThreeExtraArgumentsRefused",
                 {"eth0", "0x10", "1", "2"},
                 no_call,
                 "mdio: unexpected argument \"2\" after the value\n",
                 1},
        phy_case{"FourExtraArgumentsRefused",
                 {"eth0", "0x10000", "1", "2", "3"},
                 no_call,
                 "mdio: unexpected argument \"2\" after the value\n",
                 1},
        phy_case{"QueryFailsAndNothingFollows",
                 {"eth0", "0x10", "0x1234"},
                 opened + "expect SIOCGMIIPHY -> fail ENODEV\n",
                 "No such device! \"main\" : line: 47\n",
                 1,
                 "eth0",
                 "mdio: eth0: SIOCGMIIPHY (PHY address query) failed: No such device\n"},
        phy_case{"SocketFailsAndNothingFollows",
                 {"eth0", "0x10", "0x1234"},
                 "expect socket family=1 type=2 proto=0 -> fail EMFILE\n",
                 "Too many open files! \"main\" : line: 43\n",
                 1,
                 "eth0",
                 "mdio: eth0: socket failed: Too many open files\n"},
        phy_case{"NameOfFifteenKept",
                 {"abcdefghijklmno", "0x10"},
                 read_of("0x10"),
                 read_0x10,
                 0,
                 "abcdefghijklmno"},
        // Cut to its first 15 characters, the name would reach the modelled interface.
        phy_case{"NameOfSixteenRefused",
                 {"abcdefghijklmnop", "0x10"},
                 no_call,
                 "mdio: interface name \"abcdefghijklmnop\" is longer than 15 characters\n",
                 1,
                 "abcdefghijklmno"},
        phy_case{"LongNameRefusedBeforeAWrite",
                 {"abcdefghijklmnopqrstuvwxyz", "0", "0x8000"},
                 no_call,
                 "mdio: interface name \"abcdefghijklmnopqrstuvwxyz\" is longer than 15 "
                 "characters\n",
                 1,
                 "abcdefghijklmno"},
        phy_case{"LongNameRefusedForTheQuery",
                 {"abcdefghijklmnop"},
                 no_call,
                 "mdio: interface name \"abcdefghijklmnop\" is longer than 15 characters\n",
                 1,
                 "abcdefghijklmno"}),
    [](const testing::TestParamInfo<phy_case>& info) { return info.param.label; });

INSTANTIATE_TEST_SUITE_P(
    Read, MdioWithPhy,
    testing::Values(
        phy_case{"Hex", {"eth0", "0x10"}, read_of("0x10"), read_0x10},
        phy_case{"HexUpperPrefix",
                 {"eth0", "0X1F"},
                 read_of("0x1f"),
                 "read phy addr: 0x3  reg: 0x1f   value : 0xa5\n\n"},
        phy_case{"Decimal", {"eth0", "16"}, read_of("0x10"), read_0x10},
        phy_case{"Octal", {"eth0", "020"}, read_of("0x10"), read_0x10},
        phy_case{"ZeroAlone",
                 {"eth0", "0"},
                 read_of("0"),
                 "read phy addr: 0x3  reg: 0x0   value : 0x1140\n\n"},
        // -h is help only as the first argument; here it is a register text, and not a number.
        phy_case{"HelpAfterTheInterfaceRefused",
                 {"eth0", "-h"},
                 no_call,
                 "mdio: register \"-h\" is not a number\n",
                 1},
        phy_case{"RegisterOver16BitsHexRefused",
                 {"eth0", "0x10010"},
                 no_call,
                 "mdio: register \"0x10010\" does not fit in 16 bits\n",
                 1},
        phy_case{"RegisterOver16BitsDecimalRefused",
                 {"eth0", "65536"},
                 no_call,
                 "mdio: register \"65536\" does not fit in 16 bits\n",
                 1},
        phy_case{"RegisterPastUnsignedLongRefused",
                 {"eth0", "0x10000000000000010"},
                 no_call,
                 "mdio: register \"0x10000000000000010\" does not fit in 16 bits\n",
                 1},
        phy_case{"Fails",
                 {"eth0", "1"},
                 queried + "expect SIOCGMIIREG phy=3 reg=1 -> fail EIO\n",
                 "Input/output error! \"main\" : line: 56\n",
                 1,
                 "eth0",
                 "mdio: eth0: SIOCGMIIREG (register read) failed: Input/output error\n"}),
    [](const testing::TestParamInfo<phy_case>& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    Write, MdioWithPhy,
    testing::Values(
        phy_case{"Hex", {"eth0", "0x10", "0x1234"}, write_of("0x10", "0x1234"), write_0x1234},
        phy_case{"Decimal", {"eth0", "16", "4660"}, write_of("0x10", "0x1234"), write_0x1234},
        phy_case{"Octal", {"eth0", "020", "011064"}, write_of("0x10", "0x1234"), write_0x1234},
        phy_case{"LargestValue",
                 {"eth0", "0x10", "0xffff"},
                 write_of("0x10", "0xffff"),
                 "write phy addr: 0x3  reg: 0x10  value : 0xffff\n\n"},
        phy_case{"ValueZero",
                 {"eth0", "0x10", "0"},
                 write_of("0x10", "0"),
                 "write phy addr: 0x3  reg: 0x10  value : 0x0\n\n"},
        // Cut to 16 bits this would be 0x8000, the reset bit of the control register.
        phy_case{"ValueOver16BitsRefused",
                 {"eth0", "0", "0x18000"},
                 no_call,
                 "mdio: value \"0x18000\" does not fit in 16 bits\n",
                 1},
        phy_case{"RegisterOver16BitsRefused",
                 {"eth0", "0x10000", "0x1234"},
                 no_call,
                 "mdio: register \"0x10000\" does not fit in 16 bits\n",
                 1},
        phy_case{"FailsWithPermission",
                 {"eth0", "0x10", "0x1234"},
                 queried + "expect SIOCSMIIREG phy=3 reg=0x10 val=0x1234 -> fail EPERM\n",
                 "Operation not permitted! \"main\" : line: 65\n",
                 1,
                 "eth0",
                 "mdio: eth0: SIOCSMIIREG (register write) failed: Operation not permitted\n"},
        phy_case{"FailsWithIo",
                 {"eth0", "0x10", "0x1234"},
                 queried + "expect SIOCSMIIREG reg=0x10 val=0x1234 -> fail EIO\n",
                 "Input/output error! \"main\" : line: 65\n",
                 1,
                 "eth0",
                 "mdio: eth0: SIOCSMIIREG (register write) failed: Input/output error\n"}),
    [](const testing::TestParamInfo<phy_case>& info) { return std::string(info.param.label); });

// Every text that is not one whole number is refused in either place, before any call: these
// used to read as 0 (a write to the control register) or to wrap into range.
const char* const not_numbers[] = {
    "zz", "abc", "", "0x", "16k", " 16", "16 ", "+1", "-1", "-18446744073709551615",
    "08", "0x1g", "1.0", "0x-1", "1e3",
};

std::vector<phy_case> refused_texts() {
    std::vector<phy_case> cases;
    const std::string tail = "\" is not a number\n";
    int row = 0;
    for (const char* text : not_numbers) {
        const std::string n = std::to_string(row++);
        cases.push_back(phy_case{"Register" + n, {"eth0", text}, no_call,
                                 std::string("mdio: register \"") + text + tail, 1});
        cases.push_back(phy_case{"Value" + n, {"eth0", "0", text}, no_call,
                                 std::string("mdio: value \"") + text + tail, 1});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(
    NotANumber, MdioWithPhy, testing::ValuesIn(refused_texts()),
    [](const testing::TestParamInfo<phy_case>& info) { return info.param.label; });

// The stand-in itself must notice a call that strays from the script, or every case above could
// pass without checking anything.
struct stray_case {
    const char* label;
    std::vector<std::string> args;
    std::string script;
    std::string problem;
};

std::ostream& operator<<(std::ostream& os, const stray_case& c) {
    return os << c.label;
}

class MdioDoubleRejects : public testing::TestWithParam<stray_case> {};

TEST_P(MdioDoubleRejects, ACallThatStraysFromTheScript) {
    const stray_case& c = GetParam();
    const double_run run = run_with_double(c.args, c.script);
    EXPECT_FALSE(passed(run.verdict)) << run.verdict;
    EXPECT_NE(run.verdict.find(c.problem), std::string::npos) << run.verdict;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MdioDoubleRejects,
    testing::Values(
        stray_case{"WrongRegister", {"eth0", "0x10"}, model("eth0") + read_of("0x11"), "reg=0x10"},
        stray_case{
            "WrongInterface", {"eth1", "0x10"}, model("eth0") + read_of("0x10"), "name field"},
        stray_case{"CallLeftOver", {"eth0"}, model("eth0") + read_of("0x10"), "not called"},
        stray_case{
            "CallNotInScript", {"eth0", "0x10"}, model("eth0") + queried, "unexpected SIOCGMIIREG"},
        stray_case{"WrongKind",
                   {"eth0", "0x10"},
                   model("eth0") + write_of("0x10", "0"),
                   "got SIOCGMIIREG"}),
    [](const testing::TestParamInfo<stray_case>& info) { return std::string(info.param.label); });

} // namespace
