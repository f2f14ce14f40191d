// The simulated driver's request handling, driven directly through the engine (no FUSE): every
// partition of both layouts, the reply size limit, malformed requests, requests that arrive in
// pieces, the faults and the request log.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "engine.h"
#include "file_bytes.h"

namespace {

using namespace ostnet_sim;
using nlohmann::json;

// Fills size bytes with a pattern in which each byte depends on its index and on salt, so buffers
// made with different salts differ and a slice taken from the wrong offset does not match.
std::vector<uint8_t> pattern(size_t size, uint8_t salt = 0) {
    // Varies within a page and from page to page, so a read from the wrong offset shows.
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 8) * 7 + salt);
    return bytes;
}

// Returns an empty string when the vectors are equal, which EXPECT_BYTES_EQ counts as success;
// otherwise a message naming both sizes, or the first differing index in hex.
std::string hex_diff(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual) {
    if (expected.size() != actual.size())
        return "size " + std::to_string(expected.size()) + " expected, " +
               std::to_string(actual.size()) + " got";
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] == actual[i])
            continue;
        std::string out = "first difference at 0x";
        char buf[24];
        std::snprintf(buf, sizeof buf, "%zx", i);
        out += buf;
        // Prints up to 16 bytes of each vector from the first difference, expected first and then
        // actual, each clipped to its own vector's end.
        for (const auto* bytes : {&expected, &actual}) {
            out += bytes == &expected ? "\n expected:" : "\n actual:  ";
            for (size_t j = i; j < std::min(i + 16, bytes->size()); ++j) {
                std::snprintf(buf, sizeof buf, " %02x", (*bytes)[j]);
                out += buf;
            }
        }
        return out;
    }
    return {};
}

// The do/while (0) makes the macro a single statement, so it is safe after an unbraced if; the
// diff text is streamed only when the check fails.
#define EXPECT_BYTES_EQ(expected, actual)                                                          \
    do {                                                                                           \
        const std::string diff_ = hex_diff(expected, actual);                                      \
        EXPECT_TRUE(diff_.empty()) << diff_;                                                       \
    } while (0)

// Lays out the wire_request header followed by data. The header's data length always comes from
// data.size(), so a test that needs a wrong length overwrites it afterwards with
// with_header_field, and magic can be passed to build a bad request.
std::vector<uint8_t> request(int32_t cmd, int32_t part, const std::vector<uint8_t>& data,
                             int32_t reply_bytes, uint32_t magic = REQUEST_MAGIC) {
    wire_request h{magic, cmd, part, static_cast<int32_t>(data.size()), reply_bytes};
    std::vector<uint8_t> bytes(sizeof h + data.size());
    std::memcpy(bytes.data(), &h, sizeof h);
    // memcpy is skipped for empty data because data() of an empty vector may be null, and passing
    // null to memcpy is undefined even with a zero length.
    if (!data.empty())
        std::memcpy(bytes.data() + sizeof h, data.data(), data.size());
    return bytes;
}

// status holds what the session's write returned, either bytes taken or a negative errno such as
// -EINVAL; header and data are filled only when a read command's reply was fetched.
struct reply {
    long status = 0;
    wire_reply header{};
    std::vector<uint8_t> data;
};

// Reads the reply back as the tool does: header from offset 0, then pieces of at most 4096.
reply read_back(maintain_session& s) {
    reply r;
    // The reply header is 20 bytes, fetched by one read at offset 0; transact later overwrites
    // this status with the write's.
    uint8_t head[20] = {};
    r.status = s.read(0, head);
    std::memcpy(&r.header, head, sizeof head);
    uint64_t off = 20;
    // Stops when the header announces no data, including a negative count such as the -1 from the
    // reply_data_bytes fault, or once as many bytes as announced are in; e.g. 0x41000 data bytes
    // take 65 reads of 4096.
    while (r.header.data_bytes > 0 && r.data.size() < static_cast<size_t>(r.header.data_bytes)) {
        uint8_t piece[4096];
        const size_t want = std::min<size_t>(sizeof piece, r.header.data_bytes - r.data.size());
        long n = s.read(off, {piece, want});
        // A zero or negative return means the reply holds fewer bytes than its header claims;
        // breaking keeps the loop from spinning and leaves data short for the test to catch.
        if (n <= 0)
            break;
        r.data.insert(r.data.end(), piece, piece + n);
        off += static_cast<uint64_t>(n);
    }
    return r;
}

class SimEngine : public ::testing::Test {
  protected:
    // mkdtemp replaces XXXXXX in place and creates a fresh directory, so each test gets its own
    // card.bin and requests.log; a failed assertion here ends the test before its body runs.
    void SetUp() override {
        char tmpl[] = "/tmp/sim_engine.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // Removes the directory together with everything the engine wrote into it.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
        qxtest::write_file_bytes(path(name), bytes);
    }
    std::vector<uint8_t> read_file(const std::string& name) const {
        return qxtest::read_file_bytes(path(name));
    }

    // One card with one function and one port eth0, its flash in card.bin.
    static json card(uint16_t device, json extra = json::object()) {
        json c = {
            {"device", device},
            {"flash", "card.bin"},
            {"functions",
             {{{"pci", "0000:01:00.0"}, {"ports", {{{"ifname", "eth0"}, {"port_idx", 0}}}}}}}};
        // Keys in extra replace the defaults at top level, so a "flash" of qx3.bin replaces
        // card.bin, and a "faults" or "fw_version" object is added as given.
        c.update(extra);
        return c;
    }

    // Replaces any earlier engine and session. File names in the description are taken relative to
    // dir_, and the session always opens on eth0, the port that card() gives the first card.
    engine& start(json cards, const std::string& log = "requests.log") {
        json desc = {{"cards", cards}, {"log", log}};
        engine_ = std::make_unique<engine>(parse_description(desc.dump(), dir_));
        session_ = engine_->open_maintain("eth0");
        return *engine_;
    }

    reply transact(const std::vector<uint8_t>& req) {
        reply r;
        r.status = session_->write(0, req);
        // req[4] is the first byte of the cmd field. Only an accepted read request has a reply to
        // fetch; the status kept is the write's, which for a 20-byte read request is 20.
        if (r.status >= 0 && req.size() >= 20 && req[4] == CMD_READ) {
            reply back = read_back(*session_);
            back.status = r.status;
            return back;
        }
        return r;
    }

    // The log's lines without their time stamps, which the timing tests look at on their own.
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        for (std::string line : raw_log_lines()) {
            // Everything from " start_ms=" on is dropped; a line without stamps fails the
            // EXPECT_NE but is kept whole, so the comparison that follows also shows it.
            const size_t stamps = line.find(" start_ms=");
            EXPECT_NE(stamps, std::string::npos) << line;
            lines.push_back(line.substr(0, stamps));
        }
        return lines;
    }
    std::vector<std::string> raw_log_lines() const {
        // Reads requests.log, the name start uses by default; a log that does not exist yet gives
        // no lines, so it counts as empty.
        std::ifstream in(path("requests.log"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Per-test directory holding the flash files and the log.
    std::string dir_;
    std::unique_ptr<engine> engine_;
    // Declared after engine_, so it is destroyed first; tests that need another port open their
    // own session from engine_.
    std::unique_ptr<maintain_session> session_;
};

// ---- partitions of both layouts -------------------------------------------------------------

struct partition_case {
    const char* name;
    uint16_t device;
    int32_t part;
    int32_t reply_bytes; // what the tool asks for
    uint32_t offset;     // where the partition lies in flash
    // Data the reply must carry, which can be less than reply_bytes minus the 20-byte header:
    // qx3_fw leaves room for 0x41000 bytes but gets 0x1E000.
    uint32_t read_len;
    uint32_t write_len; // largest write the partition takes
    // Size of the card.bin the test writes before starting the engine.
    uint32_t flash_size;
};

// Lets gtest print a failing parameter by its name instead of its raw bytes.
void PrintTo(const partition_case& c, std::ostream* os) {
    *os << c.name;
}

class SimPartition : public SimEngine, public ::testing::WithParamInterface<partition_case> {};

TEST_P(SimPartition, reads_and_writes_its_area_of_the_card_flash) {
    const partition_case& c = GetParam();
    std::vector<uint8_t> flash = pattern(c.flash_size);
    write_file("card.bin", flash);
    start({card(c.device)});

    reply r = transact(request(CMD_READ, c.part, {}, c.reply_bytes));
    ASSERT_EQ(r.status, 20);
    EXPECT_EQ(r.header.magic, REPLY_MAGIC);
    EXPECT_EQ(r.header.cmd, CMD_READ);
    EXPECT_EQ(r.header.arg0, c.part);
    EXPECT_EQ(r.header.data_bytes, static_cast<int32_t>(c.read_len));
    EXPECT_BYTES_EQ(
        std::vector<uint8_t>(flash.begin() + c.offset, flash.begin() + c.offset + c.read_len),
        r.data);

    const std::vector<uint8_t> data = pattern(c.write_len, 0x5a);
    const auto req = request(CMD_WRITE, c.part, data, 0);
    // A write's status is the whole request taken, header included: 20 + write_len.
    ASSERT_EQ(transact(req).status, static_cast<long>(req.size()));
    // The expected image is patched in place, so the file comparison also proves nothing outside
    // the partition changed; the refused write below is checked against the same image.
    std::copy(data.begin(), data.end(), flash.begin() + c.offset);
    EXPECT_BYTES_EQ(flash, read_file("card.bin"));

    // One byte over the largest write must be refused with EFBIG and leave the file unchanged.
    const auto too_big = request(CMD_WRITE, c.part, std::vector<uint8_t>(c.write_len + 1), 0);
    EXPECT_EQ(transact(too_big).status, -EFBIG);
    EXPECT_BYTES_EQ(flash, read_file("card.bin"));
}

// Each row is name, device, part, reply_bytes, offset, read_len, write_len, flash_size.
// reply_bytes is the wanted data plus 20 for the header, e.g. 4116 = 4096 + 20 and 500 = 480 + 20.
// A firmware write on either layout takes the whole flash, while its read covers less.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SimPartition,
    ::testing::Values(
        partition_case{"qx7_fw", 0x8308, 1, 0x41014, 0x0, 0x41000, 0xCA000, 0xCA000},
        partition_case{"qx7_cfg", 0x8308, 2, 4116, 0x40000, 4096, 4096, 0xCA000},
        partition_case{"qx7_mac", 0x8308, 3, 500, 0x41000, 480, 480, 0xCA000},
        partition_case{"qx7_pcsphy", 0x8308, 4, 4116, 0x42000, 4096, 0x8000, 0xCA000},
        partition_case{"qx7_pxe", 0x8308, 5, 0x80014, 0x4a000, 0x80000, 0x80000, 0xCA000},
        partition_case{"qx7_2port_mac", 0x8318, 3, 500, 0x41000, 480, 480, 0xCA000},
        partition_case{"qx3_fw", 0x8208, 1, 0x41014, 0x0, 0x1E000, 0x80000, 0x80000},
        partition_case{"qx3_cfg", 0x8208, 2, 4116, 0x1d000, 4096, 4096, 0x80000},
        partition_case{"qx3_mac", 0x8208, 3, 500, 0x1e000, 480, 480, 0x80000},
        partition_case{"qx3_pxe", 0x8208, 5, 0x80014, 0x20000, 0x60000, 0x60000, 0x80000}),
    [](const auto& info) { return std::string(info.param.name); });

// A partition id the card has no area for: part 10 on a card described without a version record,
// ids 7, 11, 0 and -3, and part 4 on the 0x8208 layout.
struct no_area_case {
    const char* name;
    uint16_t device;
    int32_t part;
};

void PrintTo(const no_area_case& c, std::ostream* os) {
    *os << c.name;
}

class SimNoArea : public SimEngine, public ::testing::WithParamInterface<no_area_case> {};

TEST_P(SimNoArea, replies_without_data_and_refuses_writes) {
    const no_area_case& c = GetParam();
    start({card(c.device)});
    // No card.bin is written first, so this reads whatever start left; the refused write must not
    // change it.
    const std::vector<uint8_t> before = read_file("card.bin");

    // reply_bytes 4116 leaves room for 4096 data bytes, yet the reply must announce none.
    reply r = transact(request(CMD_READ, c.part, {}, 4116));
    ASSERT_EQ(r.status, 20);
    EXPECT_EQ(r.header.magic, REPLY_MAGIC);
    EXPECT_EQ(r.header.arg0, c.part);
    EXPECT_EQ(r.header.data_bytes, 0);
    EXPECT_TRUE(r.data.empty());

    // Writing to an id without an area gives EINVAL, not the EFBIG of an oversized write.
    EXPECT_EQ(transact(request(CMD_WRITE, c.part, std::vector<uint8_t>(16, 0), 0)).status, -EINVAL);
    EXPECT_BYTES_EQ(before, read_file("card.bin"));
}

INSTANTIATE_TEST_SUITE_P(Ids, SimNoArea,
                         ::testing::Values(no_area_case{"version_without_record", 0x8308, 10},
                                           no_area_case{"unnamed_7", 0x8308, 7},
                                           no_area_case{"part_max", 0x8308, 11},
                                           no_area_case{"zero", 0x8308, 0},
                                           no_area_case{"negative", 0x8308, -3},
                                           no_area_case{"qx3_pcsphy", 0x8208, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimEngine, version_info_replies_with_the_described_record) {
    // Only the described version strings feed the record; no flash contents are needed.
    start({card(0x8308, {{"fw_version", {{"fw", "1.2.3.4"}, {"pxe", "5.6.7"}}}})});
    // reply_bytes 52 leaves room for 32 data bytes, but the record is 20 bytes and data_bytes must
    // say 20.
    reply r = transact(request(CMD_READ, 10, {}, 52));
    // The flashed versions not described: the running ones.
    const std::vector<uint8_t> record = {4, 3, 2, 1, 5, 6, 7, 0, 0xa8, 0xa7,
                                         0, 0, 4, 3, 2, 1, 5, 6, 7,    0};
    EXPECT_EQ(r.header.data_bytes, 20);
    EXPECT_BYTES_EQ(record, r.data);
}

TEST_F(SimEngine, reply_carries_at_most_reply_bytes_minus_header) {
    std::vector<uint8_t> flash = pattern(0xCA000);
    write_file("card.bin", flash);
    start({card(0x8308)});
    const std::vector<uint8_t> ucfg(flash.begin() + 0x41000, flash.begin() + 0x41000 + 80);

    // reply_bytes 100 leaves 80 after the header, so only the first 80 of the 480-byte record come
    // back, starting at the partition's flash offset 0x41000.
    reply cut = transact(request(CMD_READ, 3, {}, 100));
    EXPECT_EQ(cut.header.data_bytes, 80);
    EXPECT_BYTES_EQ(ucfg, cut.data);
    // 20 is exactly the header, giving a reply with no data; 19 cannot hold the header, so the
    // request is refused.
    EXPECT_EQ(transact(request(CMD_READ, 3, {}, 20)).header.data_bytes, 0);
    EXPECT_EQ(transact(request(CMD_READ, 3, {}, 19)).status, -EINVAL);
    // Nothing is left to read past the reply.
    uint8_t extra[8];
    transact(request(CMD_READ, 3, {}, 100));
    // The reply ends at 20 + 80 = 100, so a read at offset 100 returns 0.
    EXPECT_EQ(session_->read(100, extra), 0);
}

TEST_F(SimEngine, all_ports_of_a_card_share_its_flash) {
    json two_functions = card(0x8308);
    // The second function adds port eth1 to the same card, so both interfaces reach one flash
    // file.
    two_functions["functions"].push_back(
        {{"pci", "0000:01:00.1"}, {"ports", {{{"ifname", "eth1"}, {"port_idx", 2}}}}});
    start({two_functions});
    const std::vector<uint8_t> ucfg = pattern(480, 9);
    ASSERT_GT(transact(request(CMD_WRITE, 3, ucfg, 0)).status, 0);

    auto other = engine_->open_maintain("eth1");
    ASSERT_TRUE(other);
    // The read goes through eth1's own session, and its reply must carry the record written
    // through eth0.
    ASSERT_EQ(other->write(0, request(CMD_READ, 3, {}, 500)), 20);
    EXPECT_BYTES_EQ(ucfg, read_back(*other).data);
    // An interface that no card describes gets no session.
    EXPECT_EQ(engine_->open_maintain("eth9"), nullptr);
}

// ---- malformed requests ---------------------------------------------------------------------

struct malformed_case {
    const char* name;
    std::vector<uint8_t> bytes;
    // What session_->write must return: -EINVAL for a malformed request, or -EFBIG for one too
    // large for its partition.
    long status;
    const char* log_tail; // outcome and reason as the log shows them
};

// Overwrites one 4-byte header field; offset 12 is the fourth int32 of wire_request, the announced
// data length.
std::vector<uint8_t> with_header_field(std::vector<uint8_t> req, size_t offset, int32_t value) {
    std::memcpy(req.data() + offset, &value, sizeof value);
    return req;
}

std::vector<malformed_case> malformed_cases() {
    const auto mac = pattern(480);
    // Announces 480 bytes and then carries one more, 501 data bytes in a 501 + 20 byte request.
    auto extra = request(CMD_WRITE, 3, mac, 0);
    extra.push_back(0);
    auto short_header = request(CMD_READ, 3, {}, 500);
    // 19 bytes, one short of the 20-byte header.
    short_header.resize(19);
    // Each case breaks one rule. The reply-size case asks for 12, below the 20-byte header; the
    // oversize cases use 0xCA001, one past the qx7 flash, and 481, one past the 480-byte record.
    return {
        {"bad_magic", request(CMD_READ, 3, {}, 500, 0xa6a7a8aa), -EINVAL,
         "outcome=einval reason=magic"},
        {"short_header", short_header, -EINVAL, "outcome=einval reason=short-header"},
        {"unknown_cmd", request(2, 3, {}, 500), -EINVAL, "outcome=einval reason=cmd"},
        {"negative_data_length", with_header_field(request(CMD_WRITE, 3, {}, 0), 12, -1), -EINVAL,
         "outcome=einval reason=req_data_bytes"},
        {"read_with_data", request(CMD_READ, 3, {1, 2, 3}, 500), -EINVAL,
         "outcome=einval reason=read-with-data"},
        {"reply_smaller_than_header", request(CMD_READ, 3, {}, 12), -EINVAL,
         "outcome=einval reason=reply_bytes"},
        {"write_asking_for_reply", request(CMD_WRITE, 3, mac, 500), -EINVAL,
         "outcome=einval reason=write-with-reply"},
        {"more_data_than_announced", extra, -EINVAL, "outcome=einval reason=data-length"},
        {"firmware_larger_than_flash", request(CMD_WRITE, 1, std::vector<uint8_t>(0xCA001), 0),
         -EFBIG, "outcome=efbig reason=larger-than-partition"},
        {"record_larger_than_480", request(CMD_WRITE, 3, std::vector<uint8_t>(481), 0), -EFBIG,
         "outcome=efbig reason=larger-than-partition"},
        {"write_to_version_info", request(CMD_WRITE, 10, std::vector<uint8_t>(20), 0), -EINVAL,
         "outcome=einval reason=read-only-partition"},
    };
}

void PrintTo(const malformed_case& c, std::ostream* os) {
    *os << c.name;
}

class SimMalformed : public SimEngine, public ::testing::WithParamInterface<malformed_case> {};

TEST_P(SimMalformed, fails_the_write_changes_nothing_and_the_next_request_works) {
    const malformed_case& c = GetParam();
    std::vector<uint8_t> flash = pattern(0xCA000);
    write_file("card.bin", flash);
    start({card(0x8308)});

    // The whole request goes in one write at offset 0 and must be refused at once; even the
    // 19-byte one is not held as the start of a longer request.
    EXPECT_EQ(session_->write(0, c.bytes), c.status);
    EXPECT_BYTES_EQ(flash, read_file("card.bin"));
    uint8_t head[20];
    EXPECT_EQ(session_->read(0, head), 0) << "a refused request leaves no reply";

    // This valid read shows the session was not left mid-request; the log must hold exactly one
    // line for each of the two requests.
    reply r = transact(request(CMD_READ, 3, {}, 500));
    EXPECT_EQ(r.header.data_bytes, 480);
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(c.log_tail)) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("outcome=ok data_bytes=480")) << lines[1];
}

INSTANTIATE_TEST_SUITE_P(Requests, SimMalformed, ::testing::ValuesIn(malformed_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- requests in pieces -------------------------------------------------------------------

TEST_F(SimEngine, a_request_split_at_increasing_offsets_is_assembled) {
    start({card(0x8308)});
    // 0x41000 data bytes make a 0x41014-byte request, sent as 4096 bytes, then 0x20000, then the
    // remaining 0x20014.
    const std::vector<uint8_t> fw = pattern(0x41000, 3);
    const auto req = request(CMD_WRITE, 1, fw, 0);
    const std::span<const uint8_t> all(req);
    // Each piece starts where the last one ended and is taken whole, so its return is its own
    // length.
    EXPECT_EQ(session_->write(0, all.subspan(0, 4096)), 4096);
    EXPECT_EQ(session_->write(4096, all.subspan(4096, 0x20000)), 0x20000);
    EXPECT_EQ(log_lines().size(), 0u) << "nothing happens before the last byte is in";
    EXPECT_EQ(session_->write(4096 + 0x20000, all.subspan(4096 + 0x20000)),
              static_cast<long>(req.size() - 4096 - 0x20000));
    // The firmware reaches flash, and the single log line appears, only after the last piece;
    // 266240 is 0x41000.
    const auto flash = read_file("card.bin");
    EXPECT_BYTES_EQ(fw, std::vector<uint8_t>(flash.begin(), flash.begin() + 0x41000));
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"eth0 cmd=write part=1 req_data_bytes=266240 reply_bytes=0 "
                                       "outcome=ok"});
}

TEST_F(SimEngine, a_piece_out_of_place_or_an_abandoned_request_programs_nothing) {
    start({card(0x8308)});
    const auto before = read_file("card.bin");
    // A 500-byte request. Its 100-byte first piece holds the whole header, so later log lines can
    // name the command.
    const auto req = request(CMD_WRITE, 3, pattern(480), 0);
    const std::span<const uint8_t> all(req);

    // At offset 100 with nothing begun, no header is known, so the log line shows dashes for every
    // field.
    EXPECT_EQ(session_->write(100, all.subspan(100)), -EINVAL); // no request begun
    EXPECT_EQ(session_->write(0, all.subspan(0, 100)), 100);
    // Offset 101 after 100 bytes leaves a one-byte gap; the request is dropped and logged with its
    // header.
    EXPECT_EQ(session_->write(101, all.subspan(101)), -EINVAL); // gap
    // Once dropped, the request is gone, so offset 100 again counts as nothing begun.
    EXPECT_EQ(session_->write(100, all.subspan(100)), -EINVAL); // the request was dropped
    EXPECT_EQ(session_->write(0, all.subspan(0, 100)), 100);
    // A new piece at offset 0 while a request is pending discards it, logged as restarted, and
    // begins again.
    EXPECT_EQ(session_->write(0, all.subspan(0, 100)), 100); // starts over
    // Closing with a request half in logs it as incomplete; on no path did anything reach the
    // flash.
    session_.reset();                                        // closed half-way
    EXPECT_BYTES_EQ(before, read_file("card.bin"));
    const std::string header = "eth0 cmd=write part=3 req_data_bytes=480 reply_bytes=0 ";
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{
                  "eth0 cmd=- part=- req_data_bytes=- reply_bytes=- outcome=einval reason=offset",
                  header + "outcome=einval reason=offset",
                  "eth0 cmd=- part=- req_data_bytes=- reply_bytes=- outcome=einval reason=offset",
                  header + "outcome=incomplete reason=restarted",
                  header + "outcome=incomplete reason=closed"}));
}

// ---- faults ---------------------------------------------------------------------------------

TEST_F(SimEngine, ignore_writes_accepts_writes_and_keeps_the_flash) {
    // ignore_writes reports every byte as taken, yet the flash file stays the same and the log
    // says ignored.
    start({card(0x8308, {{"faults", {{"ignore_writes", true}}}})});
    const auto before = read_file("card.bin");
    const auto req = request(CMD_WRITE, 3, pattern(480), 0);
    EXPECT_EQ(transact(req).status, static_cast<long>(req.size()));
    EXPECT_BYTES_EQ(before, read_file("card.bin"));
    EXPECT_TRUE(log_lines().at(0).ends_with("outcome=ignored"));
}

TEST_F(SimEngine, flip_bit_inverts_one_bit_of_the_written_data) {
    start({card(0x8308, {{"faults", {{"flip_bit", 13}}}})});
    std::vector<uint8_t> ucfg = pattern(480);
    ASSERT_GT(transact(request(CMD_WRITE, 3, ucfg, 0)).status, 0);
    // flip_bit 13 is bit 5 of byte 1 (13 / 8 = 1, 13 % 8 = 5), hence the mask 0x20 on ucfg[1].
    ucfg[1] ^= 0x20;
    const auto flash = read_file("card.bin");
    // 0x411e0 - 0x41000 = 480, the record's area.
    EXPECT_BYTES_EQ(ucfg, std::vector<uint8_t>(flash.begin() + 0x41000, flash.begin() + 0x411e0));
}

TEST_F(SimEngine, fail_writes_and_fail_reads_count_down_per_command) {
    // Each counter counts down only on its own command. The write fails (2 left to 1), the read
    // fails (1 to 0), the read then succeeds, the write fails (1 to 0), and the write then
    // succeeds.
    start({card(0x8308, {{"faults", {{"fail_writes", 2}, {"fail_reads", 1}}}})});
    const auto write = request(CMD_WRITE, 3, pattern(480), 0);
    const auto read = request(CMD_READ, 3, {}, 500);
    EXPECT_EQ(transact(write).status, -EIO);
    EXPECT_EQ(transact(read).status, -EIO);
    EXPECT_EQ(transact(read).status, 20);
    EXPECT_EQ(transact(write).status, -EIO);
    EXPECT_EQ(transact(write).status, static_cast<long>(write.size()));
    // With both counters used up, the card's faults equal the default settings.
    EXPECT_EQ(engine_->card_at(0).settings().faults, fault_settings{});
    EXPECT_TRUE(log_lines().at(0).ends_with("outcome=eio reason=fault"));
}

TEST_F(SimEngine, short_write_takes_part_of_each_call_and_the_rest_follows) {
    start({card(0x8308, {{"faults", {{"short_write", 7}}}})});
    const std::vector<uint8_t> ucfg = pattern(480, 1);
    const auto req = request(CMD_WRITE, 3, ucfg, 0);
    size_t done = 0;
    int calls = 0;
    // Keeps writing from the offset reached, as a caller handling short writes must; no call may
    // take more than 7 bytes.
    while (done < req.size()) {
        long n = session_->write(done, std::span(req).subspan(done));
        ASSERT_GT(n, 0);
        EXPECT_LE(n, 7);
        done += static_cast<size_t>(n);
        ++calls;
    }
    // 500 / 7 is 71 with 3 left over, so 71 full calls plus one of 3 bytes make 72.
    EXPECT_EQ(calls, 72); // 500 bytes, 7 at a time
    const auto flash = read_file("card.bin");
    EXPECT_BYTES_EQ(ucfg, std::vector<uint8_t>(flash.begin() + 0x41000, flash.begin() + 0x411e0));
    // The 72 pieces still form one request, with one log line.
    EXPECT_EQ(log_lines().size(), 1u);
}

TEST_F(SimEngine, reply_data_bytes_lies_in_the_reply_header) {
    std::vector<uint8_t> flash = pattern(0xCA000);
    write_file("card.bin", flash);
    // The fault replaces data_bytes in the reply header; -1 makes read_back fetch nothing.
    start({card(0x8308, {{"faults", {{"reply_data_bytes", -1}}}})});
    reply negative = transact(request(CMD_READ, 3, {}, 500));
    EXPECT_EQ(negative.header.data_bytes, -1);
    EXPECT_TRUE(negative.data.empty());

    std::string message;
    // control takes the same line syntax as the control file and explains a rejection in message.
    ASSERT_TRUE(engine_->control("eth0 reply_data_bytes 600", message)) << message;
    reply larger = transact(request(CMD_READ, 3, {}, 500));
    // 600 is more than the 480-byte record and more than reply_bytes 500 allows. Yet the reply
    // carries 600 bytes of flash from 0x41000 on, which read_back fetches because it follows the
    // header.
    EXPECT_EQ(larger.header.data_bytes, 600);
    EXPECT_BYTES_EQ(std::vector<uint8_t>(flash.begin() + 0x41000, flash.begin() + 0x41000 + 600),
                    larger.data);
    EXPECT_TRUE(log_lines().at(1).ends_with("outcome=ok data_bytes=600"));
}

TEST_F(SimEngine, no_version_hides_the_version_record) {
    start(
        {card(0x8308, {{"fw_version", {{"fw", "1.0.0.1"}}}, {"faults", {{"no_version", true}}}})});
    // With no_version the described record is hidden and the reply has no data.
    EXPECT_EQ(transact(request(CMD_READ, 10, {}, 52)).header.data_bytes, 0);
    std::string message;
    // The fault can be turned off at run time with "off".
    ASSERT_TRUE(engine_->control("eth0 no_version off", message));
    EXPECT_EQ(transact(request(CMD_READ, 10, {}, 52)).header.data_bytes, 20);
}

TEST_F(SimEngine, after_serves_the_next_requests_without_faults) {
    // after 2 holds every fault back for the next two requests; control_status then shows the
    // counter gone and the other faults still set.
    start({card(0x8308, {{"faults", {{"after", 2}, {"fail_reads", 1}, {"short_write", 7}}}})});
    const auto read = request(CMD_READ, 3, {}, 500);
    EXPECT_EQ(transact(read).status, 20) << "held back: neither failed nor cut short";
    const auto write = request(CMD_WRITE, 3, pattern(480), 0);
    EXPECT_EQ(transact(write).status, static_cast<long>(write.size()));
    EXPECT_EQ(engine_->control_status(), "card 0: eth0 faults: fail_reads=1 short_write=7\n");
    // With after used up, the read fails and the write is cut to 7 bytes.
    EXPECT_EQ(transact(read).status, -EIO);
    EXPECT_EQ(transact(write).status, 7);

    std::string message;
    // reset clears the card's faults, after 1 spares only the next request, and the new fault
    // shows on the second read.
    EXPECT_TRUE(engine_->control("eth0 reset\neth0 after 1\neth0 reply_data_bytes -1", message));
    EXPECT_EQ(transact(read).header.data_bytes, 480);
    EXPECT_EQ(transact(read).header.data_bytes, -1);
    // A negative after count is rejected.
    EXPECT_FALSE(engine_->control("eth0 after -1", message));
}

TEST_F(SimEngine, control_targets_a_card_by_interface_or_all_and_rejects_bad_lines_whole) {
    // A second card on the 0x8208 layout, with its own flash file and port eth5, described without
    // port_idx.
    json second = card(0x8208, {{"flash", "qx3.bin"}});
    second["functions"][0] = {{"pci", "0000:02:00.0"}, {"ports", {{{"ifname", "eth5"}}}}};
    start({card(0x8308), second});
    std::string message;
    // Comment lines and blank lines are skipped, and "all" applies a setting to every card.
    EXPECT_TRUE(engine_->control("eth0 fail_writes 2\n# comment\n\nall delay_ms 5\n", message));
    EXPECT_EQ(engine_->card_at(0).settings().faults.fail_writes, 2);
    EXPECT_EQ(engine_->card_at(1).settings().faults.delay_ms, 5u);
    // control_status lists each card's interfaces and only the faults that are set.
    EXPECT_EQ(engine_->control_status(), "card 0: eth0 faults: fail_writes=2 delay_ms=5\n"
                                         "card 1: eth5 faults: delay_ms=5\n");

    struct bad_case {
        const char* commands;
        const char* line; // the line the message must name
    };
    // Each batch must fail, and its message must name the offending line: an unknown interface or
    // setting, a negative, zero or non-decimal value, a missing value, an extra word, or a bad
    // line after a good one.
    const bad_case bad[] = {
        {"eth9 fail_writes 1", "eth9 fail_writes 1"},
        {"eth0 fail_writes -1", "eth0 fail_writes -1"},
        {"eth0 frobnicate 1", "eth0 frobnicate 1"},
        {"eth0 short_write 0", "eth0 short_write 0"},
        {"eth0", "eth0"},
        {"eth0 flip_bit x", "eth0 flip_bit x"},
        {"eth0 fail_writes", "eth0 fail_writes"}, // a value lost is no reset to 0
        {"eth0 ignore_writes", "eth0 ignore_writes"},
        {"all request_ms", "all request_ms"},
        {"eth0 reset now", "eth0 reset now"},
        {"eth0 write_kib_s 0x10", "eth0 write_kib_s 0x10"},
        {"eth0 ignore_writes on\neth5 delay_ms z", "eth5 delay_ms z"},
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(engine_->control(c.commands, message)) << c.commands;
        EXPECT_NE(message.find(c.line), std::string::npos) << message;
    }
    // The last batch's first line would set ignore_writes on card 0; because its second line is
    // bad, none of the batch is applied.
    EXPECT_FALSE(engine_->card_at(0).settings().faults.ignore_writes)
        << "a bad line applies nothing";
    // reset on eth5 clears card 1, including the delay_ms set through all.
    EXPECT_TRUE(engine_->control("eth5 reset", message));
    EXPECT_EQ(engine_->card_at(1).settings().faults, fault_settings{});
}

} // namespace
