// A request that has to wait for the maintain file's lock, read or write, names the process
// holding it on standard error as the wait begins; standard output stays as it always was.
// (The reader that gives up after a minute is checked by the one slow lock test of the flash
// tests.)
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "../support/lock_holder.h"
#include "sim_testbed.h"

namespace {

using namespace qxtest;

std::string text_of(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(LockHolderOnSim, waiting_requests_name_the_holder_at_the_start_of_the_wait) {
    if (auto why = simulator::unavailable())
        GTEST_SKIP() << *why;
    simulator sim;
    add_demo_cards(sim);
    sim.start();
    const std::string maintain = sim.maintain_path("eth2");
    // The demo's eth2 card has erased flash, which a report notes on standard error.
    const struct {
        const char* name;
        const char* option;
        const char* note;
    } cases[] = {{"write", "--reset-cfg", ""},
                 {"read", "--sn-show",
                  "eth2: user configuration record erased: reports show the default record\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string err_file = sim.dir() + "/err-" + c.name;
        qxtest::lock_holding_child holder(maintain, "qx-lock-holder");
        const std::string waiting = "/sys/class/net/eth2/maintain is locked by pid " +
                                    std::to_string(holder.pid()) +
                                    " (qx-lock-holder), waiting for it\n";
        // Let go once the tool says it waits (however long it takes to start, under valgrind
        // too), or after two minutes, so that a tool that never says so still ends the test.
        std::thread release([&holder, &err_file, &waiting] {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            while (text_of(err_file) != waiting && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            holder.release();
        });
        const run_result r = sim.run_in_sysfs(
            {"/bin/sh", "-c",
             std::string("exec " QX_TOOL_PATH " -q -d eth2 ") + c.option + " 2>" + err_file});
        release.join();
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(text_of(err_file), waiting + c.note);

        // Nobody holds it now: the same request says nothing of a wait on standard error.
        const run_result free = sim.run_tool({"-q", "-d", "eth2", c.option});
        EXPECT_EQ(free.status, 0);
        EXPECT_EQ(free.out, r.out);
        EXPECT_EQ(free.err, c.note);
    }
}

} // namespace
