// Many cards at once: `-a -f <full image>` on 1, 2, 4 and 8 simulated QX7 cards whose flash
// takes the time a real SPI NOR flash takes, with --jobs 1 (one card after another) and
// --jobs 8 (every card at once). Wall time of whole runs, as a ratio to the one-card run, medians
// of interleaved runs; then the request log's time line of one run with --jobs 8, which shows
// whether the passes overlapped. Also what the read-back after a write costs on that timing, as a
// share of one card's full-image write.
//
// Needs root (mount namespace, FUSE). QX_BENCH_JOBS_RUNS sets the runs per figure (5).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_bed.h"
#include "proc_run.h"
#include "sim_testbed.h"

namespace {

using bench::argv_t;
using nlohmann::json;

const std::string TOOL = std::getenv("QX_BENCH_TOOL") ? std::getenv("QX_BENCH_TOOL") : QX_TOOL_PATH;

// QX_BENCH_JOBS_SMOKE=1: one run of each command with the flash at full speed, figures of no
// meaning; the test suite runs it so that a command the tool has come to refuse is noticed.
bool smoke_run() {
    const char* v = std::getenv("QX_BENCH_JOBS_SMOKE");
    return v && std::strcmp(v, "1") == 0;
}

int runs_per_figure() {
    if (smoke_run())
        return 1;
    const char* v = std::getenv("QX_BENCH_JOBS_RUNS");
    return v && *v ? std::max(1, std::atoi(v)) : 5;
}

// The recommended figures of the simulator's timing page: a typical SPI NOR part.
json flash_timing() {
    if (smoke_run())
        return json::object();
    return {{"read_kib_s", 12288}, {"write_kib_s", 190}, {"request_ms", 1}};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string hex2(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02x", v & 0xff);
    return buf;
}

// cards one-port QX7 cards in service, each with its own flash and timing, eth1, eth2, ...
class timed_cards {
  public:
    explicit timed_cards(int cards) {
        auto flash = sim_testbed::erased_image(sim_testbed::QX7_FLASH_SIZE);
        sim_testbed::put_record(flash, 0x40000, sim_testbed::make_net_config({}));
        sim_testbed::put_record(flash, sim_testbed::QX7_UCFG_OFFSET, bench::stored_ucfg());
        for (int c = 0; c < cards; ++c) {
            const std::string ifname = "eth" + std::to_string(c + 1);
            sim_.add_card({{"device", "0x8308"},
                           {"timing", flash_timing()},
                           {"functions",
                            {{{"pci", "0000:" + hex2(c + 1) + ":00.0"},
                              {"ports",
                               {{{"ifname", ifname},
                                 {"port_idx", 0},
                                 {"carrier", 1},
                                 {"mac", "00:a0:c9:00:" + hex2(c) + ":10"}}}}}}}},
                          flash);
        }
        sim_.start();
        cover_.emplace(sim_.mount_dir());
        image_ = sim_.dir() + "/full.bin";
        const std::vector<uint8_t> image = bench::firmware_file(sim_testbed::QX7_FLASH_SIZE);
        std::FILE* f = std::fopen(image_.c_str(), "wb");
        if (f == nullptr || std::fwrite(image.data(), 1, image.size(), f) != image.size())
            throw std::runtime_error("cannot write " + image_);
        std::fclose(f);
    }
    ~timed_cards() {
        cover_.reset();
        sim_.stop();
    }
    timed_cards(const timed_cards&) = delete;
    timed_cards& operator=(const timed_cards&) = delete;

    // One card's full-image write, with or without the read-back that follows it by default.
    double write_one(bool read_back) const {
        argv_t argv = {TOOL, "-q", "-d", "eth1", "-f", image_, "--write-card-areas"};
        if (!read_back)
            argv.push_back("--no-verify");
        const bench::run_stats s = bench::run(argv);
        if (s.status != 0)
            throw std::runtime_error("the firmware write" +
                                     std::string(read_back ? "" : " with --no-verify") +
                                     " failed with status " + std::to_string(s.status));
        return s.wall_s;
    }

    double run(int jobs) const {
        const bench::run_stats s =
            bench::run({TOOL, "-q", "-a", "-f", image_, "--write-card-areas", "--jobs",
                        std::to_string(jobs)});
        if (s.status != 0)
            throw std::runtime_error("the run with --jobs " + std::to_string(jobs) +
                                     " failed with status " + std::to_string(s.status));
        return s.wall_s;
    }

    std::vector<std::string> raw_log() const {
        std::vector<std::string> lines;
        std::FILE* f = std::fopen((sim_.dir() + "/requests.log").c_str(), "r");
        if (f == nullptr)
            return lines;
        char buf[1024];
        while (std::fgets(buf, sizeof buf, f) != nullptr)
            lines.emplace_back(buf);
        std::fclose(f);
        return lines;
    }

  private:
    sim_testbed::simulator sim_;
    std::optional<bench::sysfs_cover> cover_;
    std::string image_;
};

// "name=value" out of a request log line.
std::string field(const std::string& line, const std::string& name) {
    const size_t at = line.find(" " + name + "=");
    if (at == std::string::npos)
        return "";
    const size_t from = at + name.size() + 2;
    return line.substr(from, line.find_first_of(" \n", from) - from);
}

void print_time_line(const std::vector<std::string>& lines) {
    long long first = -1;
    for (const std::string& line : lines) {
        const std::string start = field(line, "start_ms");
        if (!start.empty() && (first < 0 || std::atoll(start.c_str()) < first))
            first = std::atoll(start.c_str());
    }
    std::printf("\n  request                            start ms   end ms\n");
    for (const std::string& line : lines) {
        const std::string start = field(line, "start_ms");
        if (start.empty())
            continue;
        const std::string what = line.substr(0, line.find(' ')) + " " + field(line, "cmd") +
                                 " part " + field(line, "part");
        std::printf("  %-32s %9lld %8lld\n", what.c_str(), std::atoll(start.c_str()) - first,
                    std::atoll(field(line, "end_ms").c_str()) - first);
    }
}

} // namespace

int main() {
    if (::geteuid() != 0) {
        std::printf("jobs_bench: skipped, needs root for its mount namespace and FUSE\n");
        return 77; // the test suite's status for a skipped test
    }
    try {
        bench::enter_private_mount_namespace();
        const int runs = runs_per_figure();
        std::map<int, std::pair<double, double>> medians; // cards -> (--jobs 1, --jobs 8)
        std::vector<std::string> time_line;
        for (const int cards : {1, 2, 4, 8}) {
            timed_cards bed(cards);
            std::vector<double> one, eight;
            // Interleaved, first one then the other first, so that both see the same load.
            for (int r = 0; r < runs; ++r) {
                if (r % 2 == 0) {
                    one.push_back(bed.run(1));
                    eight.push_back(bed.run(8));
                } else {
                    eight.push_back(bed.run(8));
                    one.push_back(bed.run(1));
                }
            }
            medians[cards] = {median(one), median(eight)};
            if (cards == 8) {
                const size_t seen = bed.raw_log().size();
                bed.run(8);
                const std::vector<std::string> all = bed.raw_log();
                time_line.assign(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
            }
        }
        const double base = medians[1].first;
        if (smoke_run())
            std::printf("smoke run: the flash at full speed, one run each; no figure here means "
                        "anything\n");
        std::printf("-a -f <full image>, flash timing read_kib_s=12288 write_kib_s=190 "
                    "request_ms=1, %d runs per figure (medians)\n\n",
                    runs);
        std::printf("  cards   --jobs 1 s   ratio   --jobs 8 s   ratio\n");
        for (const auto& [cards, m] : medians)
            std::printf("  %5d   %10.2f   %5.2f   %10.2f   %5.2f\n", cards, m.first,
                        m.first / base, m.second, m.second / base);
        std::printf("\n  (ratio: to the one-card run with --jobs 1, %.2f s)\n", base);
        std::printf("\nrequest log of one run with --jobs 8 over 8 cards:");
        print_time_line(time_line);
        std::printf("\n");
        std::fflush(stdout);
        // What the read-back costs on real flash timing: one card, full image, interleaved.
        std::vector<double> with_read_back, without;
        {
            timed_cards bed(1);
            for (int r = 0; r < runs; ++r) {
                if (r % 2 == 0) {
                    with_read_back.push_back(bed.write_one(true));
                    without.push_back(bed.write_one(false));
                } else {
                    without.push_back(bed.write_one(false));
                    with_read_back.push_back(bed.write_one(true));
                }
            }
        }
        const double read_back_s = median(with_read_back) - median(without);
        std::printf("\none card, -d eth1 -f <full image>: %.2f s with the read-back, %.2f s with "
                    "--no-verify; the read-back takes %.3f s, %.1f %% of the write\n",
                    median(with_read_back), median(without), read_back_s,
                    100.0 * read_back_s / median(with_read_back));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "jobs_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
