// The README's promises, held to the tools: every example command of its exit-status tables is
// run (on the demo's simulated cards) and must end with its row's status, and the JSON schema
// version it names must be the one the tool writes. The tables are read out of README.md, so a
// changed row is run as it now reads.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_bytes.h"
#include "lock_holder.h"
#include "mdio_runner.h"
#include "sim_testbed.h"
#include "tool_runner.h"

namespace {

using namespace qxtest;

const std::string README = read_whole_file(QX_SOURCE_DIR "/README.md");

// What the example cell asks for besides the commands themselves.
struct condition {
    std::string locked_interface; // another process holds this interface's maintain lock
    int signal = 0;               // sent to the run after its first flash write
};

struct status_row {
    std::string status_text;           // "0", "255", "128 + N"
    std::vector<std::string> commands; // each one "program arg arg..."
    condition when;
    std::string unknown_condition; // words of the cell that are neither command nor condition
};

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

std::vector<std::string> cells_of(const std::string& line) {
    std::vector<std::string> cells;
    std::stringstream in(line.substr(1)); // past the leading '|'
    for (std::string cell; std::getline(in, cell, '|');)
        cells.push_back(trimmed(cell));
    return cells;
}

std::string section(const std::string& heading) {
    const auto start = README.find("\n" + heading + "\n");
    if (start == std::string::npos)
        return "";
    const auto end = README.find("\n## ", start + 1);
    return README.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The example cell: commands in backquotes that start with the program; what is left once they
// and the separating commas are taken out must be a condition the test can set up.
void read_example(const std::string& program, const std::string& cell, status_row& row) {
    static const std::regex quoted("`([^`]*)`");
    std::string rest;
    auto last = cell.cbegin();
    for (std::sregex_iterator it(cell.begin(), cell.end(), quoted), end; it != end; ++it) {
        const std::string text = (*it)[1];
        if (text == program || text.rfind(program + " ", 0) == 0) {
            row.commands.push_back(text);
            rest.append(last, (*it)[0].first);
        } else {
            rest.append(last, (*it)[0].second);
        }
        last = (*it)[0].second;
    }
    rest.append(last, cell.cend());

    static const std::regex lock_held("while another process holds the lock of (\\w+)'s maintain file");
    static const std::regex signal_sent("sent (SIG[A-Z]+) \\(N = ([0-9]+)\\) after its first flash write");
    std::smatch m;
    if (std::regex_search(rest, m, lock_held)) {
        row.when.locked_interface = m[1];
        rest = m.prefix().str() + m.suffix().str();
    }
    if (std::regex_search(rest, m, signal_sent)) {
        row.when.signal = std::stoi(m[2]);
        rest = m.prefix().str() + m.suffix().str();
    }
    row.unknown_condition = trimmed(std::regex_replace(rest, std::regex("[,.]"), " "));
}

// The rows of the exit-status table whose header names the program.
std::vector<status_row> status_table(const std::string& program) {
    std::vector<status_row> rows;
    std::stringstream in(section("## Exit statuses"));
    bool in_table = false;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] != '|') {
            in_table = false;
            continue;
        }
        const std::vector<std::string> cells = cells_of(line);
        if (cells.size() < 3)
            continue;
        if (cells[0] == "Status") {
            in_table = cells[1] == "`" + program + "`";
            continue;
        }
        if (!in_table || cells[0].rfind("---", 0) == 0)
            continue;
        status_row row;
        row.status_text = cells[0];
        read_example(program, cells[2], row);
        rows.push_back(row);
    }
    return rows;
}

// The status the row promises: a number, or 128 plus the signal its condition sends.
std::optional<int> expected_status(const status_row& row) {
    if (std::regex_match(row.status_text, std::regex("[0-9]+")))
        return std::stoi(row.status_text);
    if (row.status_text == "128 + N" && row.when.signal != 0)
        return 128 + row.when.signal;
    return std::nullopt;
}

std::vector<std::string> arguments_of(const std::string& command) {
    std::stringstream in(command);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    words.erase(words.begin()); // the program
    return words;
}

// Where the README names the problem: the row and its command.
std::string where(const status_row& row, const std::string& command) {
    return "README exit status " + row.status_text + ": `" + command + "`";
}

void check_table_is_runnable(const std::vector<status_row>& rows) {
    ASSERT_FALSE(rows.empty()) << "no exit-status table in README.md";
    for (const status_row& row : rows) {
        EXPECT_FALSE(row.commands.empty()) << "README exit status " << row.status_text
                                           << " has no example command";
        EXPECT_EQ(row.unknown_condition, "")
            << "README exit status " << row.status_text << ": no set-up for this condition";
        EXPECT_TRUE(expected_status(row).has_value())
            << "README exit status " << row.status_text << " is no status";
    }
}

// The exit status a shell sees: 128 + N for a run ended by signal N.
int shell_status(const process_result& r) {
    return r.exit_status >= 0 ? r.exit_status : 128 + r.term_signal;
}

// Runs the command and sends it the signal once the card was asked for its first write.
process_result run_and_signal_after_first_write(const simulator& sim,
                                                const std::vector<std::string>& args, int signo) {
    const auto writes_logged = [&sim] {
        size_t writes = 0;
        for (const std::string& line : sim.log_lines())
            writes += line.find("cmd=write") != std::string::npos;
        return writes;
    };
    const size_t writes_before = writes_logged();
    std::atomic<pid_t> pid{0};
    std::atomic<bool> ended{false};
    std::thread sender([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            if (pid != 0 && writes_logged() > writes_before) {
                ::kill(pid, signo);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    run_request request = sim.tool_request(args);
    request.on_start = [&](pid_t started) { pid = started; };
    process_result result = run_tool(request);
    ended = true;
    sender.join();
    return result;
}

int run_on_demo_cards(simulator& sim, const status_row& row, const std::string& command,
                      std::string& output) {
    const std::vector<std::string> args = arguments_of(command);
    if (row.when.signal != 0) {
        // Slowed down so that the signal lands inside the pass, between two requests.
        sim.control("eth1 delay_ms 100\n");
        const process_result r = run_and_signal_after_first_write(sim, args, row.when.signal);
        sim.control("eth1 reset\n");
        output = r.describe();
        return shell_status(r);
    }
    std::optional<lock_holding_child> holder;
    if (!row.when.locked_interface.empty())
        holder.emplace(sim.maintain_path(row.when.locked_interface), "qx-lock-holder");
    const run_result r = sim.run_tool(args, 180);
    output = r.out + r.err;
    return r.status;
}

class ReadmeOnDemoCards : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto why = start_demo_sim(sim_))
            GTEST_SKIP() << *why;
    }

    std::optional<simulator> sim_;
};

// Slow: the row of status 1 waits out the minute a read gives a held lock.
TEST_F(ReadmeOnDemoCards, Slow_every_qxupdate_tool_exit_status_example_ends_with_its_status) {
    const std::vector<status_row> rows = status_table("qxupdate_tool");
    check_table_is_runnable(rows);
    for (const status_row& row : rows) {
        const std::optional<int> expected = expected_status(row);
        for (const std::string& command : row.commands) {
            std::string output;
            const int status = run_on_demo_cards(*sim_, row, command, output);
            EXPECT_EQ(status, expected.value_or(-1)) << where(row, command) << "\n" << output;
        }
    }
}

TEST_F(ReadmeOnDemoCards, the_schema_version_named_is_the_one_the_tool_writes) {
    static const std::regex named("`schema_version` ([0-9]+)");
    std::vector<int> versions;
    for (std::sregex_iterator it(README.begin(), README.end(), named), end; it != end; ++it)
        versions.push_back(std::stoi((*it)[1]));
    ASSERT_FALSE(versions.empty()) << "README.md names no `schema_version`";

    const run_result r = sim_->run_tool({"--json", "-l"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    for (int version : versions)
        EXPECT_EQ(version, doc["schema_version"].get<int>());
}

TEST(ReadmeMdio, every_mdio_exit_status_example_ends_with_its_status) {
    const std::vector<status_row> rows = status_table("mdio");
    check_table_is_runnable(rows);
    for (const status_row& row : rows) {
        EXPECT_EQ(row.when.signal, 0);
        EXPECT_EQ(row.when.locked_interface, "");
        for (const std::string& command : row.commands) {
            const mdio_result r = run_mdio(arguments_of(command));
            EXPECT_EQ(r.status, expected_status(row).value_or(-1))
                << where(row, command) << "\n" << r.out << r.err;
        }
    }
}

} // namespace
