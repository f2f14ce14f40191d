#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qxtest {

// Compares two byte strings; on a difference the message gives the first differing offset and
// a hex dump of both around it.
::testing::AssertionResult same_bytes(const std::string& expected, const std::string& actual);

// The whole content of a file, empty when it cannot be read.
std::string read_whole_file(const std::string& path);

} // namespace qxtest
