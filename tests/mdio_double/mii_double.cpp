// A stand-in for the kernel's MII ioctls, preloaded into the real mdio binary so the paths that
// need a PHY can run on machines without one.
//
// It models one interface with a PHY address and 32 registers and follows a script of expected
// calls, each consumed in order. The script file is named by QX_MDIO_DOUBLE_SCRIPT:
//
//   iface eth0 phy 3              the modelled interface and its PHY address
//   reg 0x10 0xbeef               a register's value before the run (others are 0)
//   expect socket family=1 type=2 proto=0 -> ok
//   expect SIOCGMIIPHY -> ok
//   expect SIOCGMIIREG reg=0x10 -> ok
//   expect SIOCSMIIREG reg=0x10 val=0x1234 -> fail EIO
//
// Fields given on an expect line must match the call (val is the value to write); the name field
// of every request must hold the modelled name, zero-padded to 16 bytes, and bytes 24-39 of the
// request must be zero. When the process ends, the verdict is written to the file named by
// QX_MDIO_DOUBLE_VERDICT: "pass" or "fail" on the first line, then one line per problem and one
// per call seen. Without a script every call goes to the C library unchanged.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>

// Declared here rather than through <sys/ioctl.h> and <sys/socket.h>: this file defines them.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;
extern "C" int socket(int domain, int type, int protocol) noexcept;

namespace {

enum class call_kind { none, socket, phy_query, reg_read, reg_write };

struct call_name {
    call_kind kind;
    const char* name;
};

constexpr std::array<call_name, 4> call_names{{{call_kind::socket, "socket"},
                                               {call_kind::phy_query, "SIOCGMIIPHY"},
                                               {call_kind::reg_read, "SIOCGMIIREG"},
                                               {call_kind::reg_write, "SIOCSMIIREG"}}};

struct errno_name {
    int value;
    const char* name;
};

constexpr std::array<errno_name, 11> errno_names{{{EIO, "EIO"},
                                                  {EPERM, "EPERM"},
                                                  {EACCES, "EACCES"},
                                                  {EBUSY, "EBUSY"},
                                                  {EINVAL, "EINVAL"},
                                                  {ENODEV, "ENODEV"},
                                                  {EOPNOTSUPP, "EOPNOTSUPP"},
                                                  {EMFILE, "EMFILE"},
                                                  {ENFILE, "ENFILE"},
                                                  {EAFNOSUPPORT, "EAFNOSUPPORT"},
                                                  {ETIMEDOUT, "ETIMEDOUT"}}};

// A field the call must carry; absent fields are not checked.
struct field {
    bool given = false;
    unsigned long value = 0;
};

struct expectation {
    call_kind kind = call_kind::none;
    field family, type, proto; // socket
    field phy, reg, val;       // MII requests
    int fail_errno = 0;        // 0: the call succeeds
    char text[160] = {};       // the script line, for the verdict
};

constexpr int REG_COUNT = 32;
constexpr int MAX_EXPECTATIONS = 32;
constexpr int MAX_LOG_LINES = 64;
constexpr int MAX_SOCKETS = 8;

struct double_state {
    bool active = false;
    char verdict_path[4096] = {};
    char iface[IFNAMSIZ] = {};
    std::uint16_t phy = 0;
    std::array<std::uint16_t, REG_COUNT> regs{};
    std::array<expectation, MAX_EXPECTATIONS> expected{};
    int expected_count = 0;
    int next = 0;
    std::array<int, MAX_SOCKETS> sockets{};
    int socket_count = 0;
    std::array<char[200], MAX_LOG_LINES> problems{};
    int problem_count = 0;
    std::array<char[200], MAX_LOG_LINES> calls{};
    int call_count = 0;
};

double_state state;

// The arguments may point into state itself, hence the local buffer.
template <typename... Args>
void note(std::array<char[200], MAX_LOG_LINES>& lines, int& count, const char* format,
          Args... args) {
    char line[sizeof lines[0]];
    std::snprintf(line, sizeof line, format, args...);
    if (count < MAX_LOG_LINES)
        std::memcpy(lines[count++], line, sizeof line);
}

template <typename... Args>
void note_problem(const char* format, Args... args) {
    note(state.problems, state.problem_count, format, args...);
}

template <typename... Args>
void note_call(const char* format, Args... args) {
    note(state.calls, state.call_count, format, args...);
}

const char* kind_name(call_kind kind) {
    for (const call_name& entry : call_names)
        if (entry.kind == kind)
            return entry.name;
    return "?";
}

call_kind kind_of(const char* word) {
    for (const call_name& entry : call_names)
        if (std::strcmp(entry.name, word) == 0)
            return entry.kind;
    return call_kind::none;
}

bool parse_number(const char* text, unsigned long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(text, &end, 0);
    return errno == 0 && end != text && *end == '\0';
}

bool parse_errno(const char* text, int& value) {
    for (const errno_name& entry : errno_names) {
        if (std::strcmp(entry.name, text) == 0) {
            value = entry.value;
            return true;
        }
    }
    unsigned long number = 0;
    if (!parse_number(text, number) || number == 0)
        return false;
    value = static_cast<int>(number);
    return true;
}

bool parse_field(expectation& exp, const char* word) {
    const char* eq = std::strchr(word, '=');
    if (eq == nullptr)
        return false;
    const std::size_t key_len = static_cast<std::size_t>(eq - word);
    struct {
        const char* key;
        field* target;
    } const keys[] = {{"family", &exp.family}, {"type", &exp.type}, {"proto", &exp.proto},
                      {"phy", &exp.phy},       {"reg", &exp.reg},   {"val", &exp.val}};
    for (const auto& key : keys) {
        if (std::strlen(key.key) == key_len && std::strncmp(key.key, word, key_len) == 0) {
            key.target->given = true;
            return parse_number(eq + 1, key.target->value);
        }
    }
    return false;
}

// "expect KIND field=value... -> ok" or "... -> fail ERRNO"; words come from strtok.
bool parse_expectation(expectation& exp) {
    char* word = std::strtok(nullptr, " \t\n");
    exp.kind = word ? kind_of(word) : call_kind::none;
    if (exp.kind == call_kind::none)
        return false;
    while ((word = std::strtok(nullptr, " \t\n")) != nullptr && std::strcmp(word, "->") != 0)
        if (!parse_field(exp, word))
            return false;
    word = std::strtok(nullptr, " \t\n");
    if (word == nullptr)
        return false;
    if (std::strcmp(word, "ok") == 0)
        return std::strtok(nullptr, " \t\n") == nullptr;
    if (std::strcmp(word, "fail") != 0)
        return false;
    word = std::strtok(nullptr, " \t\n");
    return word != nullptr && parse_errno(word, exp.fail_errno) &&
           std::strtok(nullptr, " \t\n") == nullptr;
}

bool parse_line(char* line) {
    // Kept for the verdict, cut to fit; strtok below splits the line itself.
    char copy[sizeof expectation::text] = {};
    std::memcpy(copy, line, std::min(std::strcspn(line, "\n"), sizeof copy - 1));

    char* word = std::strtok(line, " \t\n");
    if (word == nullptr || word[0] == '#')
        return true;
    if (std::strcmp(word, "iface") == 0) {
        char* name = std::strtok(nullptr, " \t\n");
        char* phy_word = std::strtok(nullptr, " \t\n");
        char* phy_text = std::strtok(nullptr, " \t\n");
        unsigned long phy = 0;
        if (name == nullptr || std::strlen(name) >= IFNAMSIZ || phy_word == nullptr ||
            std::strcmp(phy_word, "phy") != 0 || phy_text == nullptr ||
            !parse_number(phy_text, phy))
            return false;
        std::memcpy(state.iface, name, std::strlen(name));
        state.phy = static_cast<std::uint16_t>(phy);
        return true;
    }
    if (std::strcmp(word, "reg") == 0) {
        char* reg_text = std::strtok(nullptr, " \t\n");
        char* value_text = std::strtok(nullptr, " \t\n");
        unsigned long reg = 0, value = 0;
        if (reg_text == nullptr || value_text == nullptr || !parse_number(reg_text, reg) ||
            !parse_number(value_text, value) || reg >= REG_COUNT)
            return false;
        state.regs[reg] = static_cast<std::uint16_t>(value);
        return true;
    }
    if (std::strcmp(word, "expect") == 0 && state.expected_count < MAX_EXPECTATIONS) {
        expectation& exp = state.expected[state.expected_count++];
        std::memcpy(exp.text, copy, sizeof exp.text);
        return parse_expectation(exp);
    }
    return false;
}

void load_script(const char* path) {
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        note_problem("cannot open script %s", path);
        return;
    }
    char line[512];
    int number = 0;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        ++number;
        if (!parse_line(line))
            note_problem("script line %d not understood", number);
    }
    std::fclose(file);
}

__attribute__((constructor)) void start_double() {
    const char* script = std::getenv("QX_MDIO_DOUBLE_SCRIPT");
    const char* verdict = std::getenv("QX_MDIO_DOUBLE_VERDICT");
    if (script == nullptr || verdict == nullptr)
        return;
    state.active = true;
    std::snprintf(state.verdict_path, sizeof state.verdict_path, "%s", verdict);
    load_script(script);
}

// Takes the next expectation, which must be of this kind; null when the call was not expected.
const expectation* take_expected(call_kind kind) {
    if (state.next >= state.expected_count) {
        note_problem("unexpected %s: the script has no more calls", kind_name(kind));
        return nullptr;
    }
    const expectation& exp = state.expected[state.next++];
    if (exp.kind != kind) {
        note_problem("got %s where the script says: %s", kind_name(kind), exp.text);
        return nullptr;
    }
    return &exp;
}

void check_field(const expectation& exp, const char* name, const field& want, unsigned long got) {
    if (want.given && want.value != got)
        note_problem("%s=0x%lx where the script says: %s", name, got, exp.text);
}

using socket_fn = int (*)(int, int, int);
using ioctl_fn = int (*)(int, unsigned long, void*);

// Looked up on first use; mdio is single-threaded.
socket_fn next_socket = nullptr;
ioctl_fn next_ioctl = nullptr;

int real_socket(int domain, int type, int protocol) {
    if (next_socket == nullptr)
        next_socket = reinterpret_cast<socket_fn>(dlsym(RTLD_NEXT, "socket"));
    return next_socket(domain, type, protocol);
}

int real_ioctl(int fd, unsigned long request, void* arg) {
    if (next_ioctl == nullptr)
        next_ioctl = reinterpret_cast<ioctl_fn>(dlsym(RTLD_NEXT, "ioctl"));
    return next_ioctl(fd, request, arg);
}

int fail_with(int err) {
    errno = err;
    return -1;
}

bool is_double_socket(int fd) {
    for (int i = 0; i < state.socket_count; ++i)
        if (state.sockets[i] == fd)
            return true;
    return false;
}

call_kind kind_of_request(unsigned long request) {
    switch (request) {
    case SIOCGMIIPHY:
        return call_kind::phy_query;
    case SIOCGMIIREG:
        return call_kind::reg_read;
    case SIOCSMIIREG:
        return call_kind::reg_write;
    default:
        return call_kind::none;
    }
}

// The request must name the modelled interface exactly and carry nothing beyond the MII data.
void check_request_layout(const ifreq& req, call_kind kind) {
    char want_name[IFNAMSIZ] = {};
    std::memcpy(want_name, state.iface, sizeof want_name);
    if (std::memcmp(req.ifr_name, want_name, IFNAMSIZ) != 0)
        note_problem("%s: name field is not \"%s\" zero-padded to %d bytes (got \"%.*s\")",
                     kind_name(kind), state.iface, IFNAMSIZ, IFNAMSIZ, req.ifr_name);
    unsigned char rest[sizeof(ifreq) - IFNAMSIZ - sizeof(mii_ioctl_data)];
    std::memcpy(rest,
                reinterpret_cast<const unsigned char*>(&req) + IFNAMSIZ + sizeof(mii_ioctl_data),
                sizeof rest);
    for (unsigned char byte : rest) {
        if (byte != 0) {
            note_problem("%s: bytes 24-39 of the request are not zero", kind_name(kind));
            break;
        }
    }
}

// Carries out a call the script allows, as a kernel driver with this PHY would.
int serve_mii(call_kind kind, mii_ioctl_data& mii) {
    if (kind == call_kind::phy_query) {
        // Drivers answer the query by reading the requested register as well.
        mii.phy_id = state.phy;
        mii.val_out = state.regs[mii.reg_num % REG_COUNT];
        return 0;
    }
    if (mii.phy_id != state.phy || mii.reg_num >= REG_COUNT) {
        note_problem("%s: phy 0x%x reg 0x%x is not in the model", kind_name(kind), mii.phy_id,
                     mii.reg_num);
        return fail_with(EIO);
    }
    if (kind == call_kind::reg_read)
        mii.val_out = state.regs[mii.reg_num];
    else
        state.regs[mii.reg_num] = mii.val_in;
    return 0;
}

int handle_mii(call_kind kind, void* arg) {
    ifreq req;
    std::memcpy(&req, arg, sizeof req);
    mii_ioctl_data mii;
    std::memcpy(&mii, &req.ifr_ifru, sizeof mii);
    note_call("%s name=\"%.*s\" phy=0x%x reg=0x%x val_in=0x%x", kind_name(kind), IFNAMSIZ,
              req.ifr_name, mii.phy_id, mii.reg_num, mii.val_in);

    const expectation* exp = take_expected(kind);
    if (exp == nullptr)
        return fail_with(EIO);
    check_request_layout(req, kind);
    check_field(*exp, "phy", exp->phy, mii.phy_id);
    check_field(*exp, "reg", exp->reg, mii.reg_num);
    check_field(*exp, "val", exp->val, mii.val_in);
    if (exp->fail_errno != 0)
        return fail_with(exp->fail_errno);
    if (serve_mii(kind, mii) < 0)
        return -1;
    // Like the kernel, only the queries hand the record back.
    if (kind != call_kind::reg_write) {
        std::memcpy(&req.ifr_ifru, &mii, sizeof mii);
        std::memcpy(arg, &req, sizeof req);
    }
    return 0;
}

void write_verdict() {
    for (int i = 0; i < state.socket_count; ++i)
        if (fcntl(state.sockets[i], F_GETFD) != -1)
            note_problem("socket %d was left open", state.sockets[i]);
    for (int i = state.next; i < state.expected_count; ++i)
        note_problem("not called: %s", state.expected[i].text);

    std::FILE* file = std::fopen(state.verdict_path, "w");
    if (file == nullptr)
        return;
    std::fprintf(file, "%s\n", state.problem_count == 0 ? "pass" : "fail");
    for (int i = 0; i < state.problem_count; ++i)
        std::fprintf(file, "problem: %s\n", state.problems[i]);
    for (int i = 0; i < state.call_count; ++i)
        std::fprintf(file, "call: %s\n", state.calls[i]);
    std::fclose(file);
}

__attribute__((destructor)) void finish_double() {
    if (state.active)
        write_verdict();
}

} // namespace

extern "C" int socket(int domain, int type, int protocol) noexcept {
    if (!state.active)
        return real_socket(domain, type, protocol);
    note_call("socket family=%d type=%d proto=%d", domain, type, protocol);
    const expectation* exp = take_expected(call_kind::socket);
    if (exp == nullptr)
        return fail_with(EMFILE);
    check_field(*exp, "family", exp->family, static_cast<unsigned long>(domain));
    check_field(*exp, "type", exp->type, static_cast<unsigned long>(type));
    check_field(*exp, "proto", exp->proto, static_cast<unsigned long>(protocol));
    if (exp->fail_errno != 0)
        return fail_with(exp->fail_errno);
    const int fd = real_socket(domain, type, protocol);
    if (fd >= 0 && state.socket_count < MAX_SOCKETS)
        state.sockets[state.socket_count++] = fd;
    return fd;
}

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);

    const call_kind kind = kind_of_request(request);
    if (!state.active || kind == call_kind::none)
        return real_ioctl(fd, request, arg);
    if (!is_double_socket(fd))
        note_problem("%s on fd %d, which is not the scripted socket", kind_name(kind), fd);
    return handle_mii(kind, arg);
}
