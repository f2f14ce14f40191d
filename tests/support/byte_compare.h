#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qxtest {

// Compares two byte strings; on a difference the message gives the first differing offset and
// a hex dump of both around it.
::testing::AssertionResult same_bytes(const std::string& expected, const std::string& actual);

} // namespace qxtest
