/*
 * Tests the command-line parser of qxupdate_tool. Each case in CASES runs parse_args on one
 * argument list and checks whether the process was ended, the status or returned value, the exact
 * bytes printed, and the settings left behind. The usage tests compare print_opts_usages' output
 * with two golden files, and check that each table row not skipped for its view field is listed
 * with its description. The genbin test runs every row of the option table beside --genbin through
 * parse_args, refuse_unusable_settings and load_plan and matches the outcome to the row's genbin
 * field. reset_process_state runs around each parse, so settings from one test do not leak into
 * the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/exit.h"
#include "base/settings.h"
#include "byte_compare.h"
#include "cli/arg_parse.h"
#include "cli/command_line_checks.h"
#include "cli/plan_file.h"
#include "cli/process_state.h"
#include "file_bytes.h"

namespace {

// The classic rows exactly as the tool always printed them, then the operator options.
const std::string CLASSIC_USAGE = qxtest::read_whole_file(QX_TEST_DATA_DIR "/usage.txt");
const std::string OPERATOR_USAGE =
    qxtest::read_whole_file(QX_TEST_DATA_DIR "/usage_operator.txt");
// The whole text help is expected to print: the classic rows, then the operator options.
const std::string USAGE = CLASSIC_USAGE + OPERATOR_USAGE;

// The parser's process_exit is caught and recorded instead of ending the test binary.
struct parse_outcome {
    bool ended = false; // the parser ended the process
    int value = 0;      // the exit status when it did, parse_args' result otherwise
    std::string out;
};

// The program name is put first, so the first element of args is index 1, the index the error
// messages count from (for example "-q --nosuch 1" reports index 2).
parse_outcome parse(const std::vector<std::string>& args) {
    std::vector<std::string> words = {"qxupdate_tool"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    parse_outcome o;
    testing::internal::CaptureStdout();
    try {
        o.value = parse_args(qxupdate_options(), static_cast<int>(words.size()), argv.data());
    } catch (const process_exit& e) {
        o.ended = true;
        o.value = e.status;
    }
    // Flushes stdio before the capture ends, so text printed through stdout and still buffered is
    // counted.
    std::fflush(stdout);
    o.out = testing::internal::GetCapturedStdout();
    return o;
}

// ends and value are compared with parse_outcome; check runs after parsing to inspect the global
// settings, and by default checks nothing.
struct parse_case {
    const char* name;
    std::vector<std::string> args;
    bool ends;
    int value;
    std::string out;
    std::function<void()> check = [] {};
};

// A value-initialised settings_t, used where a case expects a field to keep its default.
const settings_t defaults{};

// gtest appends this to the test name, so every case name must be unique and made of letters,
// digits and underscores.
std::string case_name(const testing::TestParamInfo<parse_case>& info) {
    return info.param.name;
}

// Texts exactly at and one past the capacities the messages below state: 32 for the serial number,
// 29 for the MAC text, 199 for file names.
const std::string S32(32, 'S');
const std::string S33(33, 'S');
const std::string M29(29, 'M');
const std::string F199(199, 'f');
const std::string F200(200, 'f');

// In every case here that returns normally, value equals the number of words including the program
// name (3 for "-o -", 6 for the five words of DashFormsAreInterchangeable); a refused value ends
// the process with 255.
const parse_case CASES[] = {
    // Help prints the usage text and ends with status 0 at once; an unknown name is a mistake.
    {"HelpShort", {"-h"}, true, 0, USAGE},
    {"HelpShortTwoDashes", {"--h"}, true, 0, USAGE},
    {"HelpLongOneDash", {"-help"}, true, 0, USAGE},
    {"HelpLong", {"--help"}, true, 0, USAGE},
    {"HelpAfterOptionsKeepsThem",
     {"-i", "3", "--help", "-d", "eth9"},
     true,
     0,
     USAGE,
     [] {
         // The option before --help was stored, and -d after it was never read.
         EXPECT_EQ(settings.nr_device, 3);
         EXPECT_STREQ(settings.dev_in, "");
     }},
    {"UnknownName", {"-x"}, true, 255, "invalid arg:-x index:1\n" + USAGE},
    {"UnknownNameLater",
     {"-q", "--nosuch", "1"},
     true,
     255,
     "invalid arg:--nosuch index:2\n" + USAGE},
    {"DoubleDashAlone", {"-l", "--"}, true, 255, "invalid arg:-- index:2\n" + USAGE},
    {"ThirdDashStaysInName", {"---v"}, true, 255, "invalid arg:---v index:1\n" + USAGE},
    {"NamesAreCaseSensitive", {"-L"}, true, 255, "invalid arg:-L index:1\n" + USAGE},

    // A value that is missing or looks like an option.
    {"NeedValueAtEnd", {"-i"}, false, -22, "arg:-i need value\n"},
    {"NeedValueNegativeNumber",
     {"-q", "-i", "-1"},
     false,
     -22,
     "arg:-i need value\n",
     [] {
         // The -q before the failing -i was applied, and nr_device kept -1.
         EXPECT_EQ(settings.be_quiet, 1);
         EXPECT_EQ(settings.nr_device, -1);
     }},
    {"NeedValueString",
     {"--sn", "--pn", "x"},
     false,
     -22,
     "arg:--sn need value\n",
     [] { EXPECT_EQ(settings.vdp_sn_valid, -1); }},
    {"LoneDashIsAValue", {"-o", "-"}, false, 3, "", [] { EXPECT_STREQ(settings.out_bin_f, "-"); }},

    // Integers: the base follows the prefix; a value that is not a whole number of the setting's
    // range is refused before it is stored.
    {"LoneDashAsNumber",
     {"-i", "-"},
     true,
     255,
     "arg:-i value [-] is not a whole number from 0 to 2147483647\n",
     [] { EXPECT_EQ(settings.nr_device, -1); }},
    {"IntegerNotANumber",
     {"-i", "eth5"},
     true,
     255,
     "arg:-i value [eth5] is not a whole number from 0 to 2147483647\n",
     [] { EXPECT_EQ(settings.nr_device, -1); }},
    {"IntegerEmpty",
     {"--dp", ""},
     true,
     255,
     "arg:--dp value [] is not a whole number from 0 to 2147483647\n"},
    {"IntegerBadOctalDigit",
     {"-i", "08"},
     true,
     255,
     "arg:-i value [08] is not a whole number from 0 to 2147483647\n"},
    {"IntegerPrefixWithoutDigits",
     {"--dump", "0x"},
     true,
     255,
     "arg:--dump value [0x] is not a whole number from 0 to 2147483647\n"},
    {"IntegerLargestPositive",
     {"--ports", "2147483647"},
     false,
     3,
     "",
     [] { EXPECT_EQ(settings.port_cnts_of_card, 2147483647); }},
    {"IntegerHex", {"-i", "0x10"}, false, 3, "", [] { EXPECT_EQ(settings.nr_device, 16); }},
    {"IntegerHexUpperPrefix",
     {"--dp", "0X1f"},
     false,
     3,
     "",
     [] { EXPECT_EQ(settings.dump_para, 31); }},
    {"IntegerOctal", {"-i", "010"}, false, 3, "", [] { EXPECT_EQ(settings.nr_device, 8); }},
    {"IntegerTrailingText",
     {"--ports", "2x"},
     true,
     255,
     "arg:--ports value [2x] is not a whole number from 0 to 2147483647\n",
     [] { EXPECT_EQ(settings.port_cnts_of_card, 0); }},
    {"IntegerBeyond32Bits",
     {"--an", "0x100000002"},
     true,
     255,
     "arg:--an value [0x100000002] is not a whole number from 0 to 2147483647\n",
     [] { EXPECT_EQ(settings.in_an_en, -1); }},
    {"IntegerReadingAsNotGiven",
     {"--fec", "4294967295"},
     true,
     255,
     "arg:--fec value [4294967295] is not a whole number from 0 to 2147483647\n",
     [] { EXPECT_EQ(settings.in_fec, -1); }},
    {"LaterValueWins",
     {"-i", "1", "-i", "2"},
     false,
     5,
     "",
     [] { EXPECT_EQ(settings.nr_device, 2); }},

    // The first matching row wins.
    {"ShortSIsSi",
     {"-s", "0000:01:00.0"},
     false,
     3,
     "",
     [] {
         // -s matched the si row, which comes first in the table, so the slot stayed empty.
         EXPECT_STREQ(settings.si_str, "0000:01:00.0");
         EXPECT_STREQ(settings.in_pci_slot, "");
     }},
    {"SlotByLongName",
     {"-slot", "01:00.0"},
     false,
     3,
     "",
     [] { EXPECT_STREQ(settings.in_pci_slot, "01:00.0"); }},
    {"ShortDIsDev",
     {"-d", "7"},
     false,
     3,
     "",
     [] {
         // -d is dev, not dump, so datalen kept its default.
         EXPECT_STREQ(settings.dev_in, "7");
         EXPECT_EQ(settings.datalen, defaults.datalen);
     }},
    {"DumpByLongName",
     {"--dump", "7"},
     false,
     3,
     "",
     [] {
         EXPECT_EQ(settings.datalen, 7);
         EXPECT_STREQ(settings.dev_in, "");
     }},
    {"DashFormsAreInterchangeable",
     {"--v", "-list", "--i", "4", "-vvv"},
     false,
     6,
     "",
     [] {
         // -vvv is an option of its own that sets verbose3; it neither repeats -v nor sets
         // verbose2.
         EXPECT_EQ(settings.verbose, 1);
         EXPECT_EQ(settings.do_list_devices, 1);
         EXPECT_EQ(settings.nr_device, 4);
         EXPECT_EQ(settings.verbose3, 1);
         EXPECT_EQ(settings.verbose2, 0);
     }},

    // A word where an option should stand is a mistake: what follows it would be left undone.
    {"StrayWord",
     {"-d", "eth0", "extra", "-f", "fw.bin"},
     true,
     255,
     "invalid arg:extra index:3\n" + USAGE,
     [] { EXPECT_STREQ(settings.fw_bin, ""); }},
    {"LoneDashInOptionPosition",
     {"-q", "-", "-l"},
     true,
     255,
     "invalid arg:- index:2\n" + USAGE,
     [] { EXPECT_EQ(settings.do_list_devices, 0); }},
    {"EmptyArgument", {"", "-l"}, true, 255, "invalid arg: index:1\n" + USAGE},
    {"StrayWordLast", {"-q", "extra"}, true, 255, "invalid arg:extra index:2\n" + USAGE},
    {"NoArguments", {}, false, 1, ""},

    // Flags are switched on at their own width.
    {"ByteFlagTouchesOneByte",
     {"--pn-show", "--fw-version", "--quiet", "--quiet"},
     false,
     5,
     "",
     [] {
         // A flag given twice is still 1, so flags are set rather than counted, and the
         // neighbouring byte flags stayed 0.
         EXPECT_EQ(settings.show_pn, 1);
         EXPECT_EQ(settings.show_sn, 0);
         EXPECT_EQ(settings.show_pName, 0);
         EXPECT_EQ(settings.show_version, 1u);
         EXPECT_EQ(settings.be_quiet, 1);
     }},

    // Texts and their lengths.
    {"EmptySerialNumber",
     {"--sn", ""},
     false,
     3,
     "",
     [] {
         // An empty text is taken with length 0, distinct from -1 for a text not given.
         EXPECT_EQ(settings.vdp_sn_valid, 0);
         EXPECT_STREQ(settings.vdp_sn, "");
         EXPECT_EQ(settings.vdp_pn_valid, -1);
     }},
    {"SerialNumberAtCapacity",
     {"--sn", S32, "--pName", "card"},
     false,
     5,
     "",
     [] {
         EXPECT_EQ(settings.vdp_sn_valid, 32);
         EXPECT_EQ(std::string(settings.vdp_sn), S32);
         EXPECT_EQ(settings.vdp_pName_valid, 4);
         EXPECT_STREQ(settings.vdp_pName, "card");
     }},
    {"SerialNumberTooLong",
     {"-i", "2", "--sn", S33},
     true,
     255,
     "arg:--sn value is too long: at most 32 characters\n",
     [] {
         // The refused text was not copied; the bytes present before parsing remain.
         EXPECT_EQ(settings.vdp_sn_valid, -1);
         EXPECT_EQ(settings.vdp_sn[0], '\xff');
         EXPECT_EQ(settings.vdp_sn[1], '\0');
     }},
    {"MacAtCapacity",
     {"-m", M29},
     false,
     3,
     "",
     [] { EXPECT_EQ(std::string(settings.in_mac_addr), M29); }},
    {"MacTooLong",
     {"--mac", M29 + "M"},
     true,
     255,
     "arg:--mac value is too long: at most 29 characters\n",
     [] { EXPECT_STREQ(settings.in_mac_addr, ""); }},
    {"PciSpeedTooLong",
     {"--pci", "0123456789"},
     true,
     255,
     "arg:--pci value is too long: at most 9 characters\n"},
    {"FileNameAtCapacity",
     {"-o", F199},
     false,
     3,
     "",
     [] { EXPECT_EQ(std::string(settings.out_bin_f), F199); }},
    {"FileNameTooLong",
     {"-f", F200},
     true,
     255,
     "arg:-f value is too long: at most 199 characters\n",
     [] { EXPECT_STREQ(settings.fw_bin, ""); }},
    {"OptionGivenTwiceKeepsLater",
     {"-d", "eth10", "-d", "e1"},
     false,
     5,
     "",
     [] { EXPECT_STREQ(settings.dev_in, "e1"); }},
};

// gtest prints the case by its name instead of dumping the struct's bytes.
void PrintTo(const parse_case& c, std::ostream* os) {
    *os << c.name;
}

// State is reset before and after each case, so check sees only what this parse set.
class ParseArgs : public testing::TestWithParam<parse_case> {
  protected:
    void SetUp() override { reset_process_state(); }
    void TearDown() override { reset_process_state(); }
};

TEST_P(ParseArgs, StatusOutputAndSettings) {
    const parse_case& c = GetParam();
    const parse_outcome o = parse(c.args);
    EXPECT_EQ(o.ended, c.ends);
    EXPECT_EQ(o.value, c.value);
    EXPECT_TRUE(qxtest::same_bytes(c.out, o.out));
    c.check();
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseArgs, testing::ValuesIn(CASES), case_name);

// print_opts_usages is expected to end the process through process_exit with status 0; if it
// returns instead, status stays -1 and the EXPECT fails.
std::string usage_output() {
    reset_process_state();
    testing::internal::CaptureStdout();
    int status = -1;
    try {
        print_opts_usages(qxupdate_options());
    } catch (const process_exit& e) {
        status = e.status;
    }
    EXPECT_EQ(status, 0);
    return testing::internal::GetCapturedStdout();
}

TEST(Usage, MatchesGoldenText) {
    // Checks the golden files first, so a missing or truncated file fails with this message rather
    // than with a confusing text diff.
    ASSERT_EQ(std::count(CLASSIC_USAGE.begin(), CLASSIC_USAGE.end(), '\n'), 46)
        << "golden usage text unreadable";
    ASSERT_EQ(OPERATOR_USAGE.rfind("Operator options:\n", 0), 0u)
        << "golden operator options unreadable";
    const std::string out = usage_output();
    // substr clamps the length when out is shorter; std::min keeps the start position within out,
    // since substr throws for a position past the end.
    EXPECT_TRUE(qxtest::same_bytes(CLASSIC_USAGE, out.substr(0, CLASSIC_USAGE.size())));
    const std::string after_classic = out.substr(std::min(out.size(), CLASSIC_USAGE.size()));
    EXPECT_TRUE(qxtest::same_bytes(OPERATOR_USAGE, after_classic));
}

// Every option the classic rows leave out is listed after them in their format, with its
// description; only the options that have no effect are not. An option added without a
// description fails here.
TEST(Usage, ListsEveryOtherOptionWithItsDescription) {
    // Options with no effect must be absent from the operator section.
    const std::vector<std::string> no_effect = {"led-show", "none_prefetchable"};
    const std::string out = usage_output();
    const size_t section = out.find("Operator options:\n");
    ASSERT_NE(section, std::string::npos);
    const std::string listed = out.substr(section);
    // The table ends at the row whose long_name is null.
    for (const arg_option* opt = qxupdate_options(); opt->long_name != nullptr; ++opt) {
        if (opt->view)
            continue;
        const std::string name = opt->long_name;
        SCOPED_TRACE(name);
        const bool lists_it = listed.find("| " + name + " ") != std::string::npos;
        if (std::find(no_effect.begin(), no_effect.end(), name) != no_effect.end()) {
            EXPECT_FALSE(lists_it);
            continue;
        }
        ASSERT_NE(std::string(opt->descripts), "");
        std::string padded = name;
        // Names shorter than 10 characters are padded with blanks to 10, and longer ones are left
        // as they are. Example: "pn" becomes "pn" plus 8 blanks, giving the row "     | pn
        // <arg> \t        " plus the description when the option takes a value.
        padded.resize(std::max<size_t>(name.size(), 10), ' ');
        const std::string row = std::string("     | ") + padded + " " +
                                (opt->has_arg ? "<arg>" : "\t") + " \t        " + opt->descripts +
                                "\n";
        EXPECT_NE(listed.find(row), std::string::npos) << listed;
    }
}

// Offline generation takes exactly these options; any other given with --genbin ends the run
// before the image is made. A row added to the table has to be placed in one of the two.
const std::set<std::string> GENBIN_TAKES_THESE = {
    // The run as a whole.
    "-v", "--vv", "--vvv", "-q", "--genbin", "--json", "--progress",
    // What the image is made of.
    "-f", "--pxe", "-o", "--no-image-check", "--pci", "--mac-p0", "--ports", "--sn", "--pn",
    "--pName", "--led", "--lldp_status", "--lldp_tx", "--wol_en", "--wol_mode", "--force_state",
    "--si-p0", "--si-p1", "--si-p2", "--si-p3", "--si-p4", "--si-p5", "--si-p6", "--si-p7",
    // No effect in any run.
    "--led-show", "--none_prefetchable", "--dump",
    // Nothing to act on in generation, taken all the same.
    "--replace-identity"};

// The options refused with --genbin by a check of their own, and its words.
const std::map<std::string, std::string> GENBIN_OWN_REFUSALS = {
    {"--prometheus", "--prometheus prints a document of its own and does not go with --genbin\n"},
    {"--plan", "plan x1: the plan's cards are adapters: --plan does not go with --genbin\n"},
    {"--check", "--check writes nothing and does not go with --genbin\n"},
    {"--eeprom-device",
     "--eeprom-device names the card of the image read with --eeprom: give --eeprom FILE too\n"},
};

// The checks a --genbin run makes before generating, with the one option given beside it.
parse_outcome genbin_with(const std::string& name, const arg_option* row) {
    // Reset first, so options from the previous row do not carry over.
    reset_process_state();
    std::vector<std::string> words = {"qxupdate_tool", "--genbin", name};
    // A value no check before generation refuses for what it is.
    if (row->has_arg)
        words.push_back(row->conv_method == CONV_INT ? "1" : "x1");
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    parse_outcome o;
    testing::internal::CaptureStdout();
    try {
        // The first of these calls to refuse throws process_exit, and the calls after it do not
        // run.
        parse_args(qxupdate_options(), argc, argv.data());
        refuse_unusable_settings(qxupdate_options(), argc, argv.data());
        load_plan(qxupdate_options(), argc, argv.data());
    } catch (const process_exit& e) {
        o.ended = true;
        o.value = e.status;
    }
    std::fflush(stdout);
    o.out = testing::internal::GetCapturedStdout();
    // Reset again, so the next row and later tests start clean.
    reset_process_state();
    return o;
}

// Every row of the option table is taken by generation or refused with --genbin, each refusal
// naming the option as the usage text and the other messages do (--slot, not -s).
TEST(GenBinOptions, EveryRowIsTakenByGenerationOrRefused) {
    std::set<std::string> taken;
    for (const arg_option* row = qxupdate_options(); row->long_name != nullptr; ++row) {
        const std::string name = option_call_name(qxupdate_options(), row);
        SCOPED_TRACE(name);
        const parse_outcome o = genbin_with(name, row);
        switch (row->genbin) {
        case GENBIN_TAKES:
            taken.insert(name);
            // A taken row may print, but nothing it prints may mention --genbin.
            EXPECT_EQ(o.out.find("--genbin"), std::string::npos) << o.out;
            break;
        case GENBIN_REFUSES:
            EXPECT_TRUE(o.ended);
            EXPECT_EQ(o.value, 255);
            EXPECT_EQ(o.out, name + " has no effect with --genbin\n");
            break;
        case GENBIN_OWN_CHECK: {
            EXPECT_TRUE(o.ended);
            EXPECT_EQ(o.value, 255);
            const auto own = GENBIN_OWN_REFUSALS.find(name);
            ASSERT_NE(own, GENBIN_OWN_REFUSALS.end());
            EXPECT_EQ(o.out, own->second);
            break;
        }
        default:
            // A genbin value outside the three known ones fails here.
            ADD_FAILURE() << "no genbin_use: " << row->genbin;
        }
    }
    // Set equality catches a row whose category differs from the list above, as well as a name in
    // the list that matches no row.
    EXPECT_EQ(taken, GENBIN_TAKES_THESE);
}

} // namespace
