// The file-system side of --backup: names from flash and sysfs that cannot leave the backup
// directory, fresh directories even within one second, files that are whole or reported, and
// command lines a shell reads back as printed.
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
    std::string why;
    const std::string parent = dir_ + "/backups"; // made on first use
    EXPECT_EQ(make_backup_dir(parent, "card", why), parent + "/card");
    EXPECT_EQ(make_backup_dir(parent, "card", why), parent + "/card-2");
    EXPECT_EQ(make_backup_dir(parent, "card", why), parent + "/card-3");
    EXPECT_TRUE(std::filesystem::is_directory(parent + "/card-3"));
    EXPECT_TRUE(why.empty()) << why;
}

TEST_F(BackupFiles, ADirectoryThatCannotBeMadeIsReported) {
    std::ofstream(dir_ + "/plain").put('x');
    std::string why;
    EXPECT_EQ(make_backup_dir(dir_ + "/plain", "card", why), "");
    EXPECT_EQ(why, "cannot create " + dir_ + "/plain/card: Not a directory");
    why.clear();
    EXPECT_EQ(make_backup_dir(dir_ + "/missing/parent", "card", why), "");
    EXPECT_EQ(why, "cannot create " + dir_ + "/missing/parent: No such file or directory");
}

TEST_F(BackupFiles, FilesAreWrittenWholeAndNeverOverwritten) {
    const std::vector<uint8_t> bytes = {0, 1, 2, 0xff, 0x80};
    std::string why;
    ASSERT_TRUE(save_file(dir_ + "/a.bin", bytes, why)) << why;
    std::ifstream in(dir_ + "/a.bin", std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), bytes);
    EXPECT_FALSE(save_file(dir_ + "/a.bin", {9}, why));
    EXPECT_EQ(why, "cannot create " + dir_ + "/a.bin: File exists");
    EXPECT_TRUE(sync_dir(dir_, why));
}

} // namespace
