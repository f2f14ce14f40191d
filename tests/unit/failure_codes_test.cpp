// The failure codes are an interface: scripts act on them, so the documented list and the
// manual page must be the tool's own list, and a class noted deep down must survive the caller
// that ends the process.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/exit.h"
#include "base/failure.h"

namespace {

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> tool_codes() {
    std::vector<std::string> names;
    for (failure_code code : all_failure_codes())
        names.push_back(failure_code_name(code));
    return names;
}

TEST(FailureCodes, the_documented_table_is_the_tools_list_in_order) {
    const std::string doc = file_text(QX_SOURCE_DIR "/docs/failure-codes.md");
    ASSERT_FALSE(doc.empty());
    std::vector<std::string> listed;
    const std::regex row(R"(^\| `([a-z_]+)` \|)", std::regex::multiline);
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), row); it != std::sregex_iterator();
         ++it)
        listed.push_back((*it)[1]);
    EXPECT_EQ(listed, tool_codes());
}

TEST(FailureCodes, the_manual_page_names_every_code) {
    const std::string man = file_text(QX_SOURCE_DIR "/packaging/man/qxupdate_tool.8");
    ASSERT_FALSE(man.empty());
    for (const std::string& code : tool_codes())
        EXPECT_NE(man.find(".TP\n.B " + code + "\n"), std::string::npos) << code;
}

TEST(FailureCodes, the_first_class_noted_stands_and_an_option_in_hand_names_a_refused_text) {
    forget_failure();
    // A setter refuses its text by ending the process while the option is in hand.
    try {
        const option_in_hand option("--led", "1 2 x");
        end_process(255);
    } catch (const process_exit&) {
    }
    EXPECT_EQ(noted_failure().code, failure_code::bad_value);
    EXPECT_EQ(noted_failure().option, "--led");
    EXPECT_EQ(noted_failure().value, "1 2 x");
    // The caller that ends the run afterwards only passes the class on.
    note_failure(failure_code::flash_io);
    EXPECT_EQ(noted_failure().code, failure_code::bad_value);

    forget_failure();
    { const option_in_hand option("--led", "1 2 3 4"); }
    EXPECT_FALSE(noted_failure().code) << "an accepted text notes nothing";
    forget_failure();
}

} // namespace
