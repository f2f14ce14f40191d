// The file-system side of --backup: names from flash and sysfs that cannot leave the backup
// directory, manifest values that cannot add a line, fresh directories even within one second
// that links cannot redirect, files that are whole or reported, and command lines a shell reads
// back as printed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "operator/backup_files.h"
#include "image/images.h"
#include "layout/cfg.h"
#include "operator/backup_manifest.h"

namespace {

struct name_case {
    const char* text;
    const char* safe;
};

TEST(BackupNames, KeepOnlyLettersDigitsDotUnderscoreAndDash) {
    const name_case cases[] = {
        {"SN-0001_a.b", "SN-0001_a.b"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"0000:01:00.0", "0000_01_00.0"},
        {"a b\tc\n", "a_b_c_"},
        {"\xff\xfe\x01", "___"},
        {"$(rm -rf ~)", "__rm_-rf___"},
        {"", ""},
    };
    for (const name_case& c : cases) {
        const std::string safe = safe_name(c.text);
        EXPECT_EQ(safe, c.safe) << c.text;
        EXPECT_EQ(safe.find('/'), std::string::npos);
    }
}

TEST(BackupNames, UtcStampIsCompactAndSortable) {
    EXPECT_EQ(utc_stamp(0), "19700101T000000Z");
    EXPECT_EQ(utc_stamp(1714558530), "20240501T101530Z");
}

TEST(BackupNames, ShellWordsReadBackAsPrinted) {
    const name_case cases[] = {
        {"/var/backups/0000_01_00.0-SN-1-20240501T101530Z/PART_FW.bin",
         "/var/backups/0000_01_00.0-SN-1-20240501T101530Z/PART_FW.bin"},
        {"0000:01:00.0", "0000:01:00.0"},
        {"/mnt/my backups/x.bin", "'/mnt/my backups/x.bin'"},
        {"/tmp/it's", "'/tmp/it'\\''s'"},
        {"", "''"},
    };
    for (const name_case& c : cases) {
        const std::string word = shell_word(c.text);
        EXPECT_EQ(word, c.safe);
        // What sh makes of the word is the text again.
        const std::string cmd = "printf %s " + word;
        FILE* sh = popen(cmd.c_str(), "r");
        ASSERT_NE(sh, nullptr);
        std::string back;
        for (int ch; (ch = std::fgetc(sh)) != EOF;)
            back += static_cast<char>(ch);
        pclose(sh);
        EXPECT_EQ(back, c.text);
    }
}

class BackupFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qxbackup.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string dir_;
};

TEST_F(BackupFiles, DirectoriesAreNewEvenForTheSameName) {
    const std::string parent = dir_ + "/backups/"; // made on first use
    const std::string names[] = {"card", "card-2", "card-3"};
    for (const std::string& name : names) {
        backup_dir made;
        std::string why;
        ASSERT_TRUE(made.create(parent, "card", why)) << why;
        EXPECT_EQ(made.path(), dir_ + "/backups/" + name);
        EXPECT_TRUE(made.sync(why)) << why;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/backups/card-3"));
}

// The printed restore commands must work from any directory, so the path is absolute however
// the parent was given.
TEST_F(BackupFiles, PathIsAbsoluteForARelativeParent) {
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    backup_dir made;
    std::string why;
    const bool created = made.create("bk", "card", why);
    std::filesystem::current_path(was);
    ASSERT_TRUE(created) << why;
    EXPECT_EQ(made.path(), std::filesystem::canonical(dir_).string() + "/bk/card");
}

TEST_F(BackupFiles, ADirectoryThatCannotBeMadeIsReported) {
    std::ofstream(dir_ + "/plain").put('x');
    const struct {
        std::string parent;
        std::string why;
    } cases[] = {
        {dir_ + "/plain", "cannot open " + dir_ + "/plain: Not a directory"},
        {dir_ + "/plain/sub", "cannot open " + dir_ + "/plain/sub: Not a directory"},
        {dir_ + "/missing/parent",
         "cannot create " + dir_ + "/missing/parent: No such file or directory"},
    };
    for (const auto& c : cases) {
        backup_dir made;
        std::string why;
        EXPECT_FALSE(made.create(c.parent, "card", why));
        EXPECT_EQ(why, c.why);
    }
}

// A link planted where the new directory would go is not followed: the name counts as taken.
TEST_F(BackupFiles, ALinkInPlaceOfTheDirectoryIsNotFollowed) {
    std::filesystem::create_directory(dir_ + "/elsewhere");
    std::filesystem::create_directory(dir_ + "/bk");
    std::filesystem::create_directory_symlink(dir_ + "/elsewhere", dir_ + "/bk/card");
    backup_dir made;
    std::string why;
    ASSERT_TRUE(made.create(dir_ + "/bk", "card", why)) << why;
    EXPECT_EQ(made.path(), dir_ + "/bk/card-2");
    ASSERT_TRUE(made.save("a.bin", {1}, why)) << why;
    EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/elsewhere"));
}

TEST_F(BackupFiles, FilesAreWrittenWholeAndNeverOverwritten) {
    const std::vector<uint8_t> bytes = {0, 1, 2, 0xff, 0x80};
    backup_dir made;
    std::string why;
    ASSERT_TRUE(made.create(dir_, "card", why)) << why;
    const std::string file = made.path() + "/a.bin";
    ASSERT_TRUE(made.save("a.bin", bytes, why)) << why;
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), bytes);
    EXPECT_FALSE(made.save("a.bin", {9}, why));
    EXPECT_EQ(why, "cannot create " + file + ": File exists");
    // A link planted under a file's name is neither followed nor replaced.
    std::filesystem::create_symlink(dir_ + "/target", made.path() + "/b.bin");
    EXPECT_FALSE(made.save("b.bin", {9}, why));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/target"));
    EXPECT_TRUE(made.sync(why)) << why;
}

TEST(BackupManifest, ValuesAreEscapedAsInC) {
    const name_case cases[] = {
        {"SN-0001 plain ~", "SN-0001 plain ~"},
        {"a\\b", "a\\\\b"},
        {"SN\nrestore qxupdate_tool -f x", "SN\\nrestore qxupdate_tool -f x"},
        {"\x1b[2J\t\r", "\\033[2J\\t\\r"},
        {"\x7f\x80\xff\x01", "\\177\\200\\377\\001"},
    };
    for (const name_case& c : cases)
        EXPECT_EQ(escaped_value(c.text), c.safe) << c.text;
    EXPECT_EQ(escaped_value(std::string("a\0b", 3)), "a\\000b");
}

} // namespace

namespace {

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A file beside a MANIFEST is checked only when a backup wrote that MANIFEST and lists the file:
// a firmware directory with a MANIFEST of its own must not have its files refused.
TEST_F(BackupFiles, FilesAreCheckedOnlyAgainstTheManifestOfTheirBackup) {
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
    // The CRC a MANIFEST lists: the firmware trailer's.
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08x", calc_crc32(CRC32_SEED_INIT, bytes.data(), 5));
    const std::string head = "# qxupdate_tool backup, taken before the card was written\n";
    const struct {
        const char* name;
        std::string manifest; // "" for none
        bool refused;
    } cases[] = {
        {"no_manifest", "", false},
        {"someone_elses_manifest", "release notes\npartion X file=a.bin bytes=1 crc32=0x0\n",
         false},
        {"listed_as_saved", head + "partion PART_FW file=a.bin bytes=5 crc32=" + crc + "\n", false},
        {"not_listed", head + "partion IPXE file=b.bin bytes=9 crc32=0x00000000\n", false},
        {"another_length", head + "partion PART_FW file=a.bin bytes=6 crc32=" + crc + "\n", true},
        {"another_crc", head + "partion PART_FW file=a.bin bytes=5 crc32=0x00000001\n", true},
        {"unreadable_line", head + "partion PART_FW file=a.bin bytes=five\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir_ + "/MANIFEST");
        if (!c.manifest.empty())
            write_text(dir_ + "/MANIFEST", c.manifest);
        EXPECT_EQ(!backup_file_mismatch(dir_ + "/a.bin", bytes).empty(), c.refused);
    }
}

} // namespace
