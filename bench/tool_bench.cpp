// The whole tool against the simulated driver: wall time of complete runs (spawn to exit) of
// qxupdate_tool beside a floor program that makes the same system calls and driver requests and
// nothing else, the CPU a reader burns while it waits for another process's lock, and the peak
// memory of a full-image firmware write.
//
// Needs root (mount namespace, FUSE). Run through scripts/bench; `tool_bench --syscalls` prints,
// for every compared command, how many calls of each kind the tool and the floor make.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_bed.h"
#include "layout/cfg.h"
#include "layout/flash_layout.h"
#include "proc_run.h"

namespace {

using bench::argv_t;

// QX_BENCH_TOOL measures another build of the tool, an earlier one for instance.
const std::string TOOL = std::getenv("QX_BENCH_TOOL") ? std::getenv("QX_BENCH_TOOL") : QX_TOOL_PATH;
const std::string FLOOR = QX_FLOOR_PATH;
const std::string MEASURE = QX_MEASURE_PATH;

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// Timed pairs per comparison, and seconds the lock is held; smaller values make a quick check.
const int RUNS = env_int("QX_BENCH_RUNS", 101);
const int LOCK_HOLD_S = env_int("QX_BENCH_LOCK_S", 10);

// A benchmark that cannot measure (a floor that no longer matches the tool, a run that fails)
// says why and makes the program end with status 1, so that the smoke run of the test suite
// notices a floor that drifted from the tool.
bool any_failed = false;

void fail(benchmark::State& state, const std::string& why) {
    any_failed = true;
    state.SkipWithError(why.c_str());
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---- the compared commands ------------------------------------------------------------------

struct command_pair {
    std::string name;
    int ports;
    argv_t tool, floor;
};

argv_t tool_args(std::initializer_list<std::string> args) {
    argv_t argv = {TOOL, "-q"};
    argv.insert(argv.end(), args);
    return argv;
}

// The tool reads each write back by default; with read_back false both leave that out
// (--no-verify).
command_pair firmware_write(size_t size, bool read_back = true) {
    bench::bed& b = bench::testbed(4);
    const auto image = bench::firmware_file(size);
    const std::string fw = b.file("fw-" + std::to_string(size) + ".bin", image);
    command_pair c = {"firmware write " + std::to_string(size) + (read_back ? "" : " --no-verify"),
                      4,
                      tool_args({"-d", "eth1", "-f", fw}),
                      {FLOOR, read_back ? "fw-write" : "fw-write-no-verify", "eth1", fw}};
    if (!read_back)
        c.tool.push_back("--no-verify");
    // A file that reaches the card's PCS/PHY area is written only with consent.
    if (size > PCSPHY_PARTION)
        c.tool.push_back("--write-card-areas");
    return c;
}

command_pair list_ports(int ports) {
    bench::testbed(ports);
    return {"-l " + std::to_string(ports) + " ports", ports, tool_args({"-l"}), {FLOOR, "list"}};
}

command_pair dump_ucfg() {
    bench::testbed(4);
    return {"--dump0", 4, tool_args({"-d", "eth1", "--dump0"}), {FLOOR, "dump0", "eth1"}};
}

// A firmware file of the default length (code and configuration partition) and a 256 KiB PXE
// option ROM give a full 0xCA000-byte image.
command_pair generate_with_pxe() {
    bench::bed& b = bench::testbed(4);
    const std::string fw = b.file("gen-fw.bin", bench::firmware_file(FW_BIN_DEFAULT_IMG_BIN_SZ));
    std::vector<uint8_t> rom(0x40000);
    for (size_t i = 0; i < rom.size(); ++i)
        rom[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    rom[0] = 0x55; // the option ROM signature
    rom[1] = 0xaa;
    const std::string pxe = b.file("gen-pxe.bin", rom);
    const std::string out = b.path("gen-out.bin");
    return {"--genbin with PXE",
            4,
            tool_args({"--genbin", "--ports", "4", "-f", fw, "--pxe", pxe, "-o", out}),
            {FLOOR, "genbin", fw, pxe, out}};
}

// Not the tool: the floor's generation with its output replaced durably (temporary file, fsync,
// rename), beside the same generation writing over the name with no fsync. The difference is
// what putting the output on disk costs on the file system under /tmp.
command_pair durable_output() {
    command_pair c = generate_with_pxe();
    c.name = "durable output: floor genbin beside genbin-in-place";
    c.tool = c.floor;
    c.floor[1] = "genbin-in-place";
    return c;
}

// ---- tool beside floor ----------------------------------------------------------------------

// Both commands must succeed with the same output, and leave the same flash behind, before
// either is timed: a floor that does less than the tool would flatter it.
bool same_effect(benchmark::State& state, const command_pair& c) {
    const bench::bed& b = bench::testbed(c.ports);
    const auto t = bench::run_captured(c.tool);
    const auto flash_after_tool = b.sim().flash(0);
    const auto f = bench::run_captured(c.floor);
    const auto flash_after_floor = b.sim().flash(0);
    std::string why;
    if (t.status != 0)
        why = "the tool failed (" + std::to_string(t.status) + "): " + t.out;
    else if (f.status != 0)
        why = "the floor failed (" + std::to_string(f.status) + ")";
    else if (t.out != f.out)
        why = "the floor's output differs from the tool's:\n" + t.out + "----\n" + f.out;
    else if (flash_after_tool != flash_after_floor)
        why = "the floor leaves other flash contents than the tool";
    if (why.empty())
        return true;
    fail(state, why);
    return false;
}

bench::run_stats timed(benchmark::State& state, const argv_t& argv) {
    const auto r = bench::run(argv);
    if (r.status != 0)
        fail(state, argv[0] + " failed during timing");
    return r;
}

// Pairs alternate which program goes first, so a drift in the machine's load hits both alike.
void tool_over_floor(benchmark::State& state, const command_pair& c) {
    if (!same_effect(state, c))
        return;
    for (int i = 0; i < 3; ++i) {
        bench::run(c.tool);
        bench::run(c.floor);
    }
    std::vector<double> tool, floor, ratios, extra, tool_cpu, floor_cpu;
    bool tool_first = true;
    for (auto _ : state) {
        bench::run_stats t, f;
        if (tool_first) {
            t = timed(state, c.tool);
            f = timed(state, c.floor);
        } else {
            f = timed(state, c.floor);
            t = timed(state, c.tool);
        }
        tool_first = !tool_first;
        tool.push_back(t.wall_s);
        floor.push_back(f.wall_s);
        ratios.push_back(t.wall_s / f.wall_s);
        extra.push_back(t.wall_s - f.wall_s);
        tool_cpu.push_back(t.cpu_s);
        floor_cpu.push_back(f.cpu_s);
        state.SetIterationTime(t.wall_s);
    }
    if (tool.empty())
        return;
    // The median of the pairs' ratios follows the load the two runs of a pair shared; the ratio
    // of the fastest runs shows the cost on an idle machine; the ratio of the CPU time the two
    // processes themselves used leaves out the driver's side and the waiting; extra_ms, the
    // median of the pairs' differences, is what the tool adds in time.
    state.counters["tool_ms"] = median(tool) * 1e3;
    state.counters["extra_ms"] = median(extra) * 1e3;
    state.counters["floor_ms"] = median(floor) * 1e3;
    state.counters["ratio"] = median(ratios);
    const double tool_min = *std::min_element(tool.begin(), tool.end());
    const double floor_min = *std::min_element(floor.begin(), floor.end());
    state.counters["tool_min_ms"] = tool_min * 1e3;
    state.counters["ratio_min"] = tool_min / floor_min;
    state.counters["cpu_ratio"] = median(tool_cpu) / median(floor_cpu);
    state.counters["tool_cpu_ms"] = median(tool_cpu) * 1e3;
    state.counters["floor_cpu_ms"] = median(floor_cpu) * 1e3;
}

void BM_firmware_write(benchmark::State& state) {
    tool_over_floor(state, firmware_write(static_cast<size_t>(state.range(0))));
}

void BM_firmware_write_no_verify(benchmark::State& state) {
    tool_over_floor(state, firmware_write(static_cast<size_t>(state.range(0)), false));
}

void BM_list(benchmark::State& state) {
    tool_over_floor(state, list_ports(static_cast<int>(state.range(0))));
}

void BM_dump0(benchmark::State& state) {
    tool_over_floor(state, dump_ucfg());
}

void BM_genbin_pxe(benchmark::State& state) {
    tool_over_floor(state, generate_with_pxe());
}

// The first program here is the durable floor, the second the floor writing in place.
void BM_output_fsync(benchmark::State& state) {
    tool_over_floor(state, durable_output());
}

// ---- memory and waiting ---------------------------------------------------------------------

// Peak resident memory of a full-image firmware write, the tool's and the floor's, against the
// budget of twice the image, the read-back buffer and 1.75 MiB. Most of a process's resident
// pages are the C library's and the loader's, shared with every other process and mapped in
// varying amounts from run to run, so the median and the largest of many runs are given.
void BM_firmware_write_peak_memory(benchmark::State& state) {
    const command_pair c = firmware_write(FW_BIN_MAX_SZ);
    if (!same_effect(state, c))
        return;
    std::vector<double> tool, floor;
    for (auto _ : state) {
        const auto t = bench::run_measured(MEASURE, c.tool);
        const auto f = bench::run_measured(MEASURE, c.floor);
        if (t.status != 0 || f.status != 0) {
            fail(state, "a measured run failed");
            break;
        }
        tool.push_back(static_cast<double>(t.maxrss_kib));
        floor.push_back(static_cast<double>(f.maxrss_kib));
    }
    if (tool.empty())
        return;
    state.counters["tool_KiB"] = median(tool);
    state.counters["tool_max_KiB"] = *std::max_element(tool.begin(), tool.end());
    state.counters["floor_KiB"] = median(floor);
    state.counters["image_KiB"] = FW_BIN_MAX_SZ / 1024.0;
    // Twice the image, the read-back of the firmware partition, and 1.75 MiB for the C library,
    // the loader and the program's code, which are resident whole (docs/performance.md).
    state.counters["limit_KiB"] =
        (2.0 * FW_BIN_MAX_SZ + FW_BIN_DEFAULT_IMG_BIN_SZ + 1.75 * (1 << 20)) / 1024.0;
}

// A reader (the user configuration load of a plain run) started while this process holds the
// maintain file's lock; the lock is released after LOCK_HOLD_S seconds. The figure is the
// reader's CPU time over its wall time.
void BM_reader_lock_wait(benchmark::State& state) {
    bench::testbed(4);
    std::vector<double> share, wall;
    for (auto _ : state) {
        const int fd = ::open("/sys/class/net/eth1/maintain", O_RDWR | O_CLOEXEC);
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (fd < 0 || ::fcntl(fd, F_SETLKW, &fl) != 0) {
            fail(state, "cannot take the maintain file's lock");
            break;
        }
        const auto child = bench::spawn(tool_args({"-d", "eth1"}));
        std::this_thread::sleep_for(std::chrono::seconds(LOCK_HOLD_S));
        fl.l_type = F_UNLCK;
        ::fcntl(fd, F_SETLK, &fl);
        const auto r = bench::reap(child);
        ::close(fd);
        if (r.status != 0) {
            fail(state, "the waiting reader failed");
            break;
        }
        share.push_back(r.cpu_s / r.wall_s);
        wall.push_back(r.wall_s);
        state.SetIterationTime(r.wall_s);
    }
    state.counters["cpu_percent"] = median(share) * 100;
    state.counters["wall_s"] = median(wall);
}

// ---- system calls of tool and floor ---------------------------------------------------------

std::map<std::string, int> syscall_counts(const argv_t& argv) {
    const std::string log = "/tmp/qx-bench-strace.log";
    argv_t traced = {"/usr/bin/strace", "-f", "-qq", "-o", log, "--"};
    traced.insert(traced.end(), argv.begin(), argv.end());
    if (bench::run(traced).status != 0)
        throw std::runtime_error("strace run failed: " + argv[0]);
    std::map<std::string, int> counts;
    std::FILE* f = std::fopen(log.c_str(), "r");
    char line[4096];
    while (f && std::fgets(line, sizeof line, f)) {
        // "[pid] name(args) = result"; signals and exits start with "---" or "+++".
        const char* p = line;
        while (*p && (std::isdigit(static_cast<unsigned char>(*p)) || *p == ' '))
            ++p;
        const char* paren = std::strchr(p, '(');
        if (paren && paren > p && std::isalpha(static_cast<unsigned char>(*p)))
            ++counts[std::string(p, paren)];
    }
    if (f)
        std::fclose(f);
    ::unlink(log.c_str());
    return counts;
}

int print_syscalls() {
    if (::access("/usr/bin/strace", X_OK) != 0) {
        std::fprintf(stderr, "--syscalls needs /usr/bin/strace\n");
        return 1;
    }
    const std::vector<std::function<command_pair()>> pairs = {
        [] { return firmware_write(FW_BIN_MAX_SZ); },
        [] { return firmware_write(FW_BIN_MAX_SZ, false); },
        [] { return dump_ucfg(); },
        [] { return list_ports(64); },
        [] { return generate_with_pxe(); },
    };
    for (const auto& make : pairs) {
        const command_pair c = make();
        const auto tool = syscall_counts(c.tool);
        const auto floor = syscall_counts(c.floor);
        std::map<std::string, std::pair<int, int>> both;
        for (const auto& [name, n] : tool)
            both[name].first = n;
        for (const auto& [name, n] : floor)
            both[name].second = n;
        std::printf("\n%s\n  %-18s %6s %6s\n", c.name.c_str(), "call", "tool", "floor");
        for (const auto& [name, n] : both)
            std::printf("  %-18s %6d %6d%s\n", name.c_str(), n.first, n.second,
                        n.first != n.second ? "   *" : "");
    }
    std::printf("\n* differs\n");
    return 0;
}

} // namespace

BENCHMARK(BM_firmware_write)
    ->ArgName("bytes")
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Arg(FW_BIN_MAX_SZ)
    ->Iterations(RUNS)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_firmware_write_no_verify)
    ->ArgName("bytes")
    ->Arg(64 << 10)
    ->Arg(FW_BIN_MAX_SZ)
    ->Iterations(RUNS)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list)
    ->ArgName("ports")
    ->Arg(4)
    ->Arg(64)
    ->Arg(256)
    ->Iterations(RUNS)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dump0)->Iterations(RUNS)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_genbin_pxe)->Iterations(RUNS)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_output_fsync)->Iterations(RUNS)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_firmware_write_peak_memory)->Iterations(RUNS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_reader_lock_wait)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

// The status of a run that cannot start the simulator (no root, no FUSE): the test suite counts
// it as skipped.
constexpr int SKIPPED = 77;

int main(int argc, char** argv) {
    bool syscalls = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--syscalls") == 0)
            syscalls = true;
        else
            args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (const auto why = sim_testbed::simulator::unavailable()) {
        std::fprintf(stderr, "tool_bench: %s\n", why->c_str());
        return SKIPPED;
    }
    int status = 0;
    try {
        bench::enter_private_mount_namespace();
        if (syscalls)
            status = print_syscalls();
        else
            benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tool_bench: %s\n", e.what());
        status = 1;
    }
    bench::release_testbed();
    benchmark::Shutdown();
    return any_failed ? 1 : status;
}
