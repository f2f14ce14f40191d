// Runs the real mdio binary as a child process and captures what it prints.
#pragma once

#include <string>
#include <vector>

namespace qxtest {

struct mdio_result {
    std::string out;
    std::string err;
    int status = -1; // exit status; 128 + signal number when killed
};

// Set up inside the child just before exec; returning false abandons the run with
// MDIO_SETUP_FAILED as the status.
using child_setup = bool (*)();
constexpr int MDIO_SETUP_FAILED = 121;

// env holds NAME=value entries added to (or replacing those of) the test's own environment;
// LD_PRELOAD and the double's variables are never inherited.
mdio_result run_mdio(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                     child_setup setup = nullptr);

// A fresh directory under the test's temporary directory.
std::string make_temp_dir();

void write_whole_file(const std::string& path, const std::string& text);

} // namespace qxtest
