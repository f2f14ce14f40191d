// Offline image generation, run in-process on firmware and PXE files built by the tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "../support/image_bytes.h"
#include "layout/cfg.h"
#include "base/exit.h"
#include "image/images.h"
#include "base/settings.h"
#include "cli/process_state.h"
#include "record/ucfg.h"

namespace {

using qxtest::get_le32;
using qxtest::pattern_bytes;
using qxtest::put_le16;
using qxtest::put_le32;
using qxtest::same_bytes;
using bytes = std::vector<uint8_t>;

constexpr uint32_t QX7_WORD = 0x88488308;
constexpr uint32_t QX3_WORD = 0x88488208;

// Where things lie in a generated image, written out here rather than taken from the tool.
struct layout_case {
    const char* name;
    uint32_t word;
    size_t cfg, ucfg, pxe, pxe_max;
    size_t default_len, full_len, ucfg_end;
};
const layout_case QX7 = {"QX7",   QX7_WORD, 0x40000, 0x41000, 0x4a000,
                         0x80000, 0x41000,  0xCA000, 0x42000};
const layout_case QX3 = {"QX3",   QX3_WORD, 0x1d000, 0x1e000, 0x20000,
                         0x60000, 0x1E000,  0x80000, 0x1F000};

void PrintTo(const layout_case& l, std::ostream* os) {
    *os << l.name;
}

// The record a generation starts from: magic set, every setting unset, MAC rows erased.
bytes fresh_record() {
    bytes r(480, 0xff);
    auto zero = [&](size_t off, size_t n) { std::fill_n(r.begin() + off, n, 0); };
    zero(64, 32); // sn
    put_le32(r, 96, 0x87654321);
    zero(100, 4);  // si_valid_flags
    zero(136, 16); // fun_valid, fun_flags
    zero(152, 32); // pn
    zero(184, 4);  // pcfg
    zero(188, 16); // led_bitmap
    zero(204, 32); // pName
    return r;
}

bytes with_text(bytes rec, size_t off, const std::string& text) {
    std::fill_n(rec.begin() + off, 32, 0);
    std::copy(text.begin(), text.end(), rec.begin() + off);
    return rec;
}

bytes firmware(size_t len, uint32_t word, uint32_t seed = 1) {
    bytes fw = pattern_bytes(len, seed);
    if (len >= 64)
        put_le32(fw, 60, word);
    return fw;
}

void add_net_config(bytes& image, size_t off, uint16_t len = 1428) {
    put_le32(image, off, 0x00010CF9);
    put_le16(image, off + 8, len);
    put_le16(image, off + 10, 6);
}

// Copies what fits of src into dst at off.
void overlay(bytes& dst, size_t off, const bytes& src) {
    for (size_t i = 0; i < src.size() && off + i < dst.size(); ++i)
        dst[off + i] = src[i];
}

uint32_t xor_of_words(const bytes& image, size_t off, size_t len) {
    uint32_t x = 0;
    for (size_t i = 0; i + 4 <= len; i += 4)
        x ^= get_le32(image, off + i);
    return x;
}

template <size_t N>
void set_text(char (&dst)[N], const std::string& text) {
    ASSERT_LT(text.size(), N);
    std::memset(dst, 0, N);
    std::memcpy(dst, text.data(), text.size());
}

struct run_result {
    int result = 0;
    int status = -1; // the exit status when the process was ended, else -1
    std::string out;
};

class GenBin : public ::testing::Test {
  public: // the refusal table builds its cases through these
    void SetUp() override {
        char tmpl[] = "/tmp/qx_gen_bin_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        reset();
    }
    void TearDown() override {
        reset_process_state();
        std::filesystem::remove_all(dir_);
    }

    // Start-up settings, one port (which both chips have), output into the test's directory.
    // The files of most tests are patterns about where bytes go, not images the content checks
    // take; the tests of those checks switch them back on.
    void reset() {
        reset_process_state();
        out_path_ = dir_ + "/out.bin";
        set_text(settings.out_bin_f, out_path_);
        settings.port_cnts_of_card = 1;
        settings.no_image_check = 1;
        std::filesystem::remove(out_path_);
    }

    std::string put_file(const std::string& name, const bytes& content) {
        const std::string path = dir_ + "/" + name;
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(content.data()),
                static_cast<std::streamsize>(content.size()));
        return path;
    }

    void use_firmware(const bytes& fw) { set_text(settings.fw_bin, put_file("fw.bin", fw)); }
    void use_pxe(const bytes& pxe) { set_text(settings.pxe_bin, put_file("pxe.bin", pxe)); }
    void use_sn(const std::string& sn) {
        set_text(settings.vdp_sn, sn);
        settings.vdp_sn_valid = static_cast<int>(sn.size());
    }

    run_result run() {
        run_result r;
        ::testing::internal::CaptureStdout();
        try {
            r.result = do_gen_bin();
        } catch (const process_exit& e) {
            r.status = e.status;
        }
        r.out = ::testing::internal::GetCapturedStdout();
        return r;
    }

    std::optional<bytes> output() const {
        std::ifstream f(out_path_, std::ios::binary);
        if (!f)
            return std::nullopt;
        return bytes(std::istreambuf_iterator<char>(f), {});
    }

    std::string gen_line(size_t len) const {
        return "gen bin: " + out_path_ + " " + std::to_string(len) + " bytes\n";
    }

    // Runs a generation expected to succeed and gives the file it wrote.
    bytes generate() {
        const run_result r = run();
        EXPECT_EQ(r.status, -1) << r.out;
        EXPECT_EQ(r.result, 0) << r.out;
        auto out = output();
        EXPECT_TRUE(out.has_value());
        return out.value_or(bytes{});
    }

    std::string dir_;
    std::string out_path_;
};

// ---- refusals: message, result, and no output file ----------------------------------------

TEST_F(GenBin, RefusalsPrintTheirMessageAndWriteNothing) {
    struct refusal {
        const char* what;
        std::function<void(GenBin&)> setup;
        std::function<std::string(GenBin&)> message;
        int result;
        int status;
    };
    const std::string ports_msg = "please set numbers of ports by -ports <num-ports>\n";
    const std::vector<refusal> cases = {
        {"no --ports",
         [](GenBin& t) {
             t.use_firmware(firmware(0x41000, 0));
             settings.port_cnts_of_card = 0;
         },
         [&](GenBin&) { return ports_msg; }, -1, -1},
        {"no --ports and no firmware", [](GenBin&) { settings.port_cnts_of_card = 0; },
         [&](GenBin&) { return ports_msg; }, -1, -1},
        {"no firmware named", [](GenBin&) {},
         [](GenBin&) { return std::string("please input fw.bin\n"); }, 0, 255},
        {"firmware missing", [](GenBin&) { set_text(settings.fw_bin, "/nonexistent/fw.bin"); },
         [](GenBin&) { return std::string("canot' read /nonexistent/fw.bin\n"); }, -1, -1},
        {"firmware empty", [](GenBin& t) { t.use_firmware({}); },
         [](GenBin& t) { return "canot' read " + t.dir_ + "/fw.bin\n"; }, -1, -1},
        {"PXE missing",
         [](GenBin& t) {
             t.use_firmware(firmware(0x41000, 0));
             set_text(settings.pxe_bin, t.dir_ + "/none.rom");
         },
         [](GenBin& t) { return "canot' read " + t.dir_ + "/none.rom\n"; }, -1, -1},
        {"unknown chip-group word",
         [](GenBin& t) { t.use_firmware(firmware(0x41000, 0x12345678)); },
         [](GenBin&) { return std::string("fw bin is not for QX7 !\n"); }, -1, -1},
        {"half a QX3 word in a 62-byte file",
         [](GenBin& t) {
             bytes fw = pattern_bytes(62, 5);
             fw[60] = 0x08;
             fw[61] = 0x82;
             t.use_firmware(fw);
         },
         [](GenBin&) { return std::string("fw bin is not for QX7 !\n"); }, -1, -1},
        {"QX7 firmware larger than the image",
         [](GenBin& t) { t.use_firmware(firmware(0xCA001, QX7_WORD)); },
         [](GenBin& t) {
             return "firmware file " + t.dir_ +
                    "/fw.bin is 827393 bytes, larger than the 827392 bytes of the image\n";
         },
         -1, -1},
        {"QX3 firmware larger than the image",
         [](GenBin& t) { t.use_firmware(firmware(0x80001, QX3_WORD)); },
         [](GenBin& t) {
             return "firmware file " + t.dir_ +
                    "/fw.bin is 524289 bytes, larger than the 524288 bytes of the image\n";
         },
         -1, -1},
        {"QX7 PXE larger than its area",
         [](GenBin& t) {
             t.use_firmware(firmware(0x41000, 0));
             t.use_pxe(pattern_bytes(0x80001, 3));
         },
         [](GenBin& t) {
             return "PXE file " + t.dir_ +
                    "/pxe.bin is 524289 bytes, larger than the 524288 bytes of the PXE area\n";
         },
         -1, -1},
        {"QX3 PXE larger than its area",
         [](GenBin& t) {
             t.use_firmware(firmware(0x1E000, QX3_WORD));
             t.use_pxe(pattern_bytes(0x60001, 3));
         },
         [](GenBin& t) {
             return "PXE file " + t.dir_ +
                    "/pxe.bin is 393217 bytes, larger than the 393216 bytes of the PXE area\n";
         },
         -1, -1},
        {"output file cannot be created",
         [](GenBin& t) {
             t.use_firmware(firmware(0x41000, 0));
             set_text(settings.out_bin_f, t.dir_ + "/no/such/dir/out.bin");
         },
         [](GenBin&) { return std::string(); }, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        c.setup(*this);
        const run_result r = run();
        EXPECT_EQ(r.out, c.message(*this));
        EXPECT_EQ(r.status, c.status);
        if (c.status == -1) {
            EXPECT_EQ(r.result, c.result);
        }
        EXPECT_FALSE(output().has_value());
    }
}

// The fresh record is made before the firmware is looked at, so its trace line comes first.
TEST_F(GenBin, TraceOfTheFreshRecordPrecedesTheFirmwareMessage) {
    settings.verbose2 = 1;
    const run_result r = run();
    EXPECT_EQ(r.out, "ucfg_mac_sn_reset\nplease input fw.bin\n");
    EXPECT_EQ(r.status, 255);
}

// ---- the chip-group word chooses the layout -------------------------------------------------

// Which layout a file is built into shows in where --sn puts the record and in the length.
TEST_F(GenBin, ChipGroupWordChoosesTheLayout) {
    struct accepted {
        const char* what;
        bytes fw;
        const layout_case* layout;
    };
    const std::vector<accepted> cases = {
        {"QX7 word", firmware(0x1000, QX7_WORD), &QX7},
        {"no word", firmware(0x1000, 0), &QX7},
        {"QX3 word", firmware(0x1000, QX3_WORD), &QX3},
        {"file too short for a word", pattern_bytes(10, 4), &QX7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        use_firmware(c.fw);
        use_sn("S1");
        const run_result r = run();
        EXPECT_EQ(r.out, gen_line(c.layout->ucfg_end));
        bytes expected(c.layout->ucfg_end, 0xff);
        overlay(expected, 0, c.fw);
        overlay(expected, c.layout->ucfg, with_text(fresh_record(), 64, "S1"));
        EXPECT_TRUE(same_bytes(expected, output().value_or(bytes{})));
    }
}

// ---- output lengths D, M and U, per layout ----------------------------------------------

class GenBinLayout : public GenBin, public ::testing::WithParamInterface<layout_case> {};

// A firmware file of the default length and nothing else: the file, byte for byte; the fresh
// record lies beyond the output.
TEST_P(GenBinLayout, DefaultLengthFileAloneIsCopiedUnchanged) {
    const layout_case& l = GetParam();
    const bytes fw = firmware(l.default_len, l.word == QX7_WORD ? 0 : l.word);
    use_firmware(fw);
    const run_result r = run();
    EXPECT_EQ(r.out, gen_line(l.default_len));
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(same_bytes(fw, output().value_or(bytes{})));
}

// With a PXE file the output is the full image: erased gaps around the fresh record and the
// ROM, erased to the end.
TEST_P(GenBinLayout, PxeGivesTheFullImage) {
    const layout_case& l = GetParam();
    const bytes fw = firmware(l.default_len, l.word);
    const bytes pxe = pattern_bytes(l.pxe_max / 2 + 3, 77);
    use_firmware(fw);
    use_pxe(pxe);
    const run_result r = run();
    EXPECT_EQ(r.out, gen_line(l.full_len));

    bytes expected(l.full_len, 0xff);
    overlay(expected, 0, fw);
    overlay(expected, l.ucfg, fresh_record());
    overlay(expected, l.pxe, pxe);
    EXPECT_TRUE(same_bytes(expected, output().value_or(bytes{})));
}

// A PXE file filling its area exactly is accepted.
TEST_P(GenBinLayout, PxeFillingItsAreaFits) {
    const layout_case& l = GetParam();
    const bytes pxe = pattern_bytes(l.pxe_max, 78);
    use_firmware(firmware(l.default_len, l.word));
    use_pxe(pxe);
    const bytes out = generate();
    ASSERT_EQ(out.size(), l.full_len);
    EXPECT_TRUE(same_bytes(pxe, bytes(out.begin() + l.pxe, out.end())));
}

// A changed record extends the output to the end of its partition, erased behind the record.
TEST_P(GenBinLayout, ChangedRecordExtendsTheOutputToItsPartition) {
    const layout_case& l = GetParam();
    const bytes fw = firmware(l.default_len, l.word);
    use_firmware(fw);
    use_sn("SN-0001");
    const run_result r = run();
    EXPECT_EQ(r.out, gen_line(l.ucfg_end));

    bytes expected(l.ucfg_end, 0xff);
    overlay(expected, 0, fw);
    overlay(expected, l.ucfg, with_text(fresh_record(), 64, "SN-0001"));
    EXPECT_TRUE(same_bytes(expected, output().value_or(bytes{})));
}

// A full image brings its own record: it replaces the fresh one, goes out untouched when no
// setter runs (its magic is not stamped), and is edited and stamped when one does.
TEST_P(GenBinLayout, FileWithItsOwnRecord) {
    const layout_case& l = GetParam();
    const bytes fw = firmware(l.ucfg_end + 0x2000, l.word, 11);
    ASSERT_NE(get_le32(fw, l.ucfg + 96), 0x87654321u);
    use_firmware(fw);
    EXPECT_TRUE(same_bytes(fw, generate()));

    reset();
    use_firmware(fw);
    set_text(settings.vdp_pn, "PN-7");
    settings.vdp_pn_valid = 4;
    bytes expected = fw;
    std::fill_n(expected.begin() + l.ucfg + 152, 32, 0);
    std::memcpy(expected.data() + l.ucfg + 152, "PN-7", 4);
    put_le32(expected, l.ucfg + 96, 0x87654321);
    EXPECT_TRUE(same_bytes(expected, generate()));
}

// A firmware file that ends inside the record covers the record's head with its own bytes and
// leaves the fresh record's tail behind it. The generation before it, in the same process, filled
// the whole image: nothing of that one shows through.
TEST_P(GenBinLayout, FirmwareEndingInsideTheRecord) {
    const layout_case& l = GetParam();
    use_firmware(firmware(l.full_len, l.word, 13));
    generate();

    reset();
    const bytes fw = firmware(l.ucfg + 100, l.word, 14);
    const bytes pxe = pattern_bytes(1000, 79);
    use_firmware(fw);
    use_pxe(pxe);
    bytes expected(l.full_len, 0xff);
    overlay(expected, l.ucfg, fresh_record());
    overlay(expected, 0, fw);
    overlay(expected, l.pxe, pxe);
    EXPECT_TRUE(same_bytes(expected, generate()));
}

// The firmware may fill the whole image.
TEST_P(GenBinLayout, FirmwareOfTheFullLengthFits) {
    const layout_case& l = GetParam();
    const bytes fw = firmware(l.full_len, l.word, 12);
    use_firmware(fw);
    EXPECT_TRUE(same_bytes(fw, generate()));
}

INSTANTIATE_TEST_SUITE_P(Layouts, GenBinLayout, ::testing::Values(QX7, QX3),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- PCI speed -----------------------------------------------------------------------------

// gen<N> keeps 8 lanes; gen<N>x<M> sets both. The checksum is redone so the record's words XOR
// to zero; nothing else changes. (Texts outside these forms are refused: see the e2e table.)
TEST_F(GenBin, PciSpeedForms) {
    struct pci_case {
        const char* text;
        uint8_t gen, lanes;
    };
    const pci_case cases[] = {
        {"gen3x4", 3, 4}, {"gen2", 2, 8}, {"gen1x16", 1, 16}, {"gen6x1", 6, 1}, {"gen4x2", 4, 2},
    };
    bytes fw = firmware(0x41000, 0, 21);
    add_net_config(fw, 0x40000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        reset();
        use_firmware(fw);
        set_text(settings.in_pci_speed, c.text);
        const bytes out = generate();
        ASSERT_EQ(out.size(), fw.size());
        EXPECT_EQ(out[0x40000 + 12], c.lanes);
        EXPECT_EQ(out[0x40000 + 13], c.gen);
        EXPECT_EQ(xor_of_words(out, 0x40000, 1428), 0u);
        bytes expected = fw;
        expected[0x40000 + 12] = c.lanes;
        expected[0x40000 + 13] = c.gen;
        put_le32(expected, 0x40004, get_le32(out, 0x40004));
        EXPECT_TRUE(same_bytes(expected, out));
    }
}

TEST_F(GenBin, PciSpeedTraceLine) {
    bytes fw = firmware(0x41000, 0, 22);
    add_net_config(fw, 0x40000);
    use_firmware(fw);
    set_text(settings.in_pci_speed, "gen2");
    settings.verbose2 = 1;
    EXPECT_EQ(run().out, "ucfg_mac_sn_reset\ngen2X8\n" + gen_line(0x41000));
}

// A firmware file that ends before the configuration partition: the edit lands in erased
// bytes, the length reads 0xFFFF, and the checksum covers that many bytes of the image as it
// stands at that point, the fresh record included.
TEST_F(GenBin, PciSpeedOnErasedConfiguration) {
    use_firmware(firmware(0x1000, 0, 23));
    use_pxe(pattern_bytes(0x100, 24));
    set_text(settings.in_pci_speed, "gen3x4");
    const bytes out = generate();
    ASSERT_EQ(out.size(), 0xCA000u);
    EXPECT_EQ(get_le32(out, 0x40000), 0xffffffffu);
    EXPECT_EQ(out[0x40000 + 12], 4);
    EXPECT_EQ(out[0x40000 + 13], 3);
    EXPECT_EQ(xor_of_words(out, 0x40000, 0xFFFF), 0u);
    EXPECT_NE(xor_of_words(out, 0x40000, 0xFFFF - 4), 0u);
}

// ---- a whole QX3 image ---------------------------------------------------------------------

TEST_F(GenBin, Qx3ImageWithEverySection) {
    bytes fw = firmware(0x1E000, QX3_WORD, 31);
    add_net_config(fw, 0x1d000);
    const bytes pxe = pattern_bytes(0x5F000, 32);
    use_firmware(fw);
    use_pxe(pxe);
    use_sn("QX3-SERIAL");
    set_text(settings.in_pci_speed, "gen3x2");
    set_text(settings.force_status_str, "1 0 1 0");

    bytes expected(0x80000, 0xff);
    overlay(expected, 0, fw);
    expected[0x1d000 + 12] = 2;
    expected[0x1d000 + 13] = 3;
    put_le32(expected, 0x1d004, 0);
    put_le32(expected, 0x1d004, xor_of_words(expected, 0x1d000, 1428));
    bytes rec = with_text(fresh_record(), 64, "QX3-SERIAL");
    for (int port = 0; port < 4; ++port)
        put_le32(rec, 320 + 4 * port, port % 2 == 0 ? 1 : 0);
    overlay(expected, 0x1e000, rec);
    overlay(expected, 0x20000, pxe);

    const run_result r = run();
    EXPECT_EQ(r.out.substr(r.out.size() - gen_line(0x80000).size()), gen_line(0x80000));
    EXPECT_TRUE(same_bytes(expected, output().value_or(bytes{})));
}

// ---- settings ------------------------------------------------------------------------------

TEST_F(GenBin, MacAddressesOfAllPortsFromPortZero) {
    use_firmware(firmware(0x41000, 0, 41));
    set_text(settings.in_mac_addr_p0, "00:11:22:33:44:fe");
    settings.port_cnts_of_card = 4;
    const bytes out = generate();
    ASSERT_EQ(out.size(), 0x42000u);
    const bytes rows(out.begin() + 0x41000, out.begin() + 0x41000 + 64);
    bytes expected_rows(64, 0xff);
    const uint8_t macs[4][6] = {{0x00, 0x11, 0x22, 0x33, 0x44, 0xfe},
                                {0x00, 0x11, 0x22, 0x33, 0x44, 0xff},
                                {0x00, 0x11, 0x22, 0x33, 0x45, 0x00},
                                {0x00, 0x11, 0x22, 0x33, 0x45, 0x01}};
    for (int p = 0; p < 4; ++p)
        std::copy(macs[p], macs[p] + 6, expected_rows.begin() + 8 * p);
    EXPECT_TRUE(same_bytes(expected_rows, rows));
    EXPECT_EQ(get_le32(out, 0x41000 + 96), 0x87654321u);
}

// A port count above the chip's is refused before anything is built, with or without
// addresses to hand out.
TEST_F(GenBin, MorePortsThanTheChipHasIsRefused) {
    struct ports_case {
        uint32_t word;
        int ports;
        bool with_macs;
        const char* message;
    };
    const ports_case cases[] = {
        {0, 9, true, "--ports 9: a QX7 image is for a card of 1 to 4 ports; give --ports 1 to 4\n"},
        {0, 9, false, "--ports 9: a QX7 image is for a card of 1 to 4 ports; give --ports 1 to 4\n"},
        {QX7_WORD, 5, true,
         "--ports 5: a QX7 image is for a card of 1 to 4 ports; give --ports 1 to 4\n"},
        {QX3_WORD, 2, true, "--ports 2: a QX3 image is for a card of 1 port; give --ports 1\n"},
        {QX3_WORD, -1, false, "--ports -1: a QX3 image is for a card of 1 port; give --ports 1\n"},
    };
    for (const ports_case& c : cases) {
        SCOPED_TRACE(c.message);
        reset();
        use_firmware(firmware(c.word == QX3_WORD ? 0x1E000 : 0x41000, c.word, 42));
        if (c.with_macs)
            set_text(settings.in_mac_addr_p0, "00:11:22:33:44:00");
        settings.port_cnts_of_card = c.ports;
        const run_result r = run();
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.out, c.message);
        EXPECT_FALSE(output().has_value());
    }
    reset();
    use_firmware(firmware(0x1E000, QX3_WORD, 42));
    settings.port_cnts_of_card = 1;
    EXPECT_EQ(generate().size(), 0x1E000u);
}

// Options that only the per-device sequence applies leave the image as it would be without
// them.
TEST_F(GenBin, DeviceOnlyOptionsChangeNothing) {
    const bytes fw = firmware(0x41000, 0, 51);
    use_firmware(fw);
    use_sn("SAME");
    const bytes baseline = generate();

    reset();
    use_firmware(fw);
    use_sn("SAME");
    set_text(settings.pack_id_str, "1 2 3 4");
    set_text(settings.in_mac_addr, "00:11:22:33:44:55");
    set_text(settings.si_str, "1 2 3 4");
    settings.in_an_en = 1;
    settings.in_fec = 1;
    settings.in_link_traing = 0;
    EXPECT_TRUE(same_bytes(baseline, generate()));
}

// A file that came with a trailer leaves with one computed over the output as it is written:
// the image is checked and flashed like the file. A file without one stays without one.
TEST_F(GenBin, CrcTrailerIsStampedOverTheOutput) {
    bytes fw = firmware(0x41000, 0, 61);
    std::fill(fw.begin() + 504, fw.begin() + 512, 0);
    add_crc(fw.data(), static_cast<int>(fw.size()));
    struct stamped {
        const char* what;
        std::function<void(GenBin&)> setup;
        size_t len;
    };
    const std::vector<stamped> cases = {
        {"the file alone", [](GenBin&) {}, 0x41000},
        {"--sn", [](GenBin& t) { t.use_sn("X"); }, 0x42000},
        {"--pci", [](GenBin&) { set_text(settings.in_pci_speed, "gen3x4"); }, 0x41000},
        {"--pxe", [](GenBin& t) { t.use_pxe(bytes{0x55, 0xaa, 1, 2, 3}); }, 0xCA000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        settings.no_image_check = 0;
        use_firmware(fw);
        c.setup(*this);
        bytes out = generate();
        ASSERT_EQ(out.size(), c.len);
        EXPECT_EQ(get_le32(out, 504), 0x43524332u);
        EXPECT_EQ(check_crc(out.data(), static_cast<int>(out.size())), 0);
    }

    // Byte for byte the file when nothing changed it.
    reset();
    settings.no_image_check = 0;
    use_firmware(fw);
    EXPECT_TRUE(same_bytes(fw, generate()));

    // Without a trailer (written under the override), bytes 504..511 stay the file's.
    reset();
    const bytes plain = firmware(0x41000, 0, 62);
    use_firmware(plain);
    use_sn("X");
    const bytes out = generate();
    EXPECT_TRUE(same_bytes(bytes(plain.begin() + 504, plain.begin() + 512),
                           bytes(out.begin() + 504, out.begin() + 512)));
}

// The firmware and PXE files are checked as a flash write checks them, before anything is
// written; the override lets all but a wrong CRC through.
TEST_F(GenBin, FileContentChecks) {
    bytes good = firmware(0x41000, 0, 63);
    std::fill(good.begin() + 504, good.begin() + 512, 0);
    add_crc(good.data(), static_cast<int>(good.size()));
    bytes flipped = good;
    flipped[505] ^= 0x10;
    bytes wrong_crc = good;
    wrong_crc[0x2000] ^= 1;
    const std::string override_note = " (--no-image-check writes it all the same)\n";
    struct content_case {
        const char* what;
        bytes fw;
        bytes pxe;         // none when empty
        std::string file;  // the refused file, "" for a wrong CRC
        std::string fault; // what the refusal says of it
        bool override_writes;
    };
    const std::vector<content_case> cases = {
        {"short", firmware(100, 0), {}, "firmware file fw.bin",
         "is 100 bytes, too short to carry the CRC trailer at bytes 504-511", true},
        {"zeros", bytes(0x41000, 0), {}, "firmware file fw.bin",
         "has no CRC trailer: bytes 504-507 are not \"2CRC\"", true},
        {"flipped marker", flipped, {}, "firmware file fw.bin",
         "has a damaged CRC trailer: bytes 504-507 are one bit away from \"2CRC\"", true},
        {"wrong CRC", wrong_crc, {}, "", "", false},
        {"PXE without signature", good, pattern_bytes(0x1000, 9), "PXE file pxe.bin",
         "does not start with the option ROM signature 0x55 0xAA", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const int override_given : {0, 1}) {
            reset();
            settings.no_image_check = override_given;
            use_firmware(c.fw);
            if (!c.pxe.empty())
                use_pxe(c.pxe);
            const run_result r = run();
            if (override_given && c.override_writes) {
                EXPECT_EQ(r.result, 0) << r.out;
                EXPECT_TRUE(output().has_value());
                continue;
            }
            const size_t name_at = c.file.rfind(' ') + 1;
            const std::string expected =
                c.file.empty() ? std::string("file crc error\n")
                               : c.file.substr(0, name_at) + dir_ + "/" + c.file.substr(name_at) +
                                     " " + c.fault + override_note;
            EXPECT_EQ(r.out, expected);
            EXPECT_EQ(r.result, -1);
            EXPECT_FALSE(output().has_value());
        }
    }
}

} // namespace
