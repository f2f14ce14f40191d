#pragma once

// The signals that ask the tool to stop (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE) must not
// cut a port's flash writes short: an erase without the save that follows it leaves the card
// without MAC addresses and serial number. From the first write request of a pass until the
// pass ends they are held; the pass completes, and the run then ends by the first one held, as
// its default action would have ended it. Before the first write (discovery, lock waits, reads,
// backups) they act as usual, so an operator can still interrupt everything else.

#include <signal.h>

#include <string>

// Thrown by qxupdate_main once the run's account is finished, when a pass held a stop signal.
// Only main() turns it into the signal's default action, so in-process callers never die.
struct stopped_by_signal {
    int signo;
};

// One pass of the per-device sequence. Installs nothing by itself: hold_stop_signals() does
// that at the pass's first write request. On the way out, by any path, the signals get back
// the dispositions they had; when one was held, they stay blocked until end_by_signal(), so
// that finishing the run's output cannot end it in another way.
class stop_signal_pass {
  public:
    // port names the port for the messages, e.g. "eth1 port0".
    explicit stop_signal_pass(const std::string& port);
    ~stop_signal_pass();
    stop_signal_pass(const stop_signal_pass&) = delete;
    stop_signal_pass& operator=(const stop_signal_pass&) = delete;
};

// Holds the stop signals from now until the current pass ends. Outside a pass, and once
// holding, it does nothing. A signal the process ignores (nohup) stays ignored.
void hold_stop_signals();

// The first stop signal held since forget_held_stop_signal(), or 0.
int held_stop_signal();
// The port of the pass that held it, e.g. "eth1 port0".
std::string held_stop_signal_port();
void forget_held_stop_signal();

// A run whose passes go on in processes of their own holds a stop signal for them: it comes
// back as if a pass of this process had held it, naming those passes.
void note_held_stop_signal(int signo, const std::string& port);

// While passes run in processes of their own, the parent catches the stop signals quietly
// (each pass says for itself what the signal does to it) and notes the first. A signal the
// process ignores stays ignored.
class stop_signal_watch {
  public:
    stop_signal_watch();
    ~stop_signal_watch();
    stop_signal_watch(const stop_signal_watch&) = delete;
    stop_signal_watch& operator=(const stop_signal_watch&) = delete;

    // The first stop signal caught, or 0.
    int caught() const;
    // In a process forked meanwhile: the dispositions from before the watch.
    void restore_dispositions() const;
    // The set of the stop signals, to block them around a fork.
    static sigset_t signals();

  private:
    bool installed_[5] = {};
    struct sigaction previous_[5] = {};
};

// Sets one signal's disposition (SIG_IGN, SIG_DFL) for the life of the object and puts the one
// before it back on the way out, by any path.
class signal_disposition_scope {
  public:
    signal_disposition_scope(int signo, void (*disposition)(int));
    ~signal_disposition_scope();
    signal_disposition_scope(const signal_disposition_scope&) = delete;
    signal_disposition_scope& operator=(const signal_disposition_scope&) = delete;

  private:
    int signo_;
    struct sigaction saved_ = {};
    bool saved_ok_ = false;
};

// Before a run's first write a stop signal has nothing to protect, but ending by its default
// action at once would lose what the run owes its caller: the JSON document, and the word that
// nothing was written. While a stop_signal_catch lives (the whole run), a stop signal that no
// pass holds is caught and noted; the run stops at its next point of stopping: a lock wait, the
// first write of a pass (which is then not sent), the start of the next pass, or its end. A
// signal the process ignores stays ignored.
class stop_signal_catch {
  public:
    stop_signal_catch();
    ~stop_signal_catch();
    stop_signal_catch(const stop_signal_catch&) = delete;
    stop_signal_catch& operator=(const stop_signal_catch&) = delete;

  private:
    bool installed_[5] = {};
    struct sigaction previous_[5] = {};
};

// A blocking call that waits for another process (a lock) must end for a caught stop signal
// and at a time limit. While this lives, a caught stop signal interrupts blocking calls (EINTR)
// rather than restarting them, and so does a tick every 100 ms, which closes the gap between a
// look at the caught signal and the call. SIGALRM serves the tick; the tool uses it nowhere else.
class interruptible_wait {
  public:
    interruptible_wait();
    ~interruptible_wait();
    interruptible_wait(const interruptible_wait&) = delete;
    interruptible_wait& operator=(const interruptible_wait&) = delete;

  private:
    bool changed_[5] = {};
    struct sigaction previous_[5] = {};
    struct sigaction previous_alarm_ = {};
    bool alarm_set_ = false;
};

// In a pass run in a process of its own: the stop signals act as before the catch, so the pass
// dies by one before its first write and the parent, which keeps the account, says so.
void drop_stop_signal_catch();

// The stop signal caught outside a pass's writes, or 0.
int caught_stop_signal();
// Ends the run through end_process(128 + signo) when a stop signal was caught; where says
// what the run was doing ("while waiting for the lock of ..."), for the line that closes it,
// which adds that nothing was written when no pass of the run had begun writing.
void stop_if_caught(const char* where);
// The same without ending the run, for its end: gives the signal, or 0 when none was caught
// or the run was stopped for it already.
int stop_for_caught_signal(const char* where);
// Whether stop_if_caught() ended the run: the status is then the signal's, and the process
// ends by it once the run's output is written.
bool stopped_before_writes();

// "SIGTERM" and so on, for the stop signals.
const char* stop_signal_name(int signo);

// Ends the process by the signal's default action (a shell sees 128 + signo).
[[noreturn]] void end_by_signal(int signo);
