// CRC over a full flash image: the bit-by-bit definition, the tool's implementation and zlib's
// crc32 as the reference peer. zlib applies the final inversion that the tool's CRC leaves out,
// so its value is complemented before comparing.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "layout/cfg.h"
#include "image/crc32_internal.h"
#include "layout/flash_layout.h"
#include "image/images.h"

namespace {

const std::vector<uint8_t>& full_image() {
    static const std::vector<uint8_t> image = [] {
        std::vector<uint8_t> bytes(FW_BIN_MAX_SZ);
        std::mt19937 rng(12345);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(rng());
        return bytes;
    }();
    return image;
}

void set_throughput(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(full_image().size()));
}

void BM_crc_bitwise(benchmark::State& state) {
    const auto& img = full_image();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            calc_crc32_bitwise(CRC32_SEED_INIT, img.data(), static_cast<uint32_t>(img.size())));
    set_throughput(state);
}

void BM_crc_tool(benchmark::State& state) {
    const auto& img = full_image();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            calc_crc32(CRC32_SEED_INIT, img.data(), static_cast<uint32_t>(img.size())));
    set_throughput(state);
}

// The two forms calc_crc32 chooses between, each on its own.
void BM_crc_slice8(benchmark::State& state) {
    const auto& img = full_image();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            crc32_detail::crc32_slice8(CRC32_SEED_INIT, img.data(), img.size()));
    set_throughput(state);
}

void BM_crc_clmul(benchmark::State& state) {
    if (!crc32_detail::clmul_available()) {
        state.SkipWithError("no carry-less multiplication on this processor");
        return;
    }
    const auto& img = full_image();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            crc32_detail::crc32_clmul(CRC32_SEED_INIT, img.data(), img.size()));
    set_throughput(state);
}

void BM_crc_zlib(benchmark::State& state) {
    const auto& img = full_image();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0L, img.data(), static_cast<uInt>(img.size())));
    set_throughput(state);
}

// The three agree before anything is timed; a benchmark of a wrong CRC measures nothing.
[[maybe_unused]] const bool values_agree = [] {
    const auto& img = full_image();
    const auto len = static_cast<uint32_t>(img.size());
    const uint32_t reference = calc_crc32_bitwise(CRC32_SEED_INIT, img.data(), len);
    const uint32_t tool = calc_crc32(CRC32_SEED_INIT, img.data(), len);
    const uint32_t zlib = ~static_cast<uint32_t>(crc32(0L, img.data(), len));
    if (reference != tool || reference != zlib)
        std::abort();
    return true;
}();

} // namespace

BENCHMARK(BM_crc_bitwise)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_crc_tool)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_crc_slice8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_crc_clmul)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_crc_zlib)->Unit(benchmark::kMicrosecond);
