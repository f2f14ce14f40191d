#include "cli/pass_jobs.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>

#include "base/exit.h"
#include "base/file_io.h"
#include "base/pass_stage.h"
#include "base/stop_signals.h"
#include "cli/pass_progress.h"
#include "cli/run_status.h"
#include "json/json_account.h"

namespace {

using clock_type = std::chrono::steady_clock;

// not_started: the pass could not be started (its memory files or its process); it wrote nothing.
enum class pass_state { waiting, running, ended, not_started };

struct pass_slot {
    std::string port;
    const eth_dev* dev = nullptr;
    pass_state state = pass_state::waiting;
    pid_t pid = -1;
    clock_type::time_point started;
    // What the pass printed: one file for both streams when they are one file for the run.
    std::optional<unique_fd> out;
    std::optional<unique_fd> err;
    // What the pass hands back: the stop signal it held and its part of the JSON account.
    std::optional<unique_fd> result;
    int status = 0;
    int killed_by = 0;
    int held_signal = 0;
    std::string handover;
    // Why the pass could not be started, or how its account was lost; empty when neither.
    std::string trouble;
    bool account_lost = false;

    bool ok() const {
        return state == pass_state::ended && status == 0 && killed_by == 0 && !account_lost;
    }
    bool finished() const { return state == pass_state::ended || state == pass_state::not_started; }
    void lose_account(const std::string& how) {
        account_lost = true;
        trouble = how;
        if (status == 0)
            status = 255;
    }
};

// A pass ended by a stop signal's default action had not begun writing: from its first write
// on it holds them. Any other signal may have cut it short anywhere.
bool is_stop_signal(int signo) {
    const sigset_t stops = stop_signal_watch::signals();
    return sigismember(&stops, signo) == 1;
}

std::string signal_text(int signo) {
    if (const char* abbrev = sigabbrev_np(signo))
        return std::string("SIG") + abbrev;
    return "signal " + std::to_string(signo);
}

// The stage bytes the passes write and the parent reads, one per pass.
class shared_stages {
  public:
    explicit shared_stages(size_t count) : bytes_(count == 0 ? 1 : count) {
        void* at = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                          -1, 0);
        if (at == MAP_FAILED)
            throw std::bad_alloc();
        slots_ = new (at) std::atomic<uint8_t>[bytes_];
    }
    ~shared_stages() { ::munmap(slots_, bytes_); }
    shared_stages(const shared_stages&) = delete;
    shared_stages& operator=(const shared_stages&) = delete;

    std::atomic<uint8_t>& operator[](size_t i) { return slots_[i]; }

  private:
    size_t bytes_;
    std::atomic<uint8_t>* slots_ = nullptr;
};

// Standard output and standard error are one file (2>&1, a terminal, --json): the passes then
// write both into one held file, which keeps the order of their lines.
bool one_file_for_both() {
    struct stat out, err;
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
           out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

bool open_memory_file(std::optional<unique_fd>& into, const char* name) {
    into.emplace(::memfd_create(name, MFD_CLOEXEC));
    return into->valid();
}

// The whole file, or nothing when it cannot be read: part of a pass's text is not its text.
std::optional<std::string> read_whole(int fd) {
    std::string text;
    char piece[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, piece, sizeof piece, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return text;
        text.append(piece, static_cast<size_t>(n));
        at += n;
    }
}

// A pass's text goes out through the stream, so that a standard output that cannot be written
// fails the run as it does when the pass prints itself.
void put_stdout(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    flush_stdout();
}

void put(int fd, const std::string& text) {
    // A reader that went away is the stop signal's business (SIGPIPE), not this copy's.
    (void)write_text(fd, text);
}

// The body of a pass's process: the pass as qxupdate_main would run it, then the hand-back.
[[noreturn]] void run_in_child(pass_slot& slot, size_t index, bool one_file,
                               std::atomic<uint8_t>& stage,
                               const std::function<void(size_t)>& run_pass) {
    ::dup2(slot.out->get(), STDOUT_FILENO);
    ::dup2(one_file ? slot.out->get() : slot.err->get(), STDERR_FILENO);
    report_pass_stages_to(&stage);
    int status = status_of([&] {
        run_pass(index);
        return 0;
    });
    // As at the end of a run without --jobs: a pass whose text was not all written has failed.
    int output_error = 0;
    if (!stdout_fully_written(output_error) && !json_active() && held_stop_signal() == 0)
        status = status_after_lost_output(status, output_error);
    std::fflush(stderr);
    std::string account;
    try {
        account = json_pass_handover(status);
    } catch (const std::exception&) {
        status = 255;
    }
    // "<held stop signal> <status>", then the JSON account's part: the parent reads the status
    // from here when the pass's end was not seen.
    const std::string result =
        std::to_string(held_stop_signal()) + " " + std::to_string(status) + "\n" + account;
    put(slot.result->get(), result);
    // The parent owns everything else the process holds: nothing is to be flushed or released
    // twice.
    ::_exit(status);
}

class pass_runner {
  public:
    pass_runner(const std::vector<pass_port>& ports, int jobs, bool progress,
                const std::function<void(size_t)>& run_pass)
        : jobs_(jobs < 1 ? 1 : jobs), one_file_(one_file_for_both()), stages_(ports.size()),
          progress_(progress), run_pass_(run_pass), slots_(ports.size()) {
        for (size_t i = 0; i < ports.size(); ++i) {
            slots_[i].port = ports[i].text;
            slots_[i].dev = ports[i].port;
        }
    }

    // Passes still running when the parent fails are waited for, never cut short: they may be
    // writing their card.
    ~pass_runner() {
        for (pass_slot& slot : slots_)
            if (slot.state == pass_state::running)
                ::waitpid(slot.pid, nullptr, 0);
    }
    pass_runner(const pass_runner&) = delete;
    pass_runner& operator=(const pass_runner&) = delete;

    void run();

  private:
    bool may_start() const { return !failed_ && stop_signal() == 0; }
    // The stop signal the run ends by: caught here, or held by a pass that alone received it.
    int stop_signal() const { return watch_.caught() != 0 ? watch_.caught() : held_by_pass_; }
    void start(size_t index);
    void not_started(pass_slot& slot, const char* what);
    void reap_one(pass_slot& slot);
    void take_result(pass_slot& slot);
    void forward_stop_signal();
    bool reap();
    void print_in_order();
    void draw_progress();
    void wait_for_a_change();
    void finish();
    std::optional<size_t> first_failed() const;
    std::string outcome_of(const pass_slot& slot) const;
    void account_for(pass_slot& slot, int signo, bool& failure_noted);

    int jobs_;
    bool one_file_;
    shared_stages stages_;
    pass_progress progress_;
    const std::function<void(size_t)>& run_pass_;
    std::vector<pass_slot> slots_;
    stop_signal_watch watch_;
    sigset_t mask_before_{};
    size_t next_start_ = 0;
    size_t next_print_ = 0;
    int running_ = 0;
    bool failed_ = false;
    bool printing_closed_ = false;
    bool forwarded_ = false;
    int held_by_pass_ = 0;
    std::string stopped_ports_;
};

// The pass is a failure of the run; no further pass starts.
void pass_runner::not_started(pass_slot& slot, const char* what) {
    slot.trouble = std::string("could not be started (") + what + ": " + std::strerror(errno) + ")";
    slot.state = pass_state::not_started;
    slot.status = 255;
    slot.out.reset();
    slot.err.reset();
    slot.result.reset();
    failed_ = true;
}

void pass_runner::start(size_t index) {
    pass_slot& slot = slots_[index];
    if (!open_memory_file(slot.out, "qxupdate pass output") ||
        (!one_file_ && !open_memory_file(slot.err, "qxupdate pass errors")) ||
        !open_memory_file(slot.result, "qxupdate pass result")) {
        not_started(slot, "memfd_create");
        return;
    }
    stages_[index].store(static_cast<uint8_t>(pass_stage::starting));

    // No stop signal may be handled by the parent's watch in the new process, and none may be
    // missed between the fork and the bookkeeping of the parent.
    sigset_t all = stop_signal_watch::signals();
    sigaddset(&all, SIGCHLD);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &all, &before);
    const pid_t pid = ::fork();
    if (pid == 0) {
        watch_.restore_dispositions();
        drop_stop_signal_catch();
        sigprocmask(SIG_SETMASK, &mask_before_, nullptr);
        run_in_child(slot, index, one_file_, stages_[index], run_pass_);
    }
    if (pid < 0) {
        const int fork_error = errno;
        sigprocmask(SIG_SETMASK, &before, nullptr);
        errno = fork_error;
        not_started(slot, "fork");
        return;
    }
    slot.pid = pid;
    slot.state = pass_state::running;
    slot.started = clock_type::now();
    ++running_;
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Every running pass gets the signal, as a pass of a run without --jobs would: one that has not
// written yet stops at once, one that has finishes its writes first.
void pass_runner::forward_stop_signal() {
    const int signo = watch_.caught();
    if (signo == 0 || forwarded_)
        return;
    forwarded_ = true;
    for (const pass_slot& slot : slots_) {
        if (slot.state != pass_state::running)
            continue;
        ::kill(slot.pid, signo);
        stopped_ports_ += (stopped_ports_.empty() ? "" : " and ") + slot.port;
    }
}

bool pass_runner::reap() {
    bool any = false;
    for (pass_slot& slot : slots_) {
        if (slot.state != pass_state::running)
            continue;
        const int before = running_;
        reap_one(slot);
        any = any || running_ != before;
    }
    return any;
}

// Once a pass is marked ended its PID is never used again: the kernel may give it to another
// process.
void pass_runner::reap_one(pass_slot& slot) {
    int wstatus = 0;
    pid_t done = -1;
    do
        done = ::waitpid(slot.pid, &wstatus, WNOHANG);
    while (done < 0 && errno == EINTR);
    // ECHILD: the process is gone and its end was taken by someone else; the pass has ended,
    // and only what it handed back can say how.
    const bool end_unseen = done < 0 && errno == ECHILD;
    if (done != slot.pid && !end_unseen)
        return;
    slot.state = pass_state::ended;
    --running_;
    if (end_unseen) {
        slot.status = 0;
    } else if (WIFEXITED(wstatus)) {
        slot.status = WEXITSTATUS(wstatus);
    } else {
        slot.killed_by = WTERMSIG(wstatus);
        slot.status = 128 + slot.killed_by;
    }
    take_result(slot);
    if (slot.held_signal != 0 && held_by_pass_ == 0 && watch_.caught() == 0) {
        held_by_pass_ = slot.held_signal;
        stopped_ports_ = slot.port;
    }
    if (!slot.ok())
        failed_ = true;
}

// The first line of what the pass handed back, "<held stop signal> <status>", then its part of
// the JSON account (checked when the account takes it).
void pass_runner::take_result(pass_slot& slot) {
    const std::optional<std::string> result = read_whole(slot.result->get());
    slot.result.reset();
    int held = 0;
    int status = 0;
    int header_len = 0;
    const bool whole = result && std::sscanf(result->c_str(), "%d %d\n%n", &held, &status,
                                             &header_len) == 2 && header_len > 0;
    if (whole) {
        slot.held_signal = held;
        slot.handover = result->substr(static_cast<size_t>(header_len));
        if (slot.killed_by == 0 && slot.status == 0)
            slot.status = status;
        return;
    }
    // Killed by a stop signal's default action before its first write, a pass has nothing to
    // hand back and has written nothing.
    if (slot.killed_by != 0 && is_stop_signal(slot.killed_by))
        return;
    if (slot.killed_by != 0)
        slot.lose_account("killed by " + signal_text(slot.killed_by) +
                          " without handing back its account");
    else
        slot.lose_account("ended without handing back its account");
}

// Card order: a pass's text goes out once every pass before it is out. After a failed pass
// nothing more is printed, as a run that stops at that pass prints nothing more.
void pass_runner::print_in_order() {
    while (!printing_closed_ && next_print_ < slots_.size() && slots_[next_print_].finished()) {
        pass_slot& slot = slots_[next_print_++];
        if (slot.state == pass_state::ended) {
            progress_.clear();
            const std::optional<std::string> out = read_whole(slot.out->get());
            const std::optional<std::string> err =
                slot.err ? read_whole(slot.err->get()) : std::optional<std::string>("");
            if (out)
                put_stdout(*out);
            if (err)
                put(STDERR_FILENO, *err);
            if (!out || !err) {
                slot.lose_account("its text could not be read back");
                failed_ = true;
            }
        }
        slot.out.reset();
        slot.err.reset();
        if (!slot.ok())
            printing_closed_ = true;
    }
}

void pass_runner::draw_progress() {
    if (!progress_.on())
        return;
    std::vector<progress_row> rows;
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].state != pass_state::running)
            continue;
        rows.push_back({slots_[i].port, static_cast<pass_stage>(stages_[i].load()),
                        slots_[i].started});
    }
    progress_.draw(rows);
}

// Until a pass ends, a stop signal comes or the progress lines are due to be drawn again.
void pass_runner::wait_for_a_change() {
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    const timespec pause = progress_.on() ? timespec{0, 100'000'000} : timespec{1, 0};
    (void)::sigtimedwait(&child, nullptr, &pause);
}

void pass_runner::run() {
    // A SIGCHLD the run inherited as ignored would have the kernel reap the passes by itself, and
    // their ends would never be seen.
    const signal_disposition_scope see_every_end(SIGCHLD, SIG_DFL);
    std::fflush(stdout);
    std::fflush(stderr);
    sigprocmask(SIG_SETMASK, nullptr, &mask_before_);
    // SIGCHLD stays blocked, to be waited for; its default action is to be ignored.
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, nullptr);
    for (;;) {
        while (may_start() && running_ < jobs_ && next_start_ < slots_.size())
            start(next_start_++);
        forward_stop_signal();
        reap();
        print_in_order();
        if (running_ == 0 && (!may_start() || next_start_ == slots_.size()))
            break;
        draw_progress();
        if (running_ > 0)
            wait_for_a_change();
    }
    progress_.clear();
    sigprocmask(SIG_SETMASK, &mask_before_, nullptr);
    finish();
}

std::optional<size_t> pass_runner::first_failed() const {
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].finished() && !slots_[i].ok())
            return i;
    return std::nullopt;
}

std::string pass_runner::outcome_of(const pass_slot& slot) const {
    if (slot.state == pass_state::waiting)
        return "not started";
    if (!slot.trouble.empty())
        return slot.trouble;
    if (slot.killed_by != 0 && is_stop_signal(slot.killed_by))
        return std::string("stopped by ") + stop_signal_name(slot.killed_by);
    if (slot.killed_by != 0)
        return "killed by " + signal_text(slot.killed_by);
    if (slot.status != 0)
        return "failed with status " + std::to_string(slot.status);
    return "done";
}

// The pass's part of the JSON account, in card order. The first failure in card order becomes
// the document's: the pass's own, or, when it has none to give, the parent's account of it.
void pass_runner::account_for(pass_slot& slot, int signo, bool& failure_noted) {
    if (slot.state == pass_state::ended && !slot.account_lost) {
        const bool first_failure = signo == 0 && !failure_noted && !slot.ok();
        if (!json_take_pass_handover(slot.handover, first_failure))
            slot.lose_account("handed back an account that is not whole");
    }
    if (slot.account_lost)
        json_note_pass_lost(slot.dev, outcome_of(slot));
    if (slot.finished() && !slot.ok() && signo == 0 && !failure_noted) {
        failure_noted = true;
        if (!slot.trouble.empty())
            json_note_pass_failure(slot.dev,
                                   "qxupdate_tool: " + slot.port + " " + outcome_of(slot),
                                   slot.status);
    }
}

void pass_runner::finish() {
    const int signo = stop_signal();
    // A run that ends by a stop signal says so last, and that is its failure.
    bool failure_noted = false;
    bool trouble = false;
    for (pass_slot& slot : slots_) {
        account_for(slot, signo, failure_noted);
        trouble = trouble || !slot.trouble.empty();
    }
    const std::optional<size_t> failed = first_failed();

    // A pass that was lost or never started cannot say so itself: the line names it even when
    // it is the only one.
    if ((failed || signo != 0) && (slots_.size() > 1 || trouble)) {
        std::string line = "qxupdate_tool: cards:";
        for (const pass_slot& slot : slots_) {
            line += " " + slot.port + " " + outcome_of(slot) + ";";
            json_note_card_outcome(slot.dev, slot.port, outcome_of(slot).c_str(),
                                   slot.finished() ? slot.status : -1);
        }
        line.back() = '\n';
        put(STDERR_FILENO, line);
    }
    if (signo != 0) {
        note_held_stop_signal(signo, stopped_ports_);
        return;
    }
    if (failed)
        end_process(slots_[*failed].status);
}

} // namespace

void run_passes_at_once(const std::vector<pass_port>& ports, int jobs, bool progress,
                        const std::function<void(size_t)>& run_pass) {
    pass_runner runner(ports, jobs, progress, run_pass);
    runner.run();
}
