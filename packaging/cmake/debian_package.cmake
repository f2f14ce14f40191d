# The Debian package, built with "cpack -G DEB" from a configured build tree.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QX_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Ostrel")
set(CPACK_PACKAGE_CONTACT ${QX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "flash update and configuration tools for Ostrel Ethernet adapters")
set(CPACK_PACKAGE_DESCRIPTION
    "qxupdate_tool lists the ports of Ostrel QX7 and QX3 PCI Express Ethernet
adapters bound by the ostnet driver, writes firmware and PXE option ROM
images into their flash while keeping the adapter's MAC addresses, serial
number and settings, reads flash partitions out, edits the per-adapter user
configuration (MAC addresses, serial and part number, SerDes, LED, LLDP,
Wake-on-LAN and more), prints reports and builds flash images offline.
.
mdio reads or writes one register of an interface's Ethernet PHY.")

# Installed under /usr whatever CMAKE_INSTALL_PREFIX says.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the binaries themselves (dpkg-shlibdeps): the C library only, since
# the C++ runtime is linked in statically.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
