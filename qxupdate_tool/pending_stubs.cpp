// Temporary definitions of the interfaces whose modules have not landed yet, so that every
// branch links. Each module's change deletes its block; this file goes away with the last one.
#include <cstdio>
#include <cstdlib>

#include "arg_parse.h"
#include "discovery.h"
#include "images.h"
#include "maintain.h"
#include "reports.h"
#include "setters.h"
#include "ucfg.h"

#define QX_PENDING()                                                                               \
    do {                                                                                           \
        std::fprintf(stderr, "%s: not built yet\n", __func__);                                     \
        std::abort();                                                                              \
    } while (0)

// ---- images ----
uint32_t calc_crc32(uint32_t, const uint8_t*, uint32_t) {
    QX_PENDING();
}
uint32_t calc_crc32_bitwise(uint32_t, const uint8_t*, uint32_t) {
    QX_PENDING();
}
int check_crc(uint8_t*, int) {
    QX_PENDING();
}
void add_crc(uint8_t*, int) {
    QX_PENDING();
}
uint32_t crxsum(const uint8_t*, int) {
    QX_PENDING();
}
int get_fw_version(eth_dev*, fw_version*) {
    QX_PENDING();
}
int do_gen_bin() {
    QX_PENDING();
}

