// This machine's single-precision FMA peak, measured: every core runs
// independent chains of vector FMAs. Prints GFLOP/s of wall time, then of
// CPU time (what a core gives when it runs, whatever else shares the machine).
#include <immintrin.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace {

constexpr long steps = 1L << 23;

// Twelve independent accumulators hide the FMA latency on current cores.
__attribute__((target("avx512f"))) double run_avx512()
{
    __m512 acc[12];
    for (int i = 0; i < 12; ++i)
        acc[i] = _mm512_set1_ps(float(i));
    const __m512 a = _mm512_set1_ps(0.999999f);
    const __m512 b = _mm512_set1_ps(1e-7f);
    for (long s = 0; s < steps; ++s) {
#pragma GCC unroll 12
        for (int i = 0; i < 12; ++i)
            acc[i] = _mm512_fmadd_ps(acc[i], a, b);
    }
    float sink = 0;
    for (int i = 0; i < 12; ++i)
        sink += _mm512_reduce_add_ps(acc[i]);
    std::printf("%s", sink == 12345.f ? " " : "");
    return double(steps) * 12 * 16 * 2;
}

__attribute__((target("avx2,fma"))) double run_avx2()
{
    __m256 acc[12];
    for (int i = 0; i < 12; ++i)
        acc[i] = _mm256_set1_ps(float(i));
    const __m256 a = _mm256_set1_ps(0.999999f);
    const __m256 b = _mm256_set1_ps(1e-7f);
    for (long s = 0; s < steps; ++s) {
#pragma GCC unroll 12
        for (int i = 0; i < 12; ++i)
            acc[i] = _mm256_fmadd_ps(acc[i], a, b);
    }
    alignas(32) float out[8];
    float sink = 0;
    for (int i = 0; i < 12; ++i) {
        _mm256_store_ps(out, acc[i]);
        sink += out[0];
    }
    std::printf("%s", sink == 12345.f ? " " : "");
    return double(steps) * 12 * 8 * 2;
}

} // namespace

int main()
{
    const bool wide = __builtin_cpu_supports("avx512f");
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<double> flops(cores);
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpu_start = std::clock();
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
    const double cpu_seconds = double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    std::printf("%.2f %.2f\n", total / seconds / 1e9, total / cpu_seconds / 1e9 * cores);
    return 0;
}
