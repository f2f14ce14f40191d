// The packaging checks (manual page, shell completion) read the option table from a list kept
// beside them; that list must be the parser's own table, row for row, or they check the wrong
// options.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cli/arg_parse.h"

namespace {

// "short long takes" as the list writes a row: - for no short name, value or no.
std::string row_text(const arg_option& opt) {
    const std::string short_name = opt.short_name[0] == '\0' ? "-" : opt.short_name;
    return short_name + " " + opt.long_name + " " + (opt.has_arg ? "value" : "no");
}

std::vector<std::string> parser_rows() {
    std::vector<std::string> rows;
    for (const arg_option* opt = qxupdate_options(); opt->long_name != nullptr; ++opt)
        rows.push_back(row_text(*opt));
    return rows;
}

std::vector<std::string> listed_rows() {
    std::ifstream in(QX_SOURCE_DIR "/packaging/tests/option_names");
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            rows.push_back(line);
    return rows;
}

TEST(OptionNames, the_packaging_list_is_the_parser_table_row_for_row) {
    const std::vector<std::string> listed = listed_rows();
    ASSERT_FALSE(listed.empty()) << "packaging/tests/option_names could not be read";
    EXPECT_EQ(listed, parser_rows());
}

} // namespace
