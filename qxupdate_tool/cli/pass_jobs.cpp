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

enum class pass_state { waiting, running, ended };

struct pass_slot {
    std::string port;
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

    bool ok() const { return state == pass_state::ended && status == 0 && killed_by == 0; }
};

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

void open_memory_file(std::optional<unique_fd>& into, const char* name) {
    into.emplace(::memfd_create(name, MFD_CLOEXEC));
    if (!into->valid()) {
        std::perror("memfd_create");
        end_process(255);
    }
}

std::string read_whole(int fd) {
    std::string text;
    char piece[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, piece, sizeof piece, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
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
    std::fflush(stdout);
    std::fflush(stderr);
    std::string result = std::to_string(held_stop_signal()) + "\n";
    try {
        result += json_pass_handover(status);
    } catch (const std::exception&) {
        status = 255;
    }
    put(slot.result->get(), result);
    // The parent owns everything else the process holds: nothing is to be flushed or released
    // twice.
    ::_exit(status);
}

class pass_runner {
  public:
    pass_runner(const std::vector<std::string>& ports, int jobs, bool progress,
                const std::function<void(size_t)>& run_pass)
        : jobs_(jobs < 1 ? 1 : jobs), one_file_(one_file_for_both()), stages_(ports.size()),
          progress_(progress), run_pass_(run_pass), slots_(ports.size()) {
        for (size_t i = 0; i < ports.size(); ++i)
            slots_[i].port = ports[i];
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
    void forward_stop_signal();
    bool reap();
    void print_in_order();
    void draw_progress();
    void wait_for_a_change();
    void finish();
    std::optional<size_t> first_failed() const;
    std::string outcome_of(const pass_slot& slot) const;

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

void pass_runner::start(size_t index) {
    pass_slot& slot = slots_[index];
    open_memory_file(slot.out, "qxupdate pass output");
    if (!one_file_)
        open_memory_file(slot.err, "qxupdate pass errors");
    open_memory_file(slot.result, "qxupdate pass result");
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
        sigprocmask(SIG_SETMASK, &mask_before_, nullptr);
        run_in_child(slot, index, one_file_, stages_[index], run_pass_);
    }
    if (pid < 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        std::perror("fork");
        end_process(255);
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
        int wstatus = 0;
        const pid_t done = ::waitpid(slot.pid, &wstatus, WNOHANG);
        if (done != slot.pid)
            continue;
        any = true;
        slot.state = pass_state::ended;
        --running_;
        if (WIFEXITED(wstatus)) {
            slot.status = WEXITSTATUS(wstatus);
        } else {
            slot.killed_by = WTERMSIG(wstatus);
            slot.status = 128 + slot.killed_by;
        }
        const std::string result = read_whole(slot.result->get());
        const size_t line_end = result.find('\n');
        if (line_end != std::string::npos) {
            slot.held_signal = std::atoi(result.substr(0, line_end).c_str());
            slot.handover = result.substr(line_end + 1);
        }
        if (slot.held_signal != 0 && held_by_pass_ == 0 && watch_.caught() == 0) {
            held_by_pass_ = slot.held_signal;
            stopped_ports_ = slot.port;
        }
        slot.result.reset();
        if (!slot.ok())
            failed_ = true;
    }
    return any;
}

// Card order: a pass's text goes out once every pass before it is out. After a failed pass
// nothing more is printed, as a run that stops at that pass prints nothing more.
void pass_runner::print_in_order() {
    while (!printing_closed_ && next_print_ < slots_.size() &&
           slots_[next_print_].state == pass_state::ended) {
        pass_slot& slot = slots_[next_print_++];
        progress_.clear();
        put_stdout(read_whole(slot.out->get()));
        if (slot.err)
            put(STDERR_FILENO, read_whole(slot.err->get()));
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
        if (slots_[i].state == pass_state::ended && !slots_[i].ok())
            return i;
    return std::nullopt;
}

std::string pass_runner::outcome_of(const pass_slot& slot) const {
    if (slot.state == pass_state::waiting)
        return "not started";
    if (slot.killed_by != 0)
        return std::string("stopped by ") + stop_signal_name(slot.killed_by);
    if (slot.status != 0)
        return "failed with status " + std::to_string(slot.status);
    return "done";
}

void pass_runner::finish() {
    const std::optional<size_t> failed = first_failed();
    const int signo = stop_signal();
    // A run that ends by a stop signal says so last, and that is its failure.
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].state == pass_state::ended)
            json_take_pass_handover(slots_[i].handover, signo == 0 && failed && *failed == i);

    if ((failed || signo != 0) && slots_.size() > 1) {
        std::string line = "qxupdate_tool: cards:";
        for (const pass_slot& slot : slots_) {
            line += " " + slot.port + " " + outcome_of(slot) + ";";
            json_note_card_outcome(slot.port, outcome_of(slot).c_str(),
                                   slot.state == pass_state::ended ? slot.status : -1);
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

void run_passes_at_once(const std::vector<std::string>& ports, int jobs, bool progress,
                        const std::function<void(size_t)>& run_pass) {
    pass_runner runner(ports, jobs, progress, run_pass);
    runner.run();
}
