// This machine's single-precision FMA peak, measured: every core runs
// independent chains of the widest vector FMAs it has, with as many threads as
// the enhancement engine uses (one per core). Prints the best of a few tries
// in GFLOP/s of wall time, then of CPU time times the core count (what the
// cores give while they run, whatever else shares the machine).
#include "process_usage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// About 0.15 s per try with AVX-512: long enough for the clock to settle.
constexpr long steps = 1L << 26;
// Twelve independent accumulators hide the FMA latency on current cores.
constexpr int chains = 12;
constexpr int tries = 3;

// One chain of acc * a + b per accumulator; fma_peak is built with
// -ffp-contract=fast, so each is one FMA. Returns the FLOPs done (2 per lane
// and FMA).
template<typename Vec> [[gnu::always_inline]] inline double fma_chains()
{
    constexpr int lanes = sizeof(Vec) / sizeof(float);
    Vec acc[chains];
    for (int i = 0; i < chains; ++i)
        acc[i] = Vec {} + float(i);
    const Vec a = Vec {} + 0.999999f;
    const Vec b = Vec {} + 1e-7f;
    for (long s = 0; s < steps; ++s) {
#pragma GCC unroll 12
        for (int i = 0; i < chains; ++i)
            acc[i] = acc[i] * a + b;
    }
    float sink = 0;
    for (int i = 0; i < chains; ++i)
        sink += acc[i][0];
    // Keeps the chains from being optimised away.
    std::printf("%s", sink == 12345.f ? " " : "");
    return double(steps) * chains * lanes * 2;
}

typedef float Floats16 __attribute__((vector_size(64)));
typedef float Floats8 __attribute__((vector_size(32)));

__attribute__((target("avx512f"))) double run_avx512()
{
    return fma_chains<Floats16>();
}

__attribute__((target("avx2,fma"))) double run_avx2()
{
    return fma_chains<Floats8>();
}

struct Rates
{
    double wall = 0;
    double cpu = 0;
};

Rates one_try(unsigned cores, bool wide)
{
    std::vector<double> flops(cores);
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = tessavo::bench::cpu_ms() / 1e3;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < cores; ++t)
        threads.emplace_back([&, t] { flops[t] = wide ? run_avx512() : run_avx2(); });
    for (auto &thread : threads)
        thread.join();
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double total = 0;
    for (double f : flops)
        total += f;
    return {
        total / seconds / 1e9, total / (tessavo::bench::cpu_ms() / 1e3 - cpu_start) / 1e9 * cores};
}

} // namespace

int main()
{
    const bool wide = __builtin_cpu_supports("avx512f");
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    Rates best;
    for (int i = 0; i < tries; ++i) {
        const Rates r = one_try(cores, wide);
        best.wall = std::max(best.wall, r.wall);
        best.cpu = std::max(best.cpu, r.cpu);
    }
    std::printf("%.2f %.2f\n", best.wall, best.cpu);
    return 0;
}
