// A write that has to wait for the maintain file's lock names the process holding it on
// standard error; standard output stays as it always was. (The reader that gives up after a
// minute is checked by the one slow lock test of the flash tests.)
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "../support/lock_holder.h"
#include "sim_testbed.h"

namespace {

using namespace qxtest;

TEST(LockHolderOnSim, waiting_writer_names_the_holder_on_stderr) {
    if (auto why = simulator::unavailable())
        GTEST_SKIP() << *why;
    simulator sim;
    add_demo_cards(sim);
    sim.start();

    qxtest::lock_holding_child holder(sim.maintain_path("eth2"), "qx-lock-holder");
    const pid_t holder_pid = holder.pid();
    std::thread release([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        holder.release();
    });
    const run_result r = sim.run_tool({"-q", "-d", "eth2", "--reset-cfg"});
    release.join();

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "eth2 port1\nreset_ucfg_mac_sn\nwriting flash.... Done\n");
    EXPECT_EQ(r.err, "/sys/class/net/eth2/maintain is locked by pid " + std::to_string(holder_pid) +
                         " (qx-lock-holder), waiting for it\n");

    // Nobody holds it now: the same write says nothing on standard error.
    const run_result free = sim.run_tool({"-q", "-d", "eth2", "--reset-cfg"});
    EXPECT_EQ(free.status, 0);
    EXPECT_EQ(free.out, r.out);
    EXPECT_EQ(free.err, "");
}

} // namespace
