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

// ---- reports ----
int pn_sn_dlen(const uint8_t*, int) {
    QX_PENDING();
}
void buf_dump(const char*, const uint8_t*, int) {
    QX_PENDING();
}
void do_dump_ucfg_mac_sn(eth_dev*) {
    QX_PENDING();
}
void do_dump_partion1(eth_dev*) {
    QX_PENDING();
}
void do_dump_ucfg_si(eth_dev*) {
    QX_PENDING();
}
void do_show_sn_pn(eth_dev*, int, int) {
    QX_PENDING();
}
void do_dump_ucfg_lldp(eth_dev*) {
    QX_PENDING();
}
void do_dump_ucfg_wol(eth_dev*) {
    QX_PENDING();
}
void do_show_pName(eth_dev*, int) {
    QX_PENDING();
}
int do_show_mac(eth_dev*, int) {
    QX_PENDING();
}
void do_dump_ucfg_pack_id(eth_dev*) {
    QX_PENDING();
}
void do_dump_ucfg_force_state(eth_dev*) {
    QX_PENDING();
}
