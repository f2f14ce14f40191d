#pragma once

// The tool's JSON values read back through the reference parser, so that tests compare them
// with documents the tool printed and with literals written in the parser's own notation.

#include <nlohmann/json.hpp>

#include "json/json_value.h"

namespace qxtest {

inline nlohmann::json parsed(const json_value& value) {
    return nlohmann::json::parse(value.dump());
}

} // namespace qxtest
