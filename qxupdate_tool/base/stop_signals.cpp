#include "base/stop_signals.h"

#include "base/exit.h"
#include "base/failure.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

struct stop_signal {
    int signo;
    const char* name;
};
constexpr stop_signal STOP_SIGNALS[] = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},
    {SIGQUIT, "SIGQUIT"}, {SIGPIPE, "SIGPIPE"},
};
constexpr size_t STOP_SIGNAL_COUNT = sizeof STOP_SIGNALS / sizeof STOP_SIGNALS[0];

// The pass under way. The handler reads port, so it is filled before any handler is installed
// and left alone while one is.
struct pass_state {
    bool open = false;
    bool holding = false;
    bool installed[STOP_SIGNAL_COUNT] = {};
    struct sigaction previous[STOP_SIGNAL_COUNT] = {};
    char port[64] = {};
};
pass_state pass;

volatile sig_atomic_t held = 0;
std::string held_port;

volatile sig_atomic_t caught = 0;
bool stopped_early = false;
// Whether a pass of this run has begun writing, so that the closing line does not say that
// nothing was written when an earlier card was.
bool writes_begun = false;

extern "C" void on_caught_signal(int signo) {
    if (caught == 0)
        caught = signo;
}

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const stop_signal& s : STOP_SIGNALS)
        sigaddset(&set, s.signo);
    return set;
}

void append(char* line, size_t& at, size_t room, const char* text) {
    while (*text != '\0' && at < room)
        line[at++] = *text++;
}

// Async-signal-safe: keeps the first signal and tells the operator, with write(2) alone, why
// the tool goes on. Every stop signal is masked while it runs, so the first one stays first.
extern "C" void on_stop_signal(int signo) {
    if (held != 0)
        return;
    held = signo;
    const int saved_errno = errno;
    char line[200];
    size_t at = 0;
    append(line, at, sizeof line, "qxupdate_tool: ");
    append(line, at, sizeof line, stop_signal_name(signo));
    append(line, at, sizeof line, " received; finishing the flash writes of ");
    append(line, at, sizeof line, pass.port);
    append(line, at, sizeof line, " before stopping\n");
    // Nothing is to be done when standard error is gone as well.
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line, at);
    errno = saved_errno;
}

} // namespace

stop_signal_pass::stop_signal_pass(const std::string& port) {
    pass = pass_state{};
    pass.open = true;
    std::snprintf(pass.port, sizeof pass.port, "%s", port.c_str());
}

stop_signal_pass::~stop_signal_pass() {
    if (pass.holding) {
        // Blocked first, so that no signal falls between two of the restored dispositions.
        const sigset_t set = stop_signal_set();
        sigset_t before;
        sigprocmask(SIG_BLOCK, &set, &before);
        for (size_t i = 0; i < STOP_SIGNAL_COUNT; ++i)
            if (pass.installed[i])
                sigaction(STOP_SIGNALS[i].signo, &pass.previous[i], nullptr);
        if (held == 0)
            sigprocmask(SIG_SETMASK, &before, nullptr);
        else
            held_port = pass.port;
    }
    pass = pass_state{};
}

void hold_stop_signals() {
    if (!pass.open || pass.holding)
        return;
    // A signal caught before this first write stops the pass before it writes anything.
    stop_if_caught((std::string("before writing ") + pass.port).c_str());
    writes_begun = true;
    pass.holding = true;
    struct sigaction hold = {};
    hold.sa_handler = on_stop_signal;
    hold.sa_mask = stop_signal_set();
    // The requests, reads and lock waits of the pass carry on across a held signal.
    hold.sa_flags = SA_RESTART;
    for (size_t i = 0; i < STOP_SIGNAL_COUNT; ++i) {
        struct sigaction current;
        if (sigaction(STOP_SIGNALS[i].signo, nullptr, &current) != 0)
            continue;
        // A signal the process was started to ignore (nohup, a closed pipe that is expected)
        // stays ignored: holding it would turn it into a stop.
        if (current.sa_handler == SIG_IGN)
            continue;
        pass.installed[i] =
            sigaction(STOP_SIGNALS[i].signo, &hold, &pass.previous[i]) == 0;
    }
}

int held_stop_signal() {
    return held;
}

std::string held_stop_signal_port() {
    return held_port;
}

void forget_held_stop_signal() {
    held = 0;
    held_port.clear();
}

void note_held_stop_signal(int signo, const std::string& port) {
    held = signo;
    held_port = port;
}


stop_signal_catch::stop_signal_catch() {
    caught = 0;
    stopped_early = false;
    writes_begun = false;
    struct sigaction action = {};
    action.sa_handler = on_caught_signal;
    action.sa_mask = stop_signal_set();
    // The run's reads and output go on across the signal; the lock waits poll, so they see it.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < STOP_SIGNAL_COUNT; ++i) {
        struct sigaction current;
        if (sigaction(STOP_SIGNALS[i].signo, nullptr, &current) != 0 ||
            current.sa_handler == SIG_IGN)
            continue;
        installed_[i] = sigaction(STOP_SIGNALS[i].signo, &action, &previous_[i]) == 0;
    }
}

stop_signal_catch::~stop_signal_catch() {
    // A caught signal stays blocked until end_by_signal(), as after a pass that held one.
    if (caught != 0) {
        const sigset_t set = stop_signal_set();
        sigprocmask(SIG_BLOCK, &set, nullptr);
    }
    for (size_t i = 0; i < STOP_SIGNAL_COUNT; ++i)
        if (installed_[i])
            sigaction(STOP_SIGNALS[i].signo, &previous_[i], nullptr);
}

namespace {

extern "C" void on_wait_tick(int) {}

constexpr long WAIT_TICK_US = 100 * 1000;

} // namespace

interruptible_wait::interruptible_wait() {
    for (size_t i = 0; i < STOP_SIGNAL_COUNT; ++i) {
        struct sigaction current;
        if (sigaction(STOP_SIGNALS[i].signo, nullptr, &current) != 0 ||
            current.sa_handler != on_caught_signal)
            continue;
        struct sigaction interrupting = current;
        interrupting.sa_flags &= ~SA_RESTART;
        changed_[i] = sigaction(STOP_SIGNALS[i].signo, &interrupting, &previous_[i]) == 0;
    }
    struct sigaction tick = {};
    tick.sa_handler = on_wait_tick;
    sigemptyset(&tick.sa_mask);
    if (sigaction(SIGALRM, &tick, &previous_alarm_) != 0)
        return;
    alarm_set_ = true;
    const itimerval every = {{0, WAIT_TICK_US}, {0, WAIT_TICK_US}};
    setitimer(ITIMER_REAL, &every, nullptr);
}

interruptible_wait::~interruptible_wait() {
    if (alarm_set_) {
        const itimerval off = {};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &previous_alarm_, nullptr);
    }
    for (size_t i = 0; i < STOP_SIGNAL_COUNT; ++i)
        if (changed_[i])
            sigaction(STOP_SIGNALS[i].signo, &previous_[i], nullptr);
}

void drop_stop_signal_catch() {
    for (const stop_signal& s : STOP_SIGNALS) {
        struct sigaction current;
        if (sigaction(s.signo, nullptr, &current) != 0 || current.sa_handler != on_caught_signal)
            continue;
        struct sigaction default_action = {};
        default_action.sa_handler = SIG_DFL;
        sigemptyset(&default_action.sa_mask);
        sigaction(s.signo, &default_action, nullptr);
    }
}

int caught_stop_signal() {
    return caught;
}

void stop_if_caught(const char* where) {
    const int signo = stop_for_caught_signal(where);
    if (signo != 0)
        end_process(128 + signo, failure_code::interrupted);
}

int stop_for_caught_signal(const char* where) {
    const int signo = caught;
    if (signo == 0 || stopped_early)
        return 0;
    stopped_early = true;
    std::fflush(stdout);
    const std::string line = std::string("qxupdate_tool: stopped by ") + stop_signal_name(signo) +
                             " " + where + (writes_begun ? "" : ": nothing written");
    std::fprintf(stderr, "%s\n", line.c_str());
    note_failure(failure_code::interrupted);
    note_failure_message(line);
    return signo;
}

bool stopped_before_writes() {
    return stopped_early;
}

namespace {

volatile sig_atomic_t watched = 0;

extern "C" void on_watched_signal(int signo) {
    if (watched == 0)
        watched = signo;
}

} // namespace

static_assert(STOP_SIGNAL_COUNT == 5, "stop_signal_watch keeps one disposition per stop signal");

stop_signal_watch::stop_signal_watch() {
    watched = 0;
    struct sigaction watch = {};
    watch.sa_handler = on_watched_signal;
    watch.sa_mask = stop_signal_set();
    // The parent's copies of the passes' text carry on across a caught signal; the wait for
    // the passes is never restarted, so the signal is still seen at once.
    watch.sa_flags = SA_RESTART;
    for (size_t i = 0; i < STOP_SIGNAL_COUNT; ++i) {
        struct sigaction current;
        if (sigaction(STOP_SIGNALS[i].signo, nullptr, &current) != 0 ||
            current.sa_handler == SIG_IGN)
            continue;
        installed_[i] = sigaction(STOP_SIGNALS[i].signo, &watch, &previous_[i]) == 0;
    }
}

stop_signal_watch::~stop_signal_watch() {
    // As after a pass that held one: a caught signal stays blocked until end_by_signal(), so
    // finishing the run's output cannot end it in another way.
    if (watched != 0) {
        const sigset_t set = stop_signal_set();
        sigprocmask(SIG_BLOCK, &set, nullptr);
    }
    restore_dispositions();
}

int stop_signal_watch::caught() const {
    return watched;
}

void stop_signal_watch::restore_dispositions() const {
    for (size_t i = 0; i < STOP_SIGNAL_COUNT; ++i)
        if (installed_[i])
            sigaction(STOP_SIGNALS[i].signo, &previous_[i], nullptr);
}

sigset_t stop_signal_watch::signals() {
    return stop_signal_set();
}

signal_disposition_scope::signal_disposition_scope(int signo, void (*disposition)(int))
    : signo_(signo) {
    struct sigaction action = {};
    action.sa_handler = disposition;
    sigemptyset(&action.sa_mask);
    saved_ok_ = sigaction(signo, &action, &saved_) == 0;
}

signal_disposition_scope::~signal_disposition_scope() {
    if (saved_ok_)
        sigaction(signo_, &saved_, nullptr);
}

const char* stop_signal_name(int signo) {
    for (const stop_signal& s : STOP_SIGNALS)
        if (s.signo == signo)
            return s.name;
    return "a signal";
}

void end_by_signal(int signo) {
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signo, &default_action, nullptr);
    raise(signo);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signo);
    // The signal may still be blocked since its pass ended; it is delivered on unblocking.
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    // Not reached unless the default action was to go on.
    std::_Exit(128 + signo);
}
