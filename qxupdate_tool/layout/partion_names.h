#pragma once

#include <string>

#include "layout/flash_layout.h"

// The enumerator's name of a partition identifier, or null for an unnamed one.
inline const char* partion_enum_name(int partion) {
    switch (partion) {
    case PART_FW:
        return "PART_FW";
    case PART_CFG:
        return "PART_CFG";
    case PART_MAC_ADDR:
        return "PART_MAC_ADDR";
    case PCSPHY:
        return "PCSPHY";
    case IPXE:
        return "IPXE";
    case VERSION_INFO:
        return "VERSION_INFO";
    case PART_MAX:
        return "PART_MAX";
    default:
        return nullptr;
    }
}

// The name as operators see it in the manual and in the partition numbers of --dp; unnamed
// identifiers read "partition N".
inline std::string partion_name(FLASH_PART partion) {
    if (const char* name = partion_enum_name(partion))
        return name;
    return "partition " + std::to_string(static_cast<int>(partion));
}
