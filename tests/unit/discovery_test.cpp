/*
 * Checks the discovery device list and the file reads beside it. Records built by make_port go
 * into the global ostrel_devices list through ostrel_devices_add_dev, which keeps them ordered by
 * domain, bus, device and function, and then by port index. The lookups, the all_ports range and
 * find_all_device are then checked against that order. Each Discovery test runs
 * reset_process_state on entry and exit, so it starts with an empty list and gets its g_sysfs_root
 * back. The last group reads temporary files through the file_io helpers and does not use the
 * list.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "discovery/discovery.h"
#include "fake_sysfs.h"
#include "base/settings.h"
#include "cli/process_state.h"

namespace {

namespace fs = std::filesystem;

// One port to be made into a record: its PCI address fields, its port index and its device id,
// which is QX7_4_PORT_DEV when a test leaves it out.
struct port_desc {
    const char* name;
    unsigned domain, bus, device, fun;
    int port_id;
    unsigned ddevice = QX7_4_PORT_DEV;
};

// A record as discovery makes it: calloc'd, with its texts from malloc.
eth_dev* make_port(const port_desc& s) {
    // Fields this function does not set stay zero from calloc.
    auto* d = static_cast<eth_dev*>(std::calloc(1, sizeof(eth_dev)));
    std::snprintf(d->name, sizeof(d->name), "%s", s.name);
    d->vendor = OSTREL_VENDOR_ID;
    d->ddevice = static_cast<uint16_t>(s.ddevice);
    char slot[32];
    // The slot text has a four-digit hex domain, two-digit hex bus and device, and a decimal
    // function, so {0, 2, 0, 1} gives "0000:02:00.1".
    std::snprintf(slot, sizeof(slot), "%04x:%02x:%02x.%u", s.domain, s.bus, s.device, s.fun);
    d->pci_slot = strdup(slot);
    d->domain = static_cast<uint16_t>(s.domain);
    d->bus = static_cast<uint8_t>(s.bus);
    d->device = static_cast<uint8_t>(s.device);
    d->fun = static_cast<uint8_t>(s.fun);
    // Only the low byte of the domain fits. Domain 0, bus 2, device 0, function 1 pack to
    // 0x00020001, the value ByName expects for eth1.
    d->bus_device_fun = ((s.domain & 0xffu) << 24) | (s.bus << 16) | (s.device << 8) | s.fun;
    d->port_id = s.port_id;
    return d;
}

// Records go into the list as they are made and are not freed here; the list's release frees them.
void add_ports(const std::vector<port_desc>& descs) {
    for (const port_desc& s : descs)
        ostrel_devices_add_dev(make_port(s));
}

std::vector<std::string> list_names() {
    std::vector<std::string> names;
    // Counts up until find_device_by_idx gives null, so the names come out in list order. This
    // relies on an index past the end giving null, as ByIndex checks.
    for (int i = 0; eth_dev* d = find_device_by_idx(i); ++i)
        names.push_back(d->name);
    return names;
}

class Discovery : public testing::Test {
  protected:
    // The root is saved before the reset so that TearDown can restore it whatever the test set.
    void SetUp() override {
        saved_root_ = g_sysfs_root;
        reset_process_state();
    }
    void TearDown() override {
        // The list is emptied while the test's root is still in place, and only then is the saved
        // root restored.
        reset_process_state();
        g_sysfs_root = saved_root_;
    }

  private:
    std::string saved_root_;
};

// ---- sorted insertion ------------------------------------------------------------------------

TEST_F(Discovery, OrderDoesNotDependOnInsertionOrder) {
    // Seven ports that differ in domain, bus, device, function and index, one of them with port
    // index -1.
    std::vector<port_desc> descs = {
        {"d1", 1, 0x00, 0x00, 0, 0},     {"b2p1", 0, 0x02, 0x00, 0, 1},
        {"b2p0", 0, 0x02, 0x00, 0, 0},   {"b1f1", 0, 0x01, 0x00, 1, 0},
        {"b1f0", 0, 0x01, 0x00, 0, 3},   {"b1dev", 0, 0x01, 0x03, 0, 0},
        {"b2nop", 0, 0x02, 0x00, 0, -1},
    };
    // The address decides first and the index only among equal addresses. So b1f0 with index 3
    // comes before b1f1 with index 0, and b2nop with index -1 comes before b2p0.
    const std::vector<std::string> expected = {"b1f0", "b1f1", "b1dev", "b2nop",
                                               "b2p0", "b2p1", "d1"};
    // next_permutation reaches every order only when it starts from the lowest one under the same
    // comparison, so the names are sorted first.
    std::sort(descs.begin(), descs.end(), [](const port_desc& a, const port_desc& b) {
        return std::strcmp(a.name, b.name) < 0;
    });
    int permutations = 0;
    do {
        // Each order starts from an empty list.
        reset_process_state();
        add_ports(descs);
        ASSERT_EQ(list_names(), expected) << "after permutation " << permutations;
        ++permutations;
    } while (std::next_permutation(
        descs.begin(), descs.end(),
        [](const port_desc& a, const port_desc& b) { return std::strcmp(a.name, b.name) < 0; }));
    // Seven distinct names give 7! = 5040 orders.
    EXPECT_EQ(permutations, 5040);
}

TEST_F(Discovery, SameAddressAndIndexGoesInFront) {
    add_ports({{"first", 0, 1, 0, 0, 0}, {"other", 0, 1, 0, 0, 1}, {"twin", 0, 1, 0, 0, 0}});
    // A record equal to a listed one in both address and index goes in front of it: twin was added
    // last but comes first.
    EXPECT_EQ(list_names(), (std::vector<std::string>{"twin", "first", "other"}));
}

TEST_F(Discovery, ListIsCircularBothWays) {
    add_ports({{"b", 0, 2, 0, 0, 0}, {"a", 0, 1, 0, 0, 0}});
    ASSERT_FALSE(list_empty(&ostrel_devices));
    // With two records, three steps either way lead back to the head, and two steps forward reach
    // the last record.
    EXPECT_EQ(ostrel_devices.next->next->next, &ostrel_devices);
    EXPECT_EQ(ostrel_devices.prev->prev->prev, &ostrel_devices);
    EXPECT_EQ(ostrel_devices.next->next, ostrel_devices.prev);
}

// ---- lookups ---------------------------------------------------------------------------------

class Lookups : public Discovery {
  protected:
    // Sorted, the list reads eth10, eth20, eth21, eth1, eth9; the index and slot lookups below
    // rely on that order.
    void SetUp() override {
        Discovery::SetUp();
        // Two cards on buses 01 and 02 with the same device and function numbers; the function
        // on bus 02 has its ports inserted highest index first.
        add_ports({{"eth10", 0, 0x01, 0x00, 0, 0},
                   {"eth21", 0, 0x02, 0x00, 0, 1},
                   {"eth20", 0, 0x02, 0x00, 0, 0},
                   {"eth1", 0, 0x02, 0x00, 1, 0},
                   {"eth9", 0x10, 0x02, 0x00, 0, 0}});
    }
};

TEST_F(Lookups, ByName) {
    ASSERT_NE(find_device_by_name("eth1"), nullptr);
    EXPECT_EQ(find_device_by_name("eth1")->bus_device_fun, 0x00020001u);
    EXPECT_STREQ(find_device_by_name("eth21")->name, "eth21");
    // Names must match whole. A prefix, a longer name that begins with a listed one, and the empty
    // name all miss.
    EXPECT_EQ(find_device_by_name("eth"), nullptr);
    EXPECT_EQ(find_device_by_name("eth100"), nullptr);
    EXPECT_EQ(find_device_by_name(""), nullptr);
}

TEST_F(Lookups, ByIndex) {
    EXPECT_STREQ(find_device_by_idx(0)->name, "eth10");
    EXPECT_STREQ(find_device_by_idx(4)->name, "eth9");
    // An index past the end and an index below zero both give null rather than wrapping.
    EXPECT_EQ(find_device_by_idx(5), nullptr);
    EXPECT_EQ(find_device_by_idx(-1), nullptr);
}

struct slot_case {
    const char* text;
    const char* found; // nullptr: no port
    const char* out;   // what the lookup prints
};

TEST_F(Lookups, ByPciSlot) {
    // Short forms without a domain mean domain 0, and fields may have fewer digits. Of two ports
    // on one function, the first in list order (eth20) is returned, although eth21 was added
    // first. A well-formed slot with no port prints nothing; only malformed text is reported.
    const slot_case cases[] = {
        {"0000:02:00.0", "eth20", ""},
        {"02:00.0", "eth20", ""},
        {"2:0.0", "eth20", ""},
        {"0000:01:00.0", "eth10", ""},
        {"01:00.0", "eth10", ""},
        {"02:00.1", "eth1", ""},
        {"0010:02:00.0", "eth9", ""},
        {"03:00.0", nullptr, ""},
        {"0000:02:00.2", nullptr, ""},
        {"bogus", nullptr, "input format is invalid: bogus\n"},
        {"02:00", nullptr, "input format is invalid: 02:00\n"},
        // one whole address or nothing: no trailing text, no field wider than its digits
        {"0000:102:00.0", nullptr, "input format is invalid: 0000:102:00.0\n"},
        {"0000:02:00.0junk", nullptr, "input format is invalid: 0000:02:00.0junk\n"},
        {"02:00.01", nullptr, "input format is invalid: 02:00.01\n"},
        {"02:00.8", nullptr, "input format is invalid: 02:00.8\n"},
        {"02:20.0", nullptr, "input format is invalid: 02:20.0\n"},
        {"0:0:02:00.0", nullptr, "input format is invalid: 0:0:02:00.0\n"},
        {" 02:00.0", nullptr, "input format is invalid:  02:00.0\n"},
        {"-2:00.0", nullptr, "input format is invalid: -2:00.0\n"},
        {"000000010:02:00.0", nullptr, "input format is invalid: 000000010:02:00.0\n"},
    };
    for (const slot_case& c : cases) {
        // Captures stdout around each lookup so the report text can be compared case by case.
        testing::internal::CaptureStdout();
        eth_dev* d = find_device_by_pci_slot(c.text);
        // Flushes so that output still buffered in stdout reaches the capture before it is read.
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.text;
        if (c.found == nullptr)
            EXPECT_EQ(d, nullptr) << c.text;
        else
            EXPECT_TRUE(d != nullptr && std::strcmp(d->name, c.found) == 0) << c.text;
    }
}

// A well-formed slot still misses when the list is empty.
TEST_F(Discovery, LookupsOnEmptyList) {
    EXPECT_EQ(find_device_by_name("eth0"), nullptr);
    EXPECT_EQ(find_device_by_idx(0), nullptr);
    EXPECT_EQ(find_device_by_pci_slot("00:00.0"), nullptr);
}

// ---- walking the list ------------------------------------------------------------------------

std::vector<std::string> walked_names() {
    std::vector<std::string> names;
    // all_ports yields references to the listed records themselves, in list order.
    for (const eth_dev& port : all_ports())
        names.push_back(port.name);
    return names;
}

TEST_F(Discovery, PortRangeWalksEveryPortInListOrder) {
    // With no records the range yields nothing.
    EXPECT_TRUE(walked_names().empty());
    add_ports({{"c", 0, 3, 0, 0, 0}, {"a", 0, 1, 0, 0, 0}, {"b", 0, 2, 0, 0, 0}});
    EXPECT_EQ(walked_names(), (std::vector<std::string>{"a", "b", "c"}));
}

// The release of the list frees each record inside the loop; the walk must not read it after.
TEST_F(Discovery, PortRangeBodyMayFreeItsRecord) {
    add_ports({{"c", 0, 3, 0, 0, 0}, {"a", 0, 1, 0, 0, 0}, {"b", 0, 2, 0, 0, 0}});
    std::vector<std::string> freed;
    for (eth_dev& port : all_ports()) {
        freed.push_back(port.name);
        std::free(port.pci_slot);
        std::free(&port);
    }
    // The loop has freed every record while the head still points at them. Resetting the head
    // keeps TearDown's reset from touching freed memory.
    INIT_LIST_HEAD(&ostrel_devices);
    EXPECT_EQ(freed, (std::vector<std::string>{"a", "b", "c"}));
}

// ---- one port per card -----------------------------------------------------------------------

std::vector<std::string> chain_names(const dev* head, int n) {
    std::vector<std::string> names;
    // Stops after n records or at a null next, whichever comes first, so a chain shorter than n is
    // never overrun.
    for (int k = 0; k < n && head != nullptr; ++k, head = head->next)
        names.push_back(head->net_dev.name);
    return names;
}

// A card is told apart by its domain, bus, device and device id. Its functions and ports count as
// one card, and its first port in list order stands for it.
TEST_F(Discovery, FindAllDeviceTakesFirstPortOfEveryCard) {
    add_ports({
        // card A: two functions of two ports, inserted out of order
        {"a_f1p3", 0, 0x01, 0x00, 1, 3},
        {"a_f0p1", 0, 0x01, 0x00, 0, 1},
        {"a_f1p2", 0, 0x01, 0x00, 1, 2},
        {"a_f0p0", 0, 0x01, 0x00, 0, 0},
        // card B: one function of two ports
        {"b_p1", 0, 0x02, 0x00, 0, 1},
        {"b_p0", 0, 0x02, 0x00, 0, 0},
        // same bus and device as card A but another domain: another card
        {"c_p0", 1, 0x01, 0x00, 0, 0},
        // same address as card B but another device id: another card
        {"d_p0", 0, 0x02, 0x00, 0, 0, QX3_1_PORT_DEV},
    });
    // The caller supplies the head. The first card is written into it and the rest follow on its
    // next links.
    dev* head = new dev{};
    const int n = find_all_device(head);
    // Cards A, B, C and D.
    EXPECT_EQ(n, 4);
    // The chain follows list order. d_p0 shares b_p0's address and index, so it was placed in
    // front of b_p0, and c_p0 in domain 1 comes last.
    EXPECT_EQ(chain_names(head, n), (std::vector<std::string>{"a_f0p0", "d_p0", "b_p0", "c_p0"}));
    // The copies share the records' texts.
    EXPECT_EQ(head->net_dev.pci_slot, find_device_by_name("a_f0p0")->pci_slot);
    release_dev_chain(head);
}

TEST_F(Discovery, FindAllDeviceOnEmptyListLeavesHead) {
    dev* head = new dev{};
    // With no records nothing is found, and the head keeps its zeroed contents.
    EXPECT_EQ(find_all_device(head), 0);
    EXPECT_EQ(head->next, nullptr);
    EXPECT_STREQ(head->net_dev.name, "");
    release_dev_chain(head);
}

// ---- port count and chip group ----------------------------------------------------------------

struct port_count_case {
    unsigned ddevice;
    int ports;
    uint32_t chip_group_after; // g_chip_group starts at a marker value
};

// Set before each call, so a call that leaves g_chip_group alone can be told from one that sets
// it.
constexpr uint32_t MARKER = 0x12345678;

TEST_F(Discovery, PortCountAndChipGroup) {
    // The first three ids give 2, 4 and 1 ports and set the chip group. Any other id, 0 and 0xffff
    // among them, gives 4 ports and leaves the group as it was.
    const port_count_case cases[] = {
        {0x8318, 2, QX7_CHIP_GROUP}, {0x8308, 4, QX7_CHIP_GROUP}, {0x8208, 1, QX3_CHIP_GROUP},
        {0x8309, 4, MARKER},         {0xffff, 4, MARKER},         {0x0000, 4, MARKER},
    };
    for (const port_count_case& c : cases) {
        eth_dev* d = make_port({"p", 0, 1, 0, 0, 0, c.ddevice});
        // Reset before each call so each of the two functions is judged on its own effect.
        g_chip_group = MARKER;
        EXPECT_EQ(net_pf_max_port_cnt(d), c.ports) << std::hex << c.ddevice;
        EXPECT_EQ(g_chip_group, c.chip_group_after) << std::hex << c.ddevice;
        g_chip_group = MARKER;
        EXPECT_EQ(net_card_max_port_cnt(d), c.ports) << std::hex << c.ddevice;
        EXPECT_EQ(g_chip_group, c.chip_group_after) << std::hex << c.ddevice;
        std::free(d->pci_slot);
        std::free(d);
    }
    g_chip_group = MARKER;
    // Null gives 0 ports and leaves the group alone.
    EXPECT_EQ(net_pf_max_port_cnt(nullptr), 0);
    EXPECT_EQ(net_card_max_port_cnt(nullptr), 0);
    EXPECT_EQ(g_chip_group, MARKER);
}

TEST(CheckVf, OnlyVirtualFunctionIds) {
    for (unsigned id : {0x8309u, 0x1080u, 0x1081u})
        EXPECT_EQ(check_vf(id), 1) << std::hex << id;
    // Only exact ids count. 0x18309 has the low 16 bits of 0x8309 and still gives 0, so the id is
    // not narrowed.
    for (unsigned id : {0x8308u, 0x8318u, 0x8208u, 0x0u, 0xffffffffu, 0x18309u})
        EXPECT_EQ(check_vf(id), 0) << std::hex << id;
}

// ---- whole-file reads -------------------------------------------------------------------------

class FileReads : public testing::Test {
  protected:
    // The process id in the name keeps runs in different processes apart.
    std::string dir_ = fs::temp_directory_path() / ("qx-read-" + std::to_string(getpid()));
    void SetUp() override { fs::create_directories(dir_); }
    void TearDown() override { fs::remove_all(dir_); }
    // Writes the text into a file in the test directory and returns the file's path.
    std::string file_with(const std::string& name, const std::string& text) {
        const std::string path = dir_ + "/" + name;
        qxtest::write_text(path, text);
        return path;
    }
};

struct number_case {
    const char* text;
    uint32_t as_int;
    uint32_t as_hex;
};

TEST_F(FileReads, ParsesLeadingNumbers) {
    // Decimal reads skip leading spaces and stop at the first non-digit, so "0x8848" gives 0. Hex
    // reads take an optional 0x, so "8848" gives 0x8848. An empty file gives 0xFFFFFFFF like a
    // missing one, while a lone newline gives 0.
    const number_case cases[] = {
        {"1\n", 1, 1},        {"0x8848\n", 0, 0x8848},      {"8848\n", 8848, 0x8848},
        {"  42\n", 42, 0x42}, {"ff:ee\n", 0, 0xff},         {"zz\n", 0, 0},
        {"\n", 0, 0},         {"", 0xFFFFFFFF, 0xFFFFFFFF},
    };
    int k = 0;
    for (const number_case& c : cases) {
        const std::string path = file_with("attr" + std::to_string(k++), c.text);
        EXPECT_EQ(read_file_int(path.c_str()), c.as_int) << '"' << c.text << '"';
        EXPECT_EQ(read_file_hex(path.c_str()), c.as_hex) << '"' << c.text << '"';
    }
    EXPECT_EQ(read_file_int((dir_ + "/missing").c_str()), 0xFFFFFFFFu);
    EXPECT_EQ(read_file_hex((dir_ + "/missing").c_str()), 0xFFFFFFFFu);
}

TEST_F(FileReads, WholeFileOrNothing) {
    // The length argument keeps the embedded zero bytes, which a C string would cut at the first
    // one.
    const std::string bytes("\x00\x01\xff binary\n\x00", 12);
    auto data = read_file(file_with("image", bytes).c_str());
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(std::string(data->begin(), data->end()), bytes);

    // Empty files, missing paths and directories all give no value, never an empty buffer.
    EXPECT_FALSE(read_file(file_with("empty", "").c_str()).has_value());
    EXPECT_FALSE(read_file((dir_ + "/missing").c_str()).has_value());
    EXPECT_FALSE(read_file(dir_.c_str()).has_value());
}

// Reading into a caller's buffer: the whole file when it fits, the first `room` bytes and the
// true size when it does not, nothing for files that cannot be read; bytes beyond what was read
// are left alone.
TEST_F(FileReads, IntoABufferOfGivenRoom) {
    const std::string text = "0123456789";
    const std::string path = file_with("ten", text);
    struct {
        size_t room;
        size_t got;
    } const cases[] = {{16, 10}, {10, 10}, {4, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE("room " + std::to_string(c.room));
        std::vector<uint8_t> buf(16, 0xee);
        // Starts at 99 so that a size left unset would show.
        size_t size = 99;
        EXPECT_EQ(read_file_into(path.c_str(), buf.data(), c.room, &size), c.got);
        // The true size is reported even when only four bytes fit.
        EXPECT_EQ(size, 10u);
        EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<long>(c.got)),
                  text.substr(0, c.got));
        // The byte just past what was read keeps its fill.
        EXPECT_EQ(buf[c.got], 0xee);
    }

    uint8_t byte = 0xee;
    for (const std::string& unreadable : {file_with("empty", ""), dir_ + "/missing", dir_}) {
        SCOPED_TRACE(unreadable);
        size_t size = 0;
        // An unreadable file gives 0 and leaves the buffer alone; the size is not checked in these
        // cases.
        EXPECT_EQ(read_file_into(unreadable.c_str(), &byte, 1, &size), 0u);
        EXPECT_EQ(byte, 0xee);
    }
}

// A length that does not fit the 32-bit lengths used downstream is refused before any memory
// is taken. The file is sparse, so it costs no disk space.
TEST_F(FileReads, RefusesFilesTooLargeForAnIntLength) {
    const std::string path = dir_ + "/huge";
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // 1 << 31 is 2147483648, one more than the largest 32-bit int, so it is the smallest length
    // that must be refused.
    ASSERT_EQ(ftruncate(fd, off_t{1} << 31), 0);
    close(fd);
    EXPECT_FALSE(read_file(path.c_str()).has_value());
}

// sysfs reports a page as the size of every attribute; only the text is returned.
TEST_F(FileReads, SysfsAttributeGivesItsText) {
    const char* attr = "/sys/class/net/lo/type";
    // Skips, rather than fails, where sysfs is not mounted or not readable.
    if (access(attr, R_OK) != 0)
        GTEST_SKIP() << attr << " is not readable here";
    auto data = read_file(attr);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(std::string(data->begin(), data->end()), "772\n");
}

} // namespace
