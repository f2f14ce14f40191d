#pragma once

#include "discovery/discovery.h"
#include "layout/flash_layout.h"

// The image layout of the port's own chip: the QX3 card has a layout of its own, every other
// card the default one.
inline const flash_layout& port_layout(const eth_dev* net_dev) {
    return net_dev->ddevice == QX3_1_PORT_DEV ? QX3_LAYOUT : QX7_LAYOUT;
}
