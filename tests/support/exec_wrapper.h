#pragma once

// The suite's memory-checker pass runs every start of the two deliverables under a wrapper
// command: QX_TEST_WRAPPER holds it, words separated by blanks (for example
// "/usr/bin/valgrind -q --error-exitcode=99"; the first word is a path, as exec takes it).
// Other programs the tests start (the simulator, shells)
// run as they are.

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace qxtest {

inline bool is_deliverable(const std::string& path) {
    const std::string base = path.substr(path.find_last_of('/') + 1);
    return base == "qxupdate_tool" || base == "mdio";
}

inline std::vector<std::string> wrapped_argv(std::vector<std::string> argv) {
    const char* wrapper = std::getenv("QX_TEST_WRAPPER");
    if (wrapper == nullptr || *wrapper == '\0' || argv.empty() || !is_deliverable(argv[0]))
        return argv;
    std::vector<std::string> out;
    std::istringstream words(wrapper);
    for (std::string w; words >> w;)
        out.push_back(w);
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

} // namespace qxtest
