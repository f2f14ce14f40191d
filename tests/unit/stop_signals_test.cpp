// The hold on stop signals in-process: what a pass holds, what it leaves to the process as it
// was (an ignored signal, the dispositions and the signal mask once the pass is over).
#include <gtest/gtest.h>

#include <signal.h>

#include "base/stop_signals.h"

namespace {

void (*disposition(int signo))(int) {
    struct sigaction now;
    sigaction(signo, nullptr, &now);
    return now.sa_handler;
}

bool blocked(int signo) {
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signo) == 1;
}

// Puts the process's signal state back whatever a test left.
class StopSignalHold : public ::testing::Test {
  protected:
    void SetUp() override {
        forget_held_stop_signal();
        sigprocmask(SIG_BLOCK, nullptr, &mask_);
    }
    void TearDown() override {
        sigprocmask(SIG_SETMASK, &mask_, nullptr);
        signal(SIGHUP, SIG_DFL);
        forget_held_stop_signal();
    }
    sigset_t mask_;
};

TEST_F(StopSignalHold, a_pass_without_writes_and_a_hold_outside_a_pass_change_nothing) {
    hold_stop_signals();
    EXPECT_EQ(disposition(SIGTERM), SIG_DFL);
    {
        stop_signal_pass pass("eth1 port0");
        EXPECT_EQ(disposition(SIGTERM), SIG_DFL);
    }
    EXPECT_EQ(disposition(SIGTERM), SIG_DFL);
    EXPECT_FALSE(blocked(SIGTERM));
}

TEST_F(StopSignalHold, the_first_signal_is_held_and_the_dispositions_come_back_after_the_pass) {
    {
        stop_signal_pass pass("eth1 port0");
        hold_stop_signals();
        EXPECT_NE(disposition(SIGINT), SIG_DFL);
        raise(SIGTERM);
        raise(SIGINT);
        EXPECT_EQ(held_stop_signal(), SIGTERM);
    }
    EXPECT_EQ(held_stop_signal(), SIGTERM);
    EXPECT_EQ(held_stop_signal_port(), "eth1 port0");
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        EXPECT_EQ(disposition(signo), SIG_DFL) << signo;
        // Until the run ends by the held one, none of them can end it otherwise.
        EXPECT_TRUE(blocked(signo)) << signo;
    }
}

TEST_F(StopSignalHold, a_pass_that_held_nothing_leaves_the_mask_as_it_was) {
    {
        stop_signal_pass pass("eth1 port0");
        hold_stop_signals();
    }
    EXPECT_EQ(held_stop_signal(), 0);
    EXPECT_EQ(disposition(SIGTERM), SIG_DFL);
    EXPECT_FALSE(blocked(SIGTERM));
}

// A run started under nohup must not stop when the terminal goes away.
TEST_F(StopSignalHold, an_ignored_signal_stays_ignored) {
    signal(SIGHUP, SIG_IGN);
    {
        stop_signal_pass pass("eth1 port0");
        hold_stop_signals();
        EXPECT_EQ(disposition(SIGHUP), SIG_IGN);
        raise(SIGHUP);
        EXPECT_EQ(held_stop_signal(), 0);
    }
    EXPECT_EQ(disposition(SIGHUP), SIG_IGN);
}

} // namespace
