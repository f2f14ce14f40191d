// A write that has to wait for the maintain file's lock names the process holding it on
// standard error; standard output stays as it always was. (The reader that gives up after a
// minute is checked by the one slow lock test of the flash tests.)
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "../support/lock_holder.h"
#include "sim_testbed.h"

namespace {

using namespace qxtest;

// Whether some process waits for a lock on the file: a blocked request shows in /proc/locks as a
// "->" line naming the file's device and inode.
bool someone_waits_on(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line))
        if (line.find("->") != std::string::npos && line.find(id) != std::string::npos)
            return true;
    return false;
}

TEST(LockHolderOnSim, waiting_writer_names_the_holder_on_stderr) {
    if (auto why = simulator::unavailable())
        GTEST_SKIP() << *why;
    simulator sim;
    add_demo_cards(sim);
    sim.start();

    qxtest::lock_holding_child holder(sim.maintain_path("eth2"), "qx-lock-holder");
    const pid_t holder_pid = holder.pid();
    // Let go once the tool waits for the lock (however long it takes to start, under valgrind
    // too), or after two minutes, so that a tool that never waits still ends the test.
    const std::string maintain = sim.maintain_path("eth2");
    std::thread release([&holder, &maintain] {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!someone_waits_on(maintain) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
